#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

#include "checkout/amountdue.h"
#include "checkout/ordermemory.h"
#include "checkout/purchasestate.h"
#include "net/clock.h"
#include "net/httpclient.h"
#include "net/shop.h"
#include "net/shopapi.h"

// The purchase, without widgets: the catalogue, the buy step, the payment
// with its polling, the order list and the closing coupon offer. It takes
// the buyer's intents as calls and reports what happened as signals with
// data; the window writes the words and decides nothing about the purchase.
//
// It talks to the shop only through its Shop, each call answering the
// checkout that made it, and keeps the purchase in a PurchaseState. Its
// answers to the buyer's intents are the shop's rules:
//   - nothing is ordered before the catalogue has arrived;
//   - one order is under way at a time, and only for a mainland mobile
//     number: from the press of the buy button (or the closing offer, or the
//     re-order after a failed WeChat Pay) until its outcome (payment shown,
//     order list, refusal or failure); meanwhile it is busy and a press
//     places nothing;
//   - code 10 from any endpoint places a WeChat Pay order for the edition and
//     number it was last given, through the same guard: one that comes while
//     an order is under way, or while the number is no mobile number, is set
//     aside;
//   - a failed WeChat Pay grants the coupon and places the order again, once
//     per press;
//   - what the payment panel shows is one PaymentView, made here: the order
//     held, its edition and amount, and the method whose code is on screen,
//     which is the method marked. An answer without an order never shows
//     anything of an earlier one;
//   - the order held is asked about every poll interval, one request at a
//     time, each given up after kPollGiveUpMs;
//   - requests are cancelled (on the wire too) when nobody waits for their
//     answer any more: the poll and the Alipay code of an order no longer
//     held (paid, replaced, withdrawn), a poll given up, and everything in
//     flight when the checkout goes. "返回重选" cancels nothing: the order is
//     still held, and a late Alipay code is kept for it, not shown;
//   - the catalogue is asked for until it arrives, after 1, 2, 4 … s, at
//     most 30 s apart.
//   - the order held is remembered (OrderMemory) from the payment answer
//     that makes it the order held until it is paid, replaced or withdrawn;
//     at the next start, right after the catalogue is asked for, each order
//     so left, placed less than kRememberedOrderMaxAgeSecs ago, is asked
//     about once, with the give-up and retry of a poll: paid, its order list
//     opens with it first; not paid, its number is offered; refused, failed
//     or code 10 (which places nothing here), it is kept for the start after.
// For every outcome the checkout finishes its own state (busy, guards,
// schedules, the order held, further requests) before it signals anything:
// a slot may run a nested event loop (a modal box), and polling, retries and
// a payment must not wait for it.
class Checkout : public QObject
{
    Q_OBJECT

public:
    // How often the order held is checked for payment.
    static constexpr int kPollIntervalMs = 2000;
    // A payment-state request unanswered this long is given up, so that one
    // stalled connection cannot hide a payment until the transfer time-out.
    static constexpr int kPollGiveUpMs = 10000;
    // The catalogue is asked for again after a failure, first after this
    // long, then twice as long each time up to kMaxCatalogueRetryMs.
    static constexpr int kFirstCatalogueRetryMs = 1000;
    static constexpr int kMaxCatalogueRetryMs = 30000;
    // An order remembered from an earlier run is asked about only if it was
    // placed less than this long ago; older ones are forgotten unasked.
    static constexpr qint64 kRememberedOrderMaxAgeSecs = qint64(24) * 3600;

    // How far the catalogue has come.
    enum class CatalogueState {
        Connecting, // the first request is on its way
        Retrying, // it failed; asked again after a while
        Shown, // it arrived
    };
    Q_ENUM(CatalogueState)

    // What the buyer or the checkout asked the shop for.
    enum class Action {
        Catalogue,
        Order, // lockOrder and the WeChat Pay order
        AlipayCode,
        SwitchMethod, // checkPriceType
        PaymentState,
        OrderList,
        DeleteOrder,
    };
    Q_ENUM(Action)

