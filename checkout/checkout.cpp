#include "checkout/checkout.h"

#include <QDateTime>
#include <QDebug>
#include <QRegularExpression>

#include <utility>

#include "checkout/logging.h"

using ShopApi::PriceType;

namespace {

// A mainland mobile number: 1, then 3 to 9, then nine digits.
bool isMobileNumber(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^1[3456789]\\d{9}$"));
    return pattern.match(text).hasMatch();
}

// A payment answer that names an order and carries its code. Anything less
// is no order: nothing of it may be shown or polled, and nothing of an
// earlier order shown in its place.
bool isOrder(const std::optional<ShopApi::Payment> &payment)
{
    return payment && !payment->orderSn.isEmpty() && !payment->qrText.isEmpty();
}

} // namespace

Checkout::Checkout(Shop *shop, int pollIntervalMs, Clock *clock, QObject *parent)
    : QObject(parent)
    , mShop(shop)
    , mTimer(clock->createTimer(this))
    , mPollGiveUp(clock->createTimer(this))
    , mCatalogueRetry(clock->createTimer(this))
{
    qRegisterMetaType<Checkout::CatalogueState>();
    qRegisterMetaType<Checkout::PaymentView>();
    qRegisterMetaType<Checkout::Action>();
    qRegisterMetaType<HttpFailure>();
    mShop->setParent(this);

    mCatalogueRetry->setSingleShot(true);
    connect(mCatalogueRetry, &Timer::timeout, this, &Checkout::requestCatalogue);

    mTimer->setInterval(pollIntervalMs);
    connect(mTimer, &Timer::timeout, this, &Checkout::pollPaymentStatus);

    mPollGiveUp->setSingleShot(true);
    mPollGiveUp->setInterval(kPollGiveUpMs);
    connect(mPollGiveUp, &Timer::timeout, this, [this] {
        if (!mPoll)
            return;
        qCWarning(lcCheckout).noquote() << "payment state of" << mPollOrder << "unanswered for"
                                        << mPollGiveUp->interval() << "ms; given up";
        cancelPoll();
    });

    // An order left by an earlier run is asked about as a poll would be:
    // one request at a time, given up after kPollGiveUpMs and asked again a
    // poll interval later.
    mRecallGiveUp = clock->createTimer(this);
    mRecallGiveUp->setSingleShot(true);
    mRecallGiveUp->setInterval(kPollGiveUpMs);
    mRecallRetry = clock->createTimer(this);
    mRecallRetry->setSingleShot(true);
    connect(mRecallGiveUp, &Timer::timeout, this, [this] {
        if (!mRecallCall)
            return;
        qCWarning(lcCheckout).noquote()
            << "payment state of the remembered order" << mRecalled.value(0).orderSn
            << "unanswered for" << mRecallGiveUp->interval() << "ms; given up";
        mRecallCall->cancel();
        mRecallCall.clear();
        mRecallRetry->start(mTimer->interval());
    });
    connect(mRecallRetry, &Timer::timeout, this, &Checkout::askAboutRecalledOrder);
}

Checkout::~Checkout()
{
    // Nothing may answer a checkout that is gone, and the shop need not go
    // on with what nobody waits for. Cancelled before the shop goes with its
    // calls, so that no request's end is reported into a checkout half gone.
    mShop->cancelAll();
}

void Checkout::start()
{
    requestCatalogue();
    recallOrders();
    mTimer->start();
}

// --- Outcomes every call shares ---

template<typename Call>
Call *Checkout::track(Call *call, Action action, const std::function<void()> &settle, Shared shared)
{
    connect(call, &ShopCall::refused, this, [this, action, settle](const QString &message) {
        if (settle)
            settle();
        finishRefused(action, message);
    });
    if (shared == Shared::RefusalOnly)
        return call;
    connect(call, &ShopCall::goToWxPay, this, [this, settle] {
        if (settle)
            settle();
        // Code 10: an order by WeChat Pay, for the edition and number last
        // given, which may differ from those the order was first placed with.
        requestWxPay();
        publishState();
    });
    connect(call, &ShopCall::failed, this, [this, action, settle](HttpFailure cause) {
        if (settle)
            settle();
        finishFailed(action, cause);
    });
    return call;
}

void Checkout::finishRefused(Action action, const QString &message)
{
    publishState();
    // The catalogue is asked for again and again; the buyer hears of a
    // refusal once, and the description says that it is being retried.
    if (action == Action::Catalogue && std::exchange(mCatalogueRefusalTold, true))
        return;
    emit refused(action, message);
}

