/*
 * Turns each shop request into a call object and its answer into one signal. A Shop function
 * builds the call and its body, and place() records it and hands both to send(). The answer comes
 * back through deliver(), which picks the signal by the envelope's code and leaves a 200 to the
 * virtual answer(), where each endpoint's class reads its own data. deliver(), fail() and cancel()
 * all test mEnded first and set it through end(), so the first of them settles the call and later
 * ones do nothing.
 */
#include "net/shop.h"

#include <QDebug>

#include "net/logging.h"

using namespace ShopApi;

ShopCall::ShopCall(const QString &path, QObject *parent)
    : QObject(parent)
    , mPath(path)
{ }

ShopCall::~ShopCall()
{
    // A call that goes before its outcome (its shop went) takes its request
    // with it.
    if (mRequest)
        mRequest->cancel();
}

void ShopCall::carry(HttpRequest *request)
{
    mRequest = request;
    connect(request, &HttpRequest::answered, this, &ShopCall::deliver);
    connect(request, &HttpRequest::failed, this,
        [this](const QString &error, HttpFailure failure) { fail(failure, error); });
}

void ShopCall::end()
{
    mEnded = true;
    // The request has reported or been cancelled by now; clearing it leaves the destructor nothing
    // to cancel.
    mRequest.clear();
    // Deletion waits for the event loop, so the caller may still emit from this call after end()
    // returns.
    deleteLater();
}

void ShopCall::cancel()
{
    if (mEnded)
        return;
    // Must come before end(), which clears mRequest and would leave the request running.
    if (mRequest)
        mRequest->cancel();
    end();
}

void ShopCall::deliver(const QByteArray &body)
{
    if (mEnded)
        return;
    end();
    bool invalidJson = false;
    // A body that is not JSON is only logged; its envelope still goes through the switch, so the
    // caller gets an outcome all the same.
    const QJsonObject envelope = parseEnvelope(body, &invalidJson);
    if (invalidJson)
        qDebug() << "Invalid JSON document.";

    // The shop's way of saying "no paid order yet, go to payment" is code 10,
    // and it may send it in answer to any endpoint.
    switch (codeOf(envelope)) {
    case Success:
        answer(envelope.value(QStringLiteral("data")));
        break;
    case GoToWxPay:
        emit goToWxPay();
        break;
    default:
        emit refused(messageOf(envelope));
        break;
    }
}

void ShopCall::fail(HttpFailure failure, const QString &error)
{
    if (mEnded)
        return;
    end();
    qCWarning(lcNet).noquote() << "request failed:" << mPath << error;
    emit failed(failure, error);
}

// Used as it stands by calls made as plain ShopCall, whose 200 carries no data to read.
void ShopCall::answer(const QJsonValue &)
{
    emit accepted();
}

CatalogueCall::CatalogueCall(QObject *parent)
    : ShopCall(Path::Index, parent)
{ }

void CatalogueCall::answer(const QJsonValue &data)
{
    emit catalogueArrived(readCatalogue(data));
}

LockOrderCall::LockOrderCall(QObject *parent)
    : ShopCall(Path::LockOrder, parent)
{ }

void LockOrderCall::answer(const QJsonValue &)
{
    emit alreadyPaid();
}

// Every method other than AliPayType goes to the WxPay path.
PaymentCall::PaymentCall(PriceType method, QObject *parent)
    : ShopCall(method == AliPayType ? Path::ZfbPay : Path::WxPay, parent)
    , mMethod(method)
{ }

void PaymentCall::answer(const QJsonValue &data)
{
    emit paymentArrived(readPayment(data));
}

PaymentStateCall::PaymentStateCall(QObject *parent)
    : ShopCall(Path::IsPay, parent)
{ }

void PaymentStateCall::answer(const QJsonValue &data)
{
    emit stateArrived(isPaid(data));
}

OrderListCall::OrderListCall(QObject *parent)
    : ShopCall(Path::OrderList, parent)
{ }

void OrderListCall::answer(const QJsonValue &data)
{
    emit rowsArrived(readOrderRows(data));
}

template<typename Call> Call *Shop::place(Call *call, const QByteArray &body)
{
    // Entries turn null once their calls are deleted; dropping them here keeps the list from
    // growing with each request.
    mCalls.removeAll(QPointer<ShopCall>());
    mCalls.append(call);
    send(call, body);
    emit sent(call);
    return call;
}

CatalogueCall *Shop::requestCatalogue()
{
    return place(new CatalogueCall(this), QByteArray());
}

LockOrderCall *Shop::lockOrder(
    const std::optional<Edition> &edition, const QString &mobile, bool coupon)
{
    return place(new LockOrderCall(this),
        lockOrderBody(edition ? edition->goodsId : kDefaultGoodsId, mobile, coupon));
}

PaymentCall *Shop::requestWxPay(
    const std::optional<Edition> &edition, const QString &mobile, bool coupon)
{
    return place(new PaymentCall(WxPayType, this),
        wxPayBody(edition ? std::optional<int>(edition->goodsId) : std::nullopt, mobile, coupon));
}

PaymentCall *Shop::requestZfbPay(const QString &orderSn, bool coupon)
{
    return place(new PaymentCall(AliPayType, this), zfbPayBody(orderSn, coupon));
}

ShopCall *Shop::checkPriceType(const QString &orderSn, PriceType method)
{
    return place(new ShopCall(Path::CheckPriceType, this), checkPriceTypeBody(orderSn, method));
}

PaymentStateCall *Shop::askIsPaid(const QString &orderSn)
{
    return place(new PaymentStateCall(this), isPayBody(orderSn));
}

OrderListCall *Shop::requestOrderList(const QString &mobile)
{
    return place(new OrderListCall(this), orderListBody(mobile));
}

ShopCall *Shop::deleteOrder(const QString &orderSn)
{
    return place(new ShopCall(Path::DeleteOrder, this), deleteOrderBody(orderSn));
}

QList<ShopCall *> Shop::callsInFlight() const
{
    QList<ShopCall *> open;
    for (const QPointer<ShopCall> &call : mCalls) {
        // An ended call stays in the list until the event loop deletes it, so a non-null entry
        // alone does not mean in flight.
        if (call && !call->hasEnded())
            open.append(call);
    }
    return open;
}

void Shop::cancelAll()
{
    // The loop runs over a copy, and cancel() neither deletes at once nor signals, so the pointers
    // hold throughout.
    for (ShopCall *call : callsInFlight())
        call->cancel();
}
