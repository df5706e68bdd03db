#pragma once

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QString>

#include <optional>

#include "checkout/checkout.h"

class OrderForm;
class detailform;
class QCloseEvent;

namespace Ui {
class MainWindow;
}

// The storefront window: the catalogue, the buy step, the payment panel, the
// order history and the closing coupon offer, as a view of its Checkout. The
// buyer's actions become checkout calls, the checkout's outcomes become
// widgets; what the purchase does is decided there.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // The window shows `checkout`, which it takes over and starts; "联系客服"
    // opens `chatUrl`.
    MainWindow(Checkout *checkout, const QString &chatUrl, QWidget *parent = nullptr);
    ~MainWindow() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_btn_connect_clicked();
    void on_pushButton_clicked();
    void on_btn_order_clicked();

private:
    void initStyle();
    void initAccessibility();
    // The edition box's description: the edition chosen and its price.
    void describeEdition();
    void connectCheckout();

    void showCatalogueState(Checkout::CatalogueState state);
    void addEditions(const QList<ShopApi::Edition> &editions);
    void updateOrderingControls();
    void showPayment(const Checkout::PaymentView &view);
    void closePayment(bool paid);
    void showDetailForm();
    void showOrderList(const QList<ShopApi::OrderRow> &rows, const QString &paidOrderNo);
    void showWarning(const QString &title, const QString &message);

    Ui::MainWindow *ui;
    Checkout *mCheckout;
    QString mChatUrl;
    // The ordering control that had the keyboard when an order went out.
    QPointer<QWidget> mFocusBeforeOrder;
    OrderForm *mOrderForm;
    detailform *mDetailForm;

    // Messages of the warning boxes open right now: a server that keeps
    // failing the same way must not stack one box on top of the other.
    QSet<QString> mOpenWarnings;
};