    // The buyer's answer to the coupon offered on closing.
    enum class ClosingAnswer {
        Accepted, // 确定
        Declined, // 取消
        Dismissed, // the box closed through the window system
    };
    Q_ENUM(ClosingAnswer)

    // What the payment panel shows, all of it: the window draws the texts,
    // the marks, the code and what a screen reader hears from this alone.
    struct PaymentView
    {
        // The order held, whose code this is.
        QString orderNo;
        // What the order was placed for; empty when no edition matched.
        std::optional<ShopApi::Edition> edition;
        // What it costs, in fen; set with the edition.
        std::optional<AmountDue> amount;
        // The method whose code is on screen; the one marked.
        ShopApi::PriceType method = ShopApi::WxPayType;
        // That code, as Base64 text; empty when none is on screen.
        QString qrText;
    };

    // Takes `shop` over: it goes with the checkout. Nothing is sent before
    // start(). `clock` runs the poll, its give-up and the catalogue retry.
    explicit Checkout(Shop *shop, int pollIntervalMs = kPollIntervalMs,
        Clock *clock = Clock::system(), QObject *parent = nullptr);
    // Cancels every call still in flight.
    ~Checkout() override;

    Shop *shop() const { return mShop; }
    const PurchaseState &purchase() const { return mPurchase; }
    CatalogueState catalogueState() const { return mCatalogueState; }
    const QList<ShopApi::Edition> &editions() const { return mEditions; }
    // What the buyer would pay for `edition` now.
    AmountDue amountDue(const ShopApi::Edition &edition) const;
    // An order is under way: pressing buy now places nothing.
    bool isBusy() const { return mBusy; }
    // The payment panel is on screen.
    bool isPaymentOpen() const { return mPaymentOpen; }
    // What the panel shows, on screen or not.
    const PaymentView &paymentView() const { return mView; }
    // Closing the window offers the coupon (until it is granted).
    bool offersCouponOnClose() const { return !mPurchase.couponGranted(); }
    int pollInterval() const { return mTimer->interval(); }
    const Timer &pollTimer() const { return *mTimer; }
    // When the catalogue will be asked for again; inactive when it will not.
    const Timer &catalogueRetry() const { return *mCatalogueRetry; }
    // How long a payment-state request may go unanswered; kPollGiveUpMs
    // unless set.
    void setPollGiveUp(int milliseconds) { mPollGiveUp->setInterval(milliseconds); }

    // Where the order held is kept for the next start, and found at this
    // one; nothing is remembered without it. Set before start(); it must
    // outlive the checkout.
    void setOrderMemory(OrderMemory *memory) { mMemory = memory; }

    // Asks for the catalogue, then about the orders an earlier run left
    // unseen, and starts polling.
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
    // The payment panel comes on screen (or stays) showing `view`.
    void paymentToShow(const Checkout::PaymentView &view);
    // What the panel shows changed; it is not brought back on screen.
    void paymentViewChanged(const Checkout::PaymentView &view);
    // The panel goes: the buyer went back, or the order was `paid`.
    void paymentClosed(bool paid);
    // An order already paid: the history is to open with its search emptied.
    void historyToOpen();
    // An order an earlier run left unseen is not paid: `mobile`, the number
    // it was placed for, is the one to order with again.
    void mobileRemembered(const QString &mobile);
    // An order list arrived; `paidOrderNo`, when not empty, is the order just
    // paid, to be shown first.
    void orderListArrived(const QList<ShopApi::OrderRow> &rows, const QString &paidOrderNo);

