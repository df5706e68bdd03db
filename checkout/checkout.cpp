#include "checkout/checkout.h"

#include <QDebug>
#include <QRegularExpression>

#include <utility>

#include "checkout/logging.h"

using ShopApi::PriceType;
namespace Path = ShopApi::Path;

const QString Checkout::kWarningTitle = QStringLiteral("错误信息");
const QString Checkout::kNetworkTitle = QStringLiteral("网络错误");
const QString Checkout::kHintTitle = QStringLiteral("提示");
const QString Checkout::kUnreadableAnswer
    = QStringLiteral("服务器返回了无法识别的内容，请稍后再试。");

namespace {

// A mainland mobile number: 1, then 3 to 9, then nine digits.
const QRegularExpression kMobilePattern(QStringLiteral("^1[3456789]\\d{9}$"));

bool isOrderRequest(const ShopClient::Request &request)
{
    return request.path == Path::LockOrder || request.path == Path::WxPay;
}

} // namespace

Checkout::Checkout(ShopClient *shop, int pollIntervalMs, QObject *parent)
    : QObject(parent)
    , mShop(shop)
{
    qRegisterMetaType<Checkout::CatalogueState>();
    mShop->setParent(this);
    connect(mShop, &ShopClient::catalogueReceived, this, &Checkout::showCatalogue);
    connect(mShop, &ShopClient::orderLocked, this, &Checkout::orderLocked);
    connect(mShop, &ShopClient::paymentReceived, this, &Checkout::showPayment);
    connect(mShop, &ShopClient::paymentStateReceived, this, &Checkout::handlePaymentState);
    connect(mShop, &ShopClient::orderListReceived, this, &Checkout::showOrderList);
    connect(mShop, &ShopClient::goToWxPay, this, [this](const ShopClient::Request &request) {
        requestWxPay();
        settle(request);
    });
    connect(mShop, &ShopClient::refused, this, &Checkout::refused);
    connect(mShop, &ShopClient::wxPayFailed, this, [this](const ShopClient::Request &request) {
        settle(request);
        reorderAfterWxPayFailure();
    });
    connect(mShop, &ShopClient::requestFailed, this, &Checkout::reportFailure);
    connect(mShop, &ShopClient::requestFinished, this, [this](const ShopClient::Request &request) {
        settle(request);
        if (request.id != 0 && request.id == mPoll)
            mPoll = 0;
        if (request.id != 0 && request.id == mAlipayRequest)
            mAlipayRequest = 0;
        if (request.path == Path::Index && mCatalogueState != CatalogueState::Shown)
            retryCatalogueLater();
        updateBusy();
    });

    mCatalogueRetry.setSingleShot(true);
    connect(&mCatalogueRetry, &QTimer::timeout, mShop, &ShopClient::requestCatalogue);

    mTimer.setInterval(pollIntervalMs);
    // A coarse timer may fire up to 5 % late; a payment would then be
    // noticed up to 100 ms after the next poll was due.
    mTimer.setTimerType(Qt::PreciseTimer);
    connect(&mTimer, &QTimer::timeout, this, &Checkout::pollPaymentStatus);
}

void Checkout::start()
{
    mShop->requestCatalogue();
    mTimer.start();
}

// --- Catalogue ---

void Checkout::setCatalogueState(CatalogueState state)
{
    if (state == mCatalogueState)
        return;
    mCatalogueState = state;
    emit catalogueStateChanged(state);
}

void Checkout::retryCatalogueLater()
{
    const int last = mCatalogueRetry.interval();
    mCatalogueRetry.setInterval(last >= kFirstCatalogueRetryMs
            ? qMin(2 * last, kMaxCatalogueRetryMs)
            : kFirstCatalogueRetryMs);
    mCatalogueRetry.start();
    setCatalogueState(CatalogueState::Retrying);
}