void Checkout::finishFailed(Action action, HttpFailure cause)
{
    publishState();
    switch (action) {
    case Action::Order:
    case Action::AlipayCode:
    case Action::SwitchMethod:
    case Action::OrderList:
        emit actionFailed(action, cause);
        break;
    case Action::Catalogue:
    case Action::PaymentState:
    case Action::DeleteOrder:
        break;
    }
}

// --- Catalogue ---

void Checkout::requestCatalogue()
{
    CatalogueCall *call
        = track(mShop->requestCatalogue(), Action::Catalogue, [this] { catalogueNotShown(); });
    connect(call, &CatalogueCall::catalogueArrived, this,
        [this](const std::optional<ShopApi::Catalogue> &catalogue) {
            if (!catalogue) {
                catalogueNotShown();
                publishState();
                return;
            }
            mCatalogueRetry->stop();
            mCatalogueState = CatalogueState::Shown;
            const bool withEditions = catalogue->editions.has_value();
            if (withEditions)
                mEditions = *catalogue->editions;
            publishState();
            if (withEditions)
                emit catalogueArrived(mEditions);
        });
}

// The catalogue request ended without a catalogue: it is asked for again.
void Checkout::catalogueNotShown()
{
    if (mCatalogueState == CatalogueState::Shown)
        return;
    const int last = mCatalogueRetry->interval();
    mCatalogueRetry->setInterval(last >= kFirstCatalogueRetryMs
            ? qMin(2 * last, kMaxCatalogueRetryMs)
            : kFirstCatalogueRetryMs);
    mCatalogueRetry->start();
    mCatalogueState = CatalogueState::Retrying;
}

// --- Ordering ---

void Checkout::chooseEdition(const QString &name)
{
    mEditionName = name;
}

void Checkout::setMobile(const QString &mobile)
{
    mMobileText = mobile;
}

void Checkout::aboutToOrder()
{
    mShop->keepConnectionWarm();
}

AmountDue Checkout::amountDue(const ShopApi::Edition &edition) const
{
    return AmountDue::of(edition, mPurchase.couponGranted());
}

// The edition named by the edition box now: the first of the catalogue with
// exactly that name.
std::optional<ShopApi::Edition> Checkout::selectedEdition() const
{
    return ShopApi::findEdition(mEditions, mEditionName);
}

// From the press until the payment shows, the shop refuses or the request
// fails, an order is under way: a buyer who presses again on a slow link must
// not place a second one, nor change what the first was for.
void Checkout::buy()
{
    if (mCatalogueState != CatalogueState::Shown) {
        qCDebug(lcCheckout) << "no catalogue yet; nothing ordered";
        return;
    }
    if (mBusy) {
        qCDebug(lcCheckout) << "an order is under way; not placed again";
        return;
    }
    mPurchase.buyPressed();
    const bool placed = placeOrder();
    publishState();
    if (!placed)
        emit mobileRejected();
}

bool Checkout::placeOrder()
{
    const QString mobile = mMobileText;
    if (!isMobileNumber(mobile))
        return false;
    mPurchase.orderPlaced(mobile);
    LockOrderCall *call = mShop->lockOrder(selectedEdition(), mobile, mPurchase.couponGranted());
    trackOrder(call);
    connect(call, &LockOrderCall::alreadyPaid, this, [this, call] {
        mOrderCalls.remove(call);
        // The number already holds a paid order of this edition.
        requestOrderList(mPurchase.mobile());
        publishState();
        emit historyToOpen();
    });
    return true;
}

// An order call belongs to the press under way until its outcome.
void Checkout::trackOrder(ShopCall *call, Shared shared)
{
    mOrderCalls.insert(call);
    track(
        call, Action::Order, [this, call] { mOrderCalls.remove(call); }, shared);
}

