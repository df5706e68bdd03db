#pragma once

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <optional>

#include "net/shopapi.h"
#include "net/shopclient.h"
#include "ui/purchasestate.h"

class OrderForm;
class detailform;
class QCloseEvent;

namespace Ui {
class MainWindow;
}

// The storefront window: the catalogue, the buy step, the payment panel with
// its polling, the order history and the closing coupon offer. It talks to the
// shop only through its ShopClient and keeps the purchase in a PurchaseState.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // The window talks to the shop through `shop`, which it takes over, and
    // asks every `pollIntervalMs` whether the order on screen is paid.
    MainWindow(ShopClient *shop, int pollIntervalMs, QWidget *parent = nullptr);
    ~MainWindow() override;

    // How often the order on screen is checked for payment.
    static constexpr int kPollIntervalMs = 2000;
    // The catalogue is asked for again after a failure, first after this
    // long, then twice as long each time up to kMaxCatalogueRetryMs.
    static constexpr int kFirstCatalogueRetryMs = 1000;
    static constexpr int kMaxCatalogueRetryMs = 30000;

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_btn_connect_clicked();
    void on_pushButton_clicked();
    void showDetailForm();
    void on_btn_order_clicked();

private:
    void initStyle();
    void initAccessibility();
    void connectShop();

    std::optional<ShopApi::Edition> selectedEdition() const;
    void showReachingShop(const QString &text);
    void showCatalogue(const ShopApi::Catalogue &catalogue);
    void retryCatalogueLater();
    bool isPlacingOrder() const;
    void updateOrderingControls();
    void placeOrder();
    void showOrderHistoryForMobile();
    void requestWxPay();
    void reorderAfterWxPayFailure();
    void reportFailure(const ShopClient::Request &request, ShopClient::Failure failure);
    void showPayment(ShopApi::PriceType method, const std::optional<ShopApi::Payment> &payment,
        const ShopClient::Request &request);
    void setUpOrderForm();
    void showQrCode(const QString &qrText);
    void onReturnClicked();
    void onAlipayClicked();
    void onWxpayClicked();
    void pollPaymentStatus();
    void handlePaymentState(bool paid, const ShopClient::Request &request);
    void showOrderList(const QList<ShopApi::OrderRow> &rows);
    void searchOrders();
    void showWarning(const QString &title, const QString &message);

    Ui::MainWindow *ui;
    ShopClient *mShop;
    QTimer mTimer;
    QTimer mCatalogueRetry;
    bool mCatalogueShown = false;
    // The ordering control that had the keyboard when an order went out.
    QPointer<QWidget> mFocusBeforeOrder;
    QList<ShopApi::Edition> mEditions;
    PurchaseState mPurchase;
    OrderForm *mOrderForm;
    detailform *mDetailForm;
    // The order just paid, until the order list that follows shows it.
    QString mPaidOrderNo;

    // Messages of the warning boxes open right now: a server that keeps
    // failing the same way must not stack one box on top of the other.
    QSet<QString> mOpenWarnings;
};