void Checkout::showCatalogue(const ShopApi::Catalogue &catalogue)
{
    mCatalogueRetry.stop();
    setCatalogueState(CatalogueState::Shown);
    if (!catalogue.editions)
        return;
    mEditions = *catalogue.editions;
    emit catalogueArrived(mEditions);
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
    if (mBusy) {
        qCDebug(lcCheckout) << "an order is under way; not placed again";
        return;
    }
    mPurchase.buyPressed();
    placeOrder();
}

void Checkout::placeOrder()
{
    const QString mobile = mMobileText;
    if (!kMobilePattern.match(mobile).hasMatch()) {
        say(kHintTitle, QStringLiteral("请输入正确的11位手机号码"));
        return;
    }
    mPurchase.orderPlaced(mobile);
    sendOrder(mShop->lockOrder(selectedEdition(), mobile, mPurchase.couponGranted()));
}

void Checkout::sendOrder(const ShopClient::Request &request)
{
    mOrderRequests.insert(request.id);
    updateBusy();
}

// The request has had its outcome; the busy state follows at the next
// updateBusy(), after whatever the outcome sent in its place.
void Checkout::settle(const ShopClient::Request &request)
{
    if (isOrderRequest(request))
        mOrderRequests.remove(request.id);
}

void Checkout::updateBusy()
{
    const bool busy = !mOrderRequests.isEmpty();
    if (busy == mBusy)
        return;
    mBusy = busy;
    emit busyChanged(busy);
}

// A box is about the request just ended: the busy state is given up first,
// so that the box returns the keyboard to the controls it left.
void Checkout::say(const QString &title, const QString &message)
{
    updateBusy();
    emit tell(title, message);
}

void Checkout::orderLocked()
{
    // The number already holds a paid order of this edition.
    emit historyToOpen();
    mShop->requestOrderList(mPurchase.mobile());
}

// Code 10: an order by WeChat Pay, for the edition and number last given,
// which may differ from those the order was first placed with.
void Checkout::requestWxPay()
{
    sendOrder(mShop->requestWxPay(selectedEdition(), mMobileText, mPurchase.couponGranted()));
}

void Checkout::reorderAfterWxPayFailure()
{
    if (mPurchase.wxPayFailed()) {
        placeOrder();
    } else {
        qCWarning(lcCheckout) << "WeChat Pay failed again; the order is not placed once more";
        reportFailure(ShopClient::Request(Path::WxPay), ShopClient::Failure::Network);
    }
}

void Checkout::refused(const QString &message, const ShopClient::Request &request)
{
    settle(request);
    if (request.path == Path::Index) {
        // The catalogue is asked for again and again; the buyer hears of a
        // refusal once, and the description says that it is being retried.
        if (mCatalogueRefusalTold)
            return;
        mCatalogueRefusalTold = true;
    }
    say(kWarningTitle, message.trimmed().isEmpty() ? kUnreadableAnswer : message);
}

// A buyer's own action that failed at the network says so; polls are asked
// again at the next tick, the catalogue is retried on its own, and a
// withdrawn order's deletion is nothing the buyer could act on.
void Checkout::reportFailure(const ShopClient::Request &request, ShopClient::Failure failure)
{
    settle(request);
    QString action;
    if (isOrderRequest(request))
        action = QStringLiteral("下单失败");
    else if (request.path == Path::ZfbPay)
        action = QStringLiteral("获取支付宝二维码失败");
    else if (request.path == Path::CheckPriceType)
        action = QStringLiteral("切换支付方式失败");
    else if (request.path == Path::OrderList)
        action = QStringLiteral("获取订单失败");
    else
        return;
    const QString cause = failure == ShopClient::Failure::TimedOut
        ? QStringLiteral("服务器长时间没有应答")
        : QStringLiteral("网络连接失败");
    say(kNetworkTitle,
        action + QStringLiteral("：") + cause + QStringLiteral("，请检查网络后重试。"));
}

// --- Payment ---