    // What the buyer is to be told of:
    // the number typed is no mainland mobile number; nothing was ordered;
    void mobileRejected();
    // the shop refused `action`, with its message (maybe empty);
    void refused(Checkout::Action action, const QString &message);
    // a buyer's own action failed at the network or ran out of time. Polls,
    // the catalogue and a withdrawn order's deletion are not reported: they
    // are asked again on their own, or are nothing the buyer could act on.
    void actionFailed(Checkout::Action action, HttpFailure cause);

private:
    // Which outcomes track() handles: all but the endpoint's own answer, or
    // (WeChat Pay, which handles its failure and code 10 itself) refusals.
    enum class Shared { All, RefusalOnly };
    // Connects the outcomes every call shares: `settle` runs first, for each
    // outcome, then what the outcome does.
    template<typename Call>
    Call *track(Call *call, Action action, const std::function<void()> &settle = {},
        Shared shared = Shared::All);
    void finishRefused(Action action, const QString &message);
    void finishFailed(Action action, HttpFailure cause);

    void requestCatalogue();
    void catalogueNotShown();
    std::optional<ShopApi::Edition> selectedEdition() const;
    // Sends the order for the number last typed; false, sending nothing, when
    // it is no mobile number.
    bool placeOrder();
    void trackOrder(ShopCall *call, Shared shared = Shared::All);
    // The one way a WeChat Pay order goes out; sets it aside while an order
    // is under way or without a mobile number.
    void requestWxPay();
    void publishState();
    void showWxPayment(const std::optional<ShopApi::Payment> &payment, const QString &mobile,
        const std::optional<ShopApi::Edition> &edition, bool coupon);
    void showAlipayment(const std::optional<ShopApi::Payment> &payment, const QString &orderSn);
    void showCode(ShopApi::PriceType method, const QString &qrText);
    void cancelPoll();
    void cancelAlipayCall();
    // Cancels the poll and the Alipay request when they ask about an order
    // that is no longer held.
    void dropRequestsForOtherOrders();
    void pollPaymentStatus();
    void handlePaymentState(bool paid, const QString &orderSn);
    void requestOrderList(const QString &mobile, const QString &paidOrderNo = QString());
    void rememberOrderHeld(const ShopApi::Payment &payment, const QString &mobile,
        const std::optional<ShopApi::Edition> &edition);
    void forgetOrderHeld();
    void recallOrders();
    void askAboutRecalledOrder();
    void keepRecalledOrder(const char *why);

    Shop *mShop;
    PurchaseState mPurchase;
    // Asks every poll interval whether the order held is paid.
    Timer *mTimer;
    Timer *mPollGiveUp;
    Timer *mCatalogueRetry;
    CatalogueState mCatalogueState = CatalogueState::Connecting;
    CatalogueState mCatalogueStateTold = CatalogueState::Connecting;
    bool mCatalogueRefusalTold = false;
    QList<ShopApi::Edition> mEditions;
    // What the buyer last chose and typed.
    QString mEditionName;
    QString mMobileText;
    // The order calls (lockOrder, wxPay) of the press under way.
    QSet<ShopCall *> mOrderCalls;
    bool mBusy = false;
    // The poll and the Alipay code request in flight, with the order each
    // asks about.
    QPointer<PaymentStateCall> mPoll;
    QString mPollOrder;
    QPointer<PaymentCall> mAlipayCall;
    QString mAlipayOrder;
    // The buyer still wants the Alipay code on its way shown: not when they
    // chose WeChat Pay since.
    bool mShowAlipayCode = false;
    bool mPaymentOpen = false;
    PaymentView mView;
    OrderMemory *mMemory = nullptr;
    // The order held as remembered; empty when none is.
    QString mRemembered;
    // Orders an earlier run left unseen, still to be asked about, the one
    // asked about now first; its request, the give-up and the retry.
    QList<RememberedOrder> mRecalled;
    QPointer<PaymentStateCall> mRecallCall;
    Timer *mRecallGiveUp;
    Timer *mRecallRetry;
};

Q_DECLARE_METATYPE(Checkout::PaymentView)
