#include "net/shopclient.h"

#include <QDebug>

#include "net/httpclient.h"

using namespace ShopApi;

ShopClient::ShopClient(const QString &baseUrl, QObject *parent)
    : QObject(parent)
    , http(new HttpClient(baseUrl, this))
{
    connect(http, &HttpClient::responseReceived, this, &ShopClient::handleAnswer);
    connect(http, &HttpClient::errorOccurred, this, &ShopClient::handleFailure);
}

void ShopClient::requestCatalogue()
{
    http->sendRequest(Path::Index, QByteArray());
}

void ShopClient::lockOrder(int goodsId, const QString &mobile, bool coupon)
{
    http->sendRequest(Path::LockOrder, lockOrderBody(goodsId, mobile, coupon));
}

void ShopClient::requestWxPay(std::optional<int> goodsId, const QString &mobile, bool coupon)
{
    http->sendRequest(Path::WxPay, wxPayBody(goodsId, mobile, coupon));
}

void ShopClient::requestZfbPay(const QString &orderSn, bool coupon)
{
    http->sendRequest(Path::ZfbPay, zfbPayBody(orderSn, coupon));
}

void ShopClient::checkPriceType(const QString &orderSn, PriceType method)
{
    http->sendRequest(Path::CheckPriceType, checkPriceTypeBody(orderSn, method));
}

void ShopClient::askIsPaid(const QString &orderSn)
{
    http->sendRequest(Path::IsPay, isPayBody(orderSn));
}

void ShopClient::requestOrderList(const QString &mobile)
{
    http->sendRequest(Path::OrderList, orderListBody(mobile));
}

void ShopClient::deleteOrder(const QString &orderSn)
{
    http->sendRequest(Path::DeleteOrder, deleteOrderBody(orderSn));
}

void ShopClient::handleAnswer(const QByteArray &body, const QString &path)
{
    bool invalidJson = false;
    const QJsonObject envelope = parseEnvelope(body, &invalidJson);
    if (invalidJson)
        qDebug() << "Invalid JSON document.";

    switch (codeOf(envelope)) {
    case Success:
        dispatchSuccess(path, envelope.value(QStringLiteral("data")));
        return;
    case GoToWxPay:
        // Required, though it looks wrong: code 10 leads to WeChat Pay from
        // whatever endpoint answered (TestDispatch::codeTenFromEachPath).
        // WeChat Pay itself is the exception: asking it again would go on
        // for ever, and each round may create an order on the shop.
        if (path == Path::WxPay)
            qDebug().noquote() << "code 10 answer to /Wxpay/wxPay: not asked again";
        else
            emit goToWxPay();
        return;
    default:
        emit refused(messageOf(envelope));
        return;
    }
}

// Answers are told apart by the exact path of their request; a tag in
// other letter case or with a trailing slash answers nothing.
void ShopClient::dispatchSuccess(const QString &path, const QJsonValue &data)
{
    if (path == Path::Index) {
        if (const auto catalogue = readCatalogue(data))
            emit catalogueReceived(*catalogue);
    } else if (path == Path::LockOrder) {
        emit orderLocked();
    } else if (path == Path::WxPay) {
        emit paymentReceived(WxPayType, readPayment(data));
    } else if (path == Path::IsPay) {
        emit paymentStateReceived(isPaid(data));
    } else if (path == Path::OrderList) {
        emit orderListReceived(readOrderRows(data));
    } else if (path == Path::ZfbPay) {
        emit paymentReceived(AliPayType, readPayment(data));
    }
    // /Index/checkPriceType and /Index/deleteOrder carry nothing to read.
}

void ShopClient::handleFailure(const QString &error, const QString &path)
{
    Q_UNUSED(error)
    // Required, though it looks wrong: a failed request is not shown to the
    // buyer (TestDispatch::networkFailuresAreSilent); only WeChat Pay's
    // failure is acted on.
    if (path == Path::WxPay)
        emit wxPayFailed();
}