void Checkout::showPayment(PriceType method, const std::optional<ShopApi::Payment> &payment,
    const ShopClient::Request &request)
{
    settle(request);
    // An Alipay code belongs to the order it was asked for; once another
    // order is held it must not be shown, nor its number taken.
    const bool alipay = method == ShopApi::AliPayType;
    if (alipay
        && (request.orderSn != mPurchase.orderNo()
            || (payment && mPurchase.isStale(method, *payment)))) {
        qCDebug(lcCheckout).noquote() << "Alipay answer for another order ignored:"
                                      << (payment ? payment->orderSn : request.orderSn);
        return;
    }

    // What the order was placed for, whatever the edition box shows by now.
    const std::optional<ShopApi::Edition> edition = alipay ? mPurchase.edition() : request.edition;
    std::optional<OrderInfo> info;
    if (edition)
        info = OrderInfo::of(*edition, request.coupon);

    std::optional<QString> code;
    if (payment) {
        if (alipay) {
            mPurchase.takePayment(method, *payment);
            qDebug().noquote() << "mOrderNo:" << mPurchase.orderNo();
        } else {
            mPurchase.takeOrder(*payment, request.edition);
        }
        code = payment->qrText;
    }
    mPaymentOpen = true;
    updateBusy();
    emit paymentToShow(info, method, code);
}

void Checkout::choosePaymentMethod(PriceType method)
{
    const QString &kept = mPurchase.qrCode(method);
    if (method == ShopApi::WxPayType || !kept.isEmpty()) {
        emit codeToShow(kept);
        mShop->checkPriceType(mPurchase.orderNo(), method);
    } else if (mAlipayRequest != 0) {
        // Pressed again while the code is on its way: its answer shows it.
        qCDebug(lcCheckout) << "an Alipay code is on its way; not asked again";
    } else {
        mAlipayRequest = mShop->requestZfbPay(mPurchase.orderNo(), mPurchase.couponGranted()).id;
    }
}

void Checkout::goBack()
{
    mPurchase.back();
    mPaymentOpen = false;
    emit paymentClosed(false);
}

void Checkout::pollPaymentStatus()
{
    if (mPurchase.orderNo().isEmpty())
        return;
    // One poll at a time: on a slow link unanswered polls would take every
    // connection to the shop, and the buyer's own requests would wait behind
    // them. An unanswered poll is given up after ShopClient::kPollDeadlineMs.
    if (mPoll != 0)
        return;
    qDebug().noquote() << "获取订单号状态:" << mPurchase.orderNo();
    mPoll = mShop->askIsPaid(mPurchase.orderNo()).id;
}

void Checkout::handlePaymentState(bool paid, const ShopClient::Request &request)
{
    if (request.orderSn != mPurchase.orderNo()) {
        qCDebug(lcCheckout).noquote() << "payment state for an order no longer held ignored:"
                                      << request.orderSn << (paid ? "paid" : "not paid");
        return;
    }
    if (!paid)
        return;

    mPaidOrderNo = mPurchase.orderNo();
    mPurchase.paid();
    mPaymentOpen = false;
    emit paymentClosed(true);
    mShop->requestOrderList(mPurchase.mobile());
}

// --- Order history ---

void Checkout::searchOrders(const QString &text)
{
    if (text.isEmpty())
        return;
    mShop->requestOrderList(text);
}

void Checkout::showOrderList(const QList<ShopApi::OrderRow> &rows)
{
    const QString paid = rows.isEmpty() ? QString() : std::exchange(mPaidOrderNo, QString());
    emit orderListArrived(rows, paid);
}

// --- Closing ---

bool Checkout::answerClosingOffer(ClosingAnswer answer)
{
    const bool orderOnScreen = mPaymentOpen;
    // Whatever the answer, the coupon is granted; an order on screen is
    // withdrawn and placed again at the coupon price.
    mPurchase.grantCoupon();
    if (orderOnScreen) {
        mPurchase.withdrawn();
        // The withdrawn order's code must not stay on screen to be paid.
        emit codeToShow(QString());
        if (!mPurchase.orderNo().isEmpty())
            mShop->deleteOrder(mPurchase.orderNo());
        buy();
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
