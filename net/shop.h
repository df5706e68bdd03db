#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

#include "net/httpclient.h"
#include "net/shopapi.h"

// One call to the shop, answering whoever made it. It reports exactly one
// outcome (its endpoint's answer, refused, goToWxPay or failed) and then
// deletes itself; a call cancelled before that reports nothing. The
// envelope of an answer is read here, once, and its code applied:
//   200             the endpoint's own signal, with its data read;
//   10              goToWxPay(), whatever the endpoint;
//   any other code  refused(message), the server's text, maybe empty.
// Everything the call knows is set before its signal goes out, so a slot
// that runs an event loop (a modal box) holds up nothing of the call's.
class ShopCall : public QObject
{
    Q_OBJECT

public:
    // A call to `path`; the shop that sends it carries it.
    ShopCall(const QString &path, QObject *parent);
    ~ShopCall() override;

    // The endpoint path, for diagnostics; answers are never routed by it.
    const QString &path() const { return mPath; }
    // Whether an outcome was reported or the call cancelled.
    bool hasEnded() const { return mEnded; }

    // Abandons the call: its request is aborted, if one is on the way, and
    // no outcome is reported. Does nothing once the call has ended.
    void cancel();

signals:
    // An endpoint whose answer carries nothing (checkPriceType, deleteOrder)
    // answered with 200.
    void accepted();
    void refused(const QString &message);
    void goToWxPay();
    void failed(HttpFailure failure, const QString &error);

protected:
    // The data of a 200 answer; reports the endpoint's signal.
    virtual void answer(const QJsonValue &data);

private:
    // Only the shop that sent a call reports its outcome (Shop::deliver,
    // Shop::fail): whoever else holds the call can listen or cancel, never
    // fake an answer.
    friend class Shop;
    friend class ShopClient;
    // The answer's body arrived; reports its outcome.
    void deliver(const QByteArray &body);
    // The request failed before an answer could be read.
    void fail(HttpFailure failure, const QString &error);
    // The request that carries the call; cancelled with it.
    void carry(HttpRequest *request);
    // Marks the call ended before its outcome is reported.
    void end();

    QString mPath;
    QPointer<HttpRequest> mRequest;
    bool mEnded = false;
};

// /Index/Index.
class CatalogueCall : public ShopCall
{
    Q_OBJECT
public:
    CatalogueCall(QObject *parent = nullptr);
signals:
    // Empty when the data is not an object.
    void catalogueArrived(const std::optional<ShopApi::Catalogue> &catalogue);

protected:
    void answer(const QJsonValue &data) override;
};

// /Index/lockOrder. Its 200 says the number already holds a paid order of
// the edition; code 10 says to pay for it.
class LockOrderCall : public ShopCall
{
    Q_OBJECT
public:
    LockOrderCall(QObject *parent = nullptr);
signals:
    void alreadyPaid();

protected:
    void answer(const QJsonValue &data) override;
};

// /Wxpay/wxPay and /Zfbpay/zfbPay: an order with the code to pay it by.
class PaymentCall : public ShopCall
{
    Q_OBJECT
public:
    PaymentCall(ShopApi::PriceType method, QObject *parent = nullptr);
    ShopApi::PriceType method() const { return mMethod; }
signals:
    // Empty when the data is not an object.
    void paymentArrived(const std::optional<ShopApi::Payment> &payment);

protected:
    void answer(const QJsonValue &data) override;

private:
    ShopApi::PriceType mMethod;
};

// /Index/isPay.
class PaymentStateCall : public ShopCall
{
    Q_OBJECT
public:
    PaymentStateCall(QObject *parent = nullptr);
signals:
    void stateArrived(bool paid);

protected:
    void answer(const QJsonValue &data) override;
};

// /Index/orderList.
class OrderListCall : public ShopCall
{
    Q_OBJECT
public:
    OrderListCall(QObject *parent = nullptr);
signals:
    void rowsArrived(const QList<ShopApi::OrderRow> &rows);

protected:
    void answer(const QJsonValue &data) override;
};

// What the purchase asks of a shop. ShopClient asks the real one over HTTP;
// the tests put a scripted one in its place. Each function sends one request
// and returns its call, which reports the outcome to whoever connects to it
// and is owned by the shop until it ends.
class Shop : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    CatalogueCall *requestCatalogue();
    // goods_id is ShopApi::kDefaultGoodsId when no edition matched.
    LockOrderCall *lockOrder(
        const std::optional<ShopApi::Edition> &edition, const QString &mobile, bool coupon);
    // goods_id is left out when no edition matched.
    PaymentCall *requestWxPay(
        const std::optional<ShopApi::Edition> &edition, const QString &mobile, bool coupon);
    PaymentCall *requestZfbPay(const QString &orderSn, bool coupon);
    ShopCall *checkPriceType(const QString &orderSn, ShopApi::PriceType method);
    PaymentStateCall *askIsPaid(const QString &orderSn);
    OrderListCall *requestOrderList(const QString &mobile);
    ShopCall *deleteOrder(const QString &orderSn);

    // Has a connection to the shop opened now, when none is, so that the
    // buyer's next request finds it ready.
    virtual void keepConnectionWarm() = 0;

    // The calls sent and not ended yet (answered, failed or cancelled): the
    // one list of what is in flight.
    QList<ShopCall *> callsInFlight() const;
    // Cancels every call in flight: none of them reports an outcome.
    void cancelAll();

signals:
    // A call went out; observers (diagnostics, tests) may connect to it.
    void sent(ShopCall *call);

protected:
    // Sends the call's request with this body (ShopApi's, for the call's
    // path); the call is the shop's until it ends. Its outcome must not be
    // reported before send() has returned.
    virtual void send(ShopCall *call, const QByteArray &body) = 0;

    // Report a call's outcome: the body the shop answered with, or a failure
    // before an answer could be read. Nothing happens for a call that has
    // ended.
    static void deliver(ShopCall *call, const QByteArray &body) { call->deliver(body); }
    static void fail(ShopCall *call, HttpFailure failure, const QString &error)
    {
        call->fail(failure, error);
    }

private:
    template<typename Call> Call *place(Call *call, const QByteArray &body);

    QList<QPointer<ShopCall>> mCalls;
};
