#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

#include "net/shopapi.h"

class HttpClient;

// The conversation with the shop server, with typed results. Every request
// goes out through one HttpClient with the body ShopApi builds; every answer
// has its envelope read once here and its code applied:
//   200             the signal of the endpoint that was called (by path);
//   10              goToWxPay(), whatever endpoint answered, except WeChat
//                   Pay itself;
//   any other code  refused(message).
// A failed WeChat Pay request gives wxPayFailed(); every other network
// failure is silent.
//
// A new endpoint: its path and body in ShopApi, a request function here and,
// when its answer carries data, a reader in ShopApi and a signal here.
class ShopClient : public QObject
{
    Q_OBJECT

public:
    explicit ShopClient(const QString &baseUrl, QObject *parent = nullptr);

    void requestCatalogue();
    void lockOrder(int goodsId, const QString &mobile, bool coupon);
    // goods_id is left out when no edition matches.
    void requestWxPay(std::optional<int> goodsId, const QString &mobile, bool coupon);
    void requestZfbPay(const QString &orderSn, bool coupon);
    void checkPriceType(const QString &orderSn, ShopApi::PriceType method);
    void askIsPaid(const QString &orderSn);
    void requestOrderList(const QString &mobile);
    void deleteOrder(const QString &orderSn);

    // Where the HttpClient's answers and failures arrive, tagged with the
    // path of their request. Tests and tools hand answers in here too.
    void handleAnswer(const QByteArray &body, const QString &path);
    void handleFailure(const QString &error, const QString &path);

signals:
    void catalogueReceived(const ShopApi::Catalogue &catalogue);
    void orderLocked();
    // `payment` is empty when the answer's data is not an object.
    void paymentReceived(ShopApi::PriceType method, const std::optional<ShopApi::Payment> &payment);
    void paymentStateReceived(bool paid);
    void orderListReceived(const QList<ShopApi::OrderRow> &rows);
    void goToWxPay();
    void refused(const QString &message);
    void wxPayFailed();

private:
    void dispatchSuccess(const QString &path, const QJsonValue &data);

    HttpClient *http;
};