void Checkout::requestWxPay()
{
    // Code 10 may come from any call, a poll or the catalogue among them: it
    // must not start a second order beside the one under way, nor one for a
    // number nobody typed.
    if (!mOrderCalls.isEmpty()) {
        qCDebug(lcCheckout) << "code 10 while an order is under way: set aside";
        return;
    }
    if (!isMobileNumber(mMobileText)) {
        qCDebug(lcCheckout) << "code 10 without a mobile number: set aside";
        return;
    }
    const std::optional<ShopApi::Edition> edition = selectedEdition();
    const bool coupon = mPurchase.couponGranted();
    const QString mobile = mMobileText;
    PaymentCall *call = mShop->requestWxPay(edition, mobile, coupon);
    trackOrder(call, Shared::RefusalOnly);
    connect(call, &PaymentCall::paymentArrived, this,
        [this, call, mobile, edition, coupon](const std::optional<ShopApi::Payment> &payment) {
            mOrderCalls.remove(call);
            showWxPayment(payment, mobile, edition, coupon);
        });
    connect(call, &ShopCall::goToWxPay, this, [this, call] {
        mOrderCalls.remove(call);
        // Asking WeChat Pay again would go on for ever, and each round may
        // create an order.
        qCDebug(lcCheckout) << "code 10 answer to /Wxpay/wxPay: not asked again";
        publishState();
    });
    connect(call, &ShopCall::failed, this, [this, call](HttpFailure cause) {
        mOrderCalls.remove(call);
        // A WeChat Pay request that failed is answered by placing the order
        // again at the coupon price, once per press. One that ran out of our
        // own time may still be under way at the shop, and placing it again
        // would make a second order.
        if (cause == HttpFailure::Network && mPurchase.wxPayFailed()) {
            const bool placed = placeOrder();
            publishState();
            if (!placed)
                emit mobileRejected();
            return;
        }
        if (cause == HttpFailure::Network) {
            qCWarning(lcCheckout) << "WeChat Pay failed again; the order is not placed once more";
        }
        finishFailed(Action::Order, cause);
    });
}

// The state is complete: what changed of it is told, before the outcome
// that changed it.
void Checkout::publishState()
{
    const bool busy = !mOrderCalls.isEmpty();
    if (busy != mBusy) {
        mBusy = busy;
        emit busyChanged(busy);
    }
    if (mCatalogueState != mCatalogueStateTold) {
        mCatalogueStateTold = mCatalogueState;
        emit catalogueStateChanged(mCatalogueState);
    }
}

// --- Payment ---

void Checkout::showWxPayment(const std::optional<ShopApi::Payment> &payment, const QString &mobile,
    const std::optional<ShopApi::Edition> &edition, bool coupon)
{
    if (!isOrder(payment)) {
        // The order failed: nothing to pay, nothing to poll. The panel, if it
        // is on screen, goes on showing the order still held.
        qCWarning(lcCheckout) << "WeChat Pay answer without an order or its code";
        finishRefused(Action::Order, QString());
        return;
    }
    // What the order was placed for, whatever the edition box shows by now.
    mPurchase.takeOrder(*payment, edition);
    rememberOrderHeld(*payment, mobile, edition);
    dropRequestsForOtherOrders();
    mView.orderNo = payment->orderSn;
    mView.edition = edition;
    mView.amount.reset();
    if (edition)
        mView.amount = AmountDue::of(*edition, coupon);
    mView.method = ShopApi::WxPayType;
    mView.qrText = payment->qrText;
    mPaymentOpen = true;
    publishState();
    emit paymentToShow(mView);
}

void Checkout::showAlipayment(
    const std::optional<ShopApi::Payment> &payment, const QString &orderSn)
{
    // An Alipay code belongs to the order it was asked for; once another
    // order is held it must not be shown, nor its number taken.
    if (orderSn != mPurchase.orderNo()
        || (payment && !payment->orderSn.isEmpty()
            && mPurchase.isStale(ShopApi::AliPayType, *payment))) {
        qCDebug(lcCheckout).noquote()
            << "Alipay answer for another order ignored:" << (payment ? payment->orderSn : orderSn);
        return;
    }
    if (!isOrder(payment)) {
        // The WeChat Pay code stays on screen, and marked.
        qCWarning(lcCheckout).noquote() << "Alipay answer without a code for" << orderSn;
        finishRefused(Action::AlipayCode, QString());
        return;
    }
    mPurchase.takePayment(ShopApi::AliPayType, *payment);
    qDebug().noquote() << "mOrderNo:" << mPurchase.orderNo();
    if (!mPaymentOpen) {
        // The buyer went back to choose again: the code is kept for the
        // order, but the panel they left does not come back by itself.
        qCDebug(lcCheckout).noquote()
            << "Alipay code of" << orderSn << "kept; the payment panel stays closed";
        return;
    }
    if (!mShowAlipayCode) {
        qCDebug(lcCheckout).noquote()
            << "Alipay code of" << orderSn << "kept; WeChat Pay was chosen since";
        return;
    }
    showCode(ShopApi::AliPayType, payment->qrText);
}

// The panel shows `qrText` and marks `method`: the mark is always on the code
// shown.
void Checkout::showCode(ShopApi::PriceType method, const QString &qrText)
{
    mView.method = method;
    mView.qrText = qrText;
    emit paymentViewChanged(mView);
}

