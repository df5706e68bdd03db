#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <optional>

#include "checkout/orderinfo.h"
#include "checkout/purchasestate.h"
#include "net/shopapi.h"
#include "net/shopclient.h"

// The purchase, without widgets: the catalogue, the buy step, the payment
// with its polling, the order list and the closing coupon offer. It takes
// the buyer's intents as calls and reports what the buyer is to see as
// signals; the window shows them and decides nothing about the purchase.
//
// It talks to the shop only through its ShopClient and keeps the purchase in
// a PurchaseState. Its answers to the buyer's intents are the shop's rules:
//   - an order is under way from the press of the buy button until its
//     outcome (payment shown, order list, refusal or failure); meanwhile it is
//     busy and a press places nothing;
//   - code 10 from any endpoint but WeChat Pay places a WeChat Pay order for
//     the edition and number it was last given;
//   - a failed WeChat Pay grants the coupon and places the order again, once
//     per press;
//   - the order held is asked about every poll interval, one request at a
//     time;
//   - the catalogue is asked for until it arrives, after 1, 2, 4 … s, at
//     most 30 s apart.
class Checkout : public QObject
{
    Q_OBJECT

public:
    // How often the order held is checked for payment.
    static constexpr int kPollIntervalMs = 2000;
    // The catalogue is asked for again after a failure, first after this
    // long, then twice as long each time up to kMaxCatalogueRetryMs.
    static constexpr int kFirstCatalogueRetryMs = 1000;
    static constexpr int kMaxCatalogueRetryMs = 30000;

    // The texts of the boxes it asks to have shown.
    static const QString kWarningTitle; // the shop refused
    static const QString kNetworkTitle; // a request failed at the network
    static const QString kHintTitle; // the buyer's input is wrong
    // Told for an answer that is not a readable envelope, or a refusal
    // without a message.
    static const QString kUnreadableAnswer;

    // How far the catalogue has come.
    enum class CatalogueState {
        Connecting, // the first request is on its way
        Retrying, // it failed; asked again after a while
        Shown, // it arrived
    };
    Q_ENUM(CatalogueState)

    // The buyer's answer to the coupon offered on closing.
    enum class ClosingAnswer {
        Accepted, // 确定
        Declined, // 取消
        Dismissed, // the box closed through the window system
    };
    Q_ENUM(ClosingAnswer)

    // Takes `shop` over. Nothing is sent before start().
    explicit Checkout(ShopClient *shop, int pollIntervalMs = kPollIntervalMs,
        QObject *parent = nullptr);

    ShopClient *shop() const { return mShop; }
    const PurchaseState &purchase() const { return mPurchase; }
    CatalogueState catalogueState() const { return mCatalogueState; }
    const QList<ShopApi::Edition> &editions() const { return mEditions; }
    // An order is under way: pressing buy now places nothing.
    bool isBusy() const { return mBusy; }
    // The payment panel is on screen.
    bool isPaymentOpen() const { return mPaymentOpen; }
    // Closing the window offers the coupon (until it is granted).
    bool offersCouponOnClose() const { return !mPurchase.couponGranted(); }
    int pollInterval() const { return mTimer.interval(); }
    const QTimer &pollTimer() const { return mTimer; }
    // When the catalogue will be asked for again; inactive when it will not.
    const QTimer &catalogueRetry() const { return mCatalogueRetry; }

    // Asks for the catalogue and starts polling.
    void start();

    // --- The buyer's intents ---
    // The edition box now names `name`; the number field now holds `mobile`.
    void chooseEdition(const QString &name);
    void setMobile(const QString &mobile);
    // The buyer set about ordering (typing, choosing): the shop's connection
    // is opened again if it was closed.
    void aboutToOrder();
    // "立即激活".
    void buy();
    void choosePaymentMethod(ShopApi::PriceType method);
    // "返回重选".
    void goBack();
    // "搜索" with the text of the search field.
    void searchOrders(const QString &text);
    // The buyer answered the coupon offered on closing, with the payment
    // panel on screen or not; returns whether the window may close.
    bool answerClosingOffer(ClosingAnswer answer);

signals:
    void catalogueStateChanged(Checkout::CatalogueState state);
    void catalogueArrived(const QList<ShopApi::Edition> &editions);
    void busyChanged(bool busy);
    // The payment panel is to show an order: what it was placed for (empty
    // when no edition matched) and, when the answer had one, the code of
    // `method`.
    void paymentToShow(const std::optional<OrderInfo> &info, ShopApi::PriceType method,
        const std::optional<QString> &qrText);
    // The panel is to show this code (empty: none) for the method chosen.
    void codeToShow(const QString &qrText);
    // The panel goes: the buyer went back, or the order was `paid`.
    void paymentClosed(bool paid);
    // An order already paid: the history is to open with its search emptied.
    void historyToOpen();
    // An order list arrived; `paidOrderNo`, when not empty, is the order just
    // paid, to be shown first.
    void orderListArrived(const QList<ShopApi::OrderRow> &rows, const QString &paidOrderNo);
    // Something to tell the buyer in a box.
    void tell(const QString &title, const QString &message);

private:
    void showCatalogue(const ShopApi::Catalogue &catalogue);
    void setCatalogueState(CatalogueState state);
    void retryCatalogueLater();
    std::optional<ShopApi::Edition> selectedEdition() const;
    void placeOrder();
    void sendOrder(const ShopClient::Request &request);
    void settle(const ShopClient::Request &request);
    void updateBusy();
    void say(const QString &title, const QString &message);
    void orderLocked();
    void requestWxPay();
    void reorderAfterWxPayFailure();
    void refused(const QString &message, const ShopClient::Request &request);
    void reportFailure(const ShopClient::Request &request, ShopClient::Failure failure);
    void showPayment(ShopApi::PriceType method, const std::optional<ShopApi::Payment> &payment,
        const ShopClient::Request &request);
    void pollPaymentStatus();
    void handlePaymentState(bool paid, const ShopClient::Request &request);
    void showOrderList(const QList<ShopApi::OrderRow> &rows);

    ShopClient *mShop;
    PurchaseState mPurchase;
    // Asks every poll interval whether the order held is paid.
    QTimer mTimer;
    QTimer mCatalogueRetry;
    CatalogueState mCatalogueState = CatalogueState::Connecting;
    bool mCatalogueRefusalTold = false;
    QList<ShopApi::Edition> mEditions;
    // What the buyer last chose and typed.
    QString mEditionName;
    QString mMobileText;
    // The order requests (lockOrder, wxPay) of the press under way.
    QSet<quint64> mOrderRequests;
    bool mBusy = false;
    // The poll and the Alipay code request in flight; 0 when none.
    quint64 mPoll = 0;
    quint64 mAlipayRequest = 0;
    bool mPaymentOpen = false;
    // The order just paid, until the order list that follows shows it.
    QString mPaidOrderNo;
};
