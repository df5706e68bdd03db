#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QMainWindow>
#include <QSet>
#include <QString>
#include <QTimer>

class HttpClient;
class OrderForm;
class detailform;
class QCloseEvent;

namespace Ui {
class MainWindow;
}

// The storefront window: catalogue, ordering, payment and the closing offer.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void handleHttpResponse(const QByteArray &, QString);
    void handleError(const QString &error, QString url);
    QJsonObject parseCommonResponse(const QByteArray &byteArray);
    void on_btn_connect_clicked();
    void on_pushButton_clicked();
    void showDetailForm();
    void on_btn_order_clicked();

private:
    void initStyle();

    void showCatalogue(const QJsonObject &answer);
    void showOrderHistoryForMobile();
    void requestWxPay();
    void placeOrder();
    void showPayment(const QJsonObject &answer, bool alipay);
    void setUpOrderForm();
    void showQrCode(const QString &qrText);
    void onReturnClicked();
    void onAlipayClicked();
    void onWxpayClicked();
    void pollPaymentStatus();
    void handlePaymentState(const QJsonObject &answer);
    void showOrderList(const QJsonObject &answer);
    void searchOrders();
    void showWarning(const QString &title, const QString &message);

    Ui::MainWindow *ui;
    HttpClient *mHttpClient;
    QTimer mTimer;
    QJsonArray mGoodsList;
    QString mMobile;
    QString mOrderNo;
    OrderForm *mOrderForm;
    detailform *mDetailForm;
    QString mAliQrCode;
    QString mWxQrCode;
    bool mCouponUsed;

    // Messages of the warning boxes open right now: a server that keeps
    // failing the same way must not stack one box on top of the other.
    QSet<QString> mOpenWarnings;
    // Automatic re-placements of the order still allowed for the buyer's last
    // action; a server that fails every WeChat Pay request would otherwise be
    // asked for a new order without end.
    int mReorderBudget = 0;
};