void Checkout::choosePaymentMethod(PriceType method)
{
    const QString &kept = mPurchase.qrCode(method);
    mShowAlipayCode = method == ShopApi::AliPayType;
    if (method == ShopApi::WxPayType || !kept.isEmpty()) {
        const QString code = kept;
        track(mShop->checkPriceType(mPurchase.orderNo(), method), Action::SwitchMethod);
        showCode(method, code);
        return;
    }
    // Until the Alipay code is here, the WeChat Pay code stays on screen and
    // marked.
    if (mAlipayCall) {
        // Pressed again while the code is on its way: its answer shows it.
        qCDebug(lcCheckout) << "an Alipay code is on its way; not asked again";
        return;
    }
    const QString orderSn = mPurchase.orderNo();
    PaymentCall *call = mShop->requestZfbPay(orderSn, mPurchase.couponGranted());
    mAlipayCall = call;
    mAlipayOrder = orderSn;
    track(call, Action::AlipayCode, [this] { mAlipayCall.clear(); });
    connect(call, &PaymentCall::paymentArrived, this,
        [this, orderSn](const std::optional<ShopApi::Payment> &payment) {
            mAlipayCall.clear();
            showAlipayment(payment, orderSn);
        });
}

void Checkout::goBack()
{
    mPurchase.forgetCodes();
    mPaymentOpen = false;
    emit paymentClosed(false);
}

void Checkout::cancelPoll()
{
    if (mPoll)
        mPoll->cancel();
    mPoll.clear();
    mPollGiveUp->stop();
}

void Checkout::cancelAlipayCall()
{
    if (mAlipayCall)
        mAlipayCall->cancel();
    mAlipayCall.clear();
}

void Checkout::dropRequestsForOtherOrders()
{
    if (mPoll && mPollOrder != mPurchase.orderNo()) {
        qCDebug(lcCheckout).noquote() << "payment state of" << mPollOrder << "no longer asked";
        cancelPoll();
    }
    if (mAlipayCall && mAlipayOrder != mPurchase.orderNo()) {
        qCDebug(lcCheckout).noquote() << "Alipay code of" << mAlipayOrder << "no longer asked";
        cancelAlipayCall();
    }
}

void Checkout::pollPaymentStatus()
{
    if (mPurchase.orderNo().isEmpty())
        return;
    // One poll at a time: on a slow link unanswered polls would take every
    // connection to the shop, and the buyer's own requests would wait behind
    // them. An unanswered poll is given up after kPollGiveUpMs.
    if (mPoll)
        return;
    const QString orderSn = mPurchase.orderNo();
    qDebug().noquote() << "获取订单号状态:" << orderSn;
    PaymentStateCall *call = mShop->askIsPaid(orderSn);
    mPoll = call;
    mPollOrder = orderSn;
    mPollGiveUp->start();
    track(call, Action::PaymentState, [this] {
        mPoll.clear();
        mPollGiveUp->stop();
    });
    connect(call, &PaymentStateCall::stateArrived, this, [this, orderSn](bool paid) {
        mPoll.clear();
        mPollGiveUp->stop();
        handlePaymentState(paid, orderSn);
    });
}

void Checkout::handlePaymentState(bool paid, const QString &orderSn)
{
    if (orderSn != mPurchase.orderNo()) {
        qCDebug(lcCheckout).noquote()
            << "payment state for an order no longer held ignored:" << orderSn
            << (paid ? "paid" : "not paid");
        return;
    }
    if (!paid)
        return;

    mPurchase.paid();
    forgetOrderHeld();
    dropRequestsForOtherOrders();
    mPaymentOpen = false;
    mView = PaymentView();
    // The list that follows shows the order just paid first; no other list
    // does.
    requestOrderList(mPurchase.mobile(), orderSn);
    emit paymentClosed(true);
}

// --- Order history ---

void Checkout::searchOrders(const QString &text)
{
    if (text.isEmpty())
        return;
    requestOrderList(text);
}

void Checkout::requestOrderList(const QString &mobile, const QString &paidOrderNo)
{
    OrderListCall *call = track(mShop->requestOrderList(mobile), Action::OrderList);
    connect(call, &OrderListCall::rowsArrived, this,
        [this, paidOrderNo](
            const QList<ShopApi::OrderRow> &rows) { emit orderListArrived(rows, paidOrderNo); });
}

// --- Closing ---

