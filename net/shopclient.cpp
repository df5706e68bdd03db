#include "net/shopclient.h"

#include <QDebug>
#include <QNetworkReply>
#include <QTimer>

#include "net/logging.h"

using namespace ShopApi;

ShopClient::ShopClient(const QString &baseUrl, QObject *parent)
    : QObject(parent)
    , http(new HttpClient(baseUrl, this))
{
    qRegisterMetaType<ShopClient::Request>();
    // The signals name the failure by this class's name for it.
    qRegisterMetaType<HttpFailure>("ShopClient::Failure");
}

ShopClient::Request ShopClient::requestCatalogue()
{
    return send(Request(Path::Index), QByteArray());
}

namespace {

// An order request (lockOrder, wxPay): what it was placed for.
ShopClient::Request orderRequest(
    const QString &path, const std::optional<Edition> &edition, const QString &mobile, bool coupon)
{
    ShopClient::Request request(path);
    request.edition = edition;
    request.mobile = mobile;
    request.coupon = coupon;
    return request;
}

} // namespace

ShopClient::Request ShopClient::lockOrder(
    const std::optional<Edition> &edition, const QString &mobile, bool coupon)
{
    return send(orderRequest(Path::LockOrder, edition, mobile, coupon),
        lockOrderBody(edition ? edition->goodsId : kDefaultGoodsId, mobile, coupon));
}

ShopClient::Request ShopClient::requestWxPay(
    const std::optional<Edition> &edition, const QString &mobile, bool coupon)
{
    return send(orderRequest(Path::WxPay, edition, mobile, coupon),
        wxPayBody(edition ? std::optional<int>(edition->goodsId) : std::nullopt, mobile, coupon));
}

ShopClient::Request ShopClient::requestZfbPay(const QString &orderSn, bool coupon)
{
    Request request(Path::ZfbPay, orderSn);
    request.coupon = coupon;
    return send(request, zfbPayBody(orderSn, coupon));
}

ShopClient::Request ShopClient::checkPriceType(const QString &orderSn, PriceType method)
{
    return send(Request(Path::CheckPriceType, orderSn), checkPriceTypeBody(orderSn, method));
}

ShopClient::Request ShopClient::askIsPaid(const QString &orderSn)
{
    return send(Request(Path::IsPay, orderSn), isPayBody(orderSn), pollDeadlineMs);
}

ShopClient::Request ShopClient::requestOrderList(const QString &mobile)
{
    Request request(Path::OrderList);
    request.mobile = mobile;
    return send(request, orderListBody(mobile));
}

ShopClient::Request ShopClient::deleteOrder(const QString &orderSn)
{
    return send(Request(Path::DeleteOrder, orderSn), deleteOrderBody(orderSn));
}

void ShopClient::keepConnectionWarm()
{
    if (inFlight > 0 || (lastContact.isValid() && lastContact.elapsed() < kWarmIntervalMs))
        return;
    lastContact.start();
    http->openConnection();
}

ShopClient::Request ShopClient::send(Request request, const QByteArray &body, int deadlineMs)
{
    lastContact.start();
    request.id = ++lastId;
    ++inFlight;
    HttpRequest *sent = http->post(request.path, body, deadlineMs);
    connect(sent, &HttpRequest::answered, this, [this, request](const QByteArray &answer) {
        --inFlight;
        handleAnswer(answer, request);
    });
    connect(sent, &HttpRequest::failed, this,
        [this, request](const QString &error, HttpFailure failure) {
            --inFlight;
            handleFailure(error, request, failure);
        });
    return request;
}

void ShopClient::handleAnswer(const QByteArray &body, const QString &path)
{
    handleAnswer(body, Request(path));
}

void ShopClient::handleFailure(const QString &error, const QString &path)
{
    handleFailure(error, Request(path), Failure::Network);
}

void ShopClient::handleAnswer(const QByteArray &body, const Request &request)
{
    bool invalidJson = false;
    const QJsonObject envelope = parseEnvelope(body, &invalidJson);
    if (invalidJson)
        qDebug() << "Invalid JSON document.";

    switch (codeOf(envelope)) {
    case Success:
        dispatchSuccess(request, envelope.value(QStringLiteral("data")));
        break;
    case GoToWxPay:
        // The shop's way of saying "no paid order yet, go to payment" is code
        // 10, and it may send it in answer to any endpoint; the order is then
        // paid by WeChat Pay. WeChat Pay itself is the exception: asking it
        // again would go on for ever, and each round may create an order.
        if (request.path == Path::WxPay)
            qCDebug(lcNet).noquote() << "code 10 answer to /Wxpay/wxPay: not asked again";
        else
            emit goToWxPay(request);
        break;
    default:
        emit refused(messageOf(envelope), request);
        break;
    }
    emit requestFinished(request);
}

// Answers are told apart by the exact path of their request; a tag in
// other letter case or with a trailing slash answers nothing.
void ShopClient::dispatchSuccess(const Request &request, const QJsonValue &data)
{
    const QString &path = request.path;
    if (path == Path::Index) {
        if (const auto catalogue = readCatalogue(data))
            emit catalogueReceived(*catalogue);
    } else if (path == Path::LockOrder) {
        emit orderLocked(request);
    } else if (path == Path::WxPay) {
        emit paymentReceived(WxPayType, readPayment(data), request);
    } else if (path == Path::IsPay) {
        emit paymentStateReceived(isPaid(data), request);
    } else if (path == Path::OrderList) {
        emit orderListReceived(readOrderRows(data), request);
    } else if (path == Path::ZfbPay) {
        emit paymentReceived(AliPayType, readPayment(data), request);
    }
    // /Index/checkPriceType and /Index/deleteOrder carry nothing to read.
}

void ShopClient::handleFailure(const QString &error, const Request &request, Failure failure)
{
    qCWarning(lcNet).noquote() << "request failed:" << request.path << error;
    emit failed(request, error, failure);
    // A WeChat Pay request that failed is answered by placing the order again
    // at the coupon price. One that ran out of our own time may still be
    // under way at the shop, and placing it again would make a second order.
    if (request.path == Path::WxPay && failure == Failure::Network)
        emit wxPayFailed(request);
    else
        emit requestFailed(request, failure);
    emit requestFinished(request);
}
