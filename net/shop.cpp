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
    mRequest.clear();
    deleteLater();
}

void ShopCall::cancel()
{
    if (mEnded)
        return;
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