bool Checkout::answerClosingOffer(ClosingAnswer answer)
{
    const bool orderOnScreen = mPaymentOpen;
    // Whatever the answer, the coupon is granted; an order on screen is
    // withdrawn and placed again at the coupon price.
    mPurchase.grantCoupon();
    if (orderOnScreen) {
        mPurchase.forgetCodes();
        forgetOrderHeld();
        // Its payment state and Alipay code are nothing to wait for now.
        cancelPoll();
        cancelAlipayCall();
        if (!mPurchase.orderNo().isEmpty())
            track(mShop->deleteOrder(mPurchase.orderNo()), Action::DeleteOrder);
        bool placed = true;
        if (mBusy) {
            qCDebug(lcCheckout) << "an order is under way; not placed again";
        } else {
            mPurchase.buyPressed();
            placed = placeOrder();
        }
        publishState();
        // The withdrawn order's code must not stay on screen to be paid.
        showCode(mView.method, QString());
        if (!placed)
            emit mobileRejected();
    }

    // Whether the window closes:
    //                     确定      取消      closed through the window system
    //   order on screen   stays     stays     closes
    //   no order          stays     closes    closes
    switch (answer) {
    case ClosingAnswer::Accepted:
        return false;
    case ClosingAnswer::Declined:
        if (orderOnScreen)
            return false;
        // Support tooling reads this line as "the buyer declined the coupon
        // and closed the window".
        qDebug() << "aaa";
        return true;
    case ClosingAnswer::Dismissed:
        return true;
    }
    return true;
}

// --- The order held, remembered for the next start ---

void Checkout::rememberOrderHeld(const ShopApi::Payment &payment, const QString &mobile,
    const std::optional<ShopApi::Edition> &edition)
{
    if (!mMemory || payment.orderSn == mRemembered)
        return;
    // Another order is held now: the one it replaces is nothing to ask about.
    forgetOrderHeld();
    mMemory->remember({payment.orderSn, mobile, edition ? edition->name : QString(),
        QDateTime::currentDateTimeUtc()});
    mRemembered = payment.orderSn;
}

void Checkout::forgetOrderHeld()
{
    if (!mMemory || mRemembered.isEmpty())
        return;
    mMemory->forget(mRemembered);
    mRemembered.clear();
}

void Checkout::recallOrders()
{
    if (!mMemory)
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const RememberedOrder &order : mMemory->recall()) {
        if (order.placedAt.secsTo(now) >= kRememberedOrderMaxAgeSecs) {
            qCDebug(lcCheckout).noquote()
                << "remembered order" << order.orderSn << "placed over 24 h ago; forgotten";
            mMemory->forget(order.orderSn);
            continue;
        }
        mRecalled.append(order);
    }
    askAboutRecalledOrder();
}

// The buyer did nothing this run: whatever the answer, nothing is said
// unless the order turns out paid.
void Checkout::askAboutRecalledOrder()
{
    if (mRecallCall || mRecalled.isEmpty())
        return;
    const RememberedOrder order = mRecalled.first();
    qDebug().noquote() << "获取订单号状态:" << order.orderSn;
    PaymentStateCall *call = mShop->askIsPaid(order.orderSn);
    mRecallCall = call;
    mRecallGiveUp->start();
    connect(call, &PaymentStateCall::stateArrived, this, [this, order](bool paid) {
        mRecallCall.clear();
        mRecallGiveUp->stop();
        mRecalled.removeFirst();
        mMemory->forget(order.orderSn);
        // The next remembered order is asked about before anything is
        // told: a slot may hold the emit in a nested event loop.
        askAboutRecalledOrder();
        if (paid) {
            // As after a payment seen: the list opens with it first.
            requestOrderList(order.mobile, order.orderSn);
        } else {
            emit mobileRemembered(order.mobile);
        }
    });
    connect(
        call, &ShopCall::refused, this, [this](const QString &) { keepRecalledOrder("refused"); });
    // Code 10 places an order for what the buyer gives; here the buyer gave
    // nothing.
    connect(call, &ShopCall::goToWxPay, this, [this] { keepRecalledOrder("answered code 10"); });
    connect(call, &ShopCall::failed, this, [this](HttpFailure) { keepRecalledOrder("failed"); });
}

void Checkout::keepRecalledOrder(const char *why)
{
    mRecallCall.clear();
    mRecallGiveUp->stop();
    const RememberedOrder order = mRecalled.takeFirst();
    qCDebug(lcCheckout).noquote() << "payment state of the remembered order" << order.orderSn
                                  << QLatin1String(why)
            + QLatin1String("; kept for the next start");
    askAboutRecalledOrder();
}
