#include "scriptedshop.h"

#include <QJsonDocument>

using namespace ShopApi;

ScriptedShop::Answer ScriptedShop::Answer::of(const QByteArray &body, int latencyMs)
{
    Answer answer;
    answer.body = body;
    answer.latencyMs = latencyMs;
    return answer;
}

ScriptedShop::Answer ScriptedShop::Answer::failing(HttpFailure failure, int latencyMs)
{
    Answer answer;
    answer.failure = failure;
    answer.latencyMs = latencyMs;
    return answer;
}

ScriptedShop::Answer ScriptedShop::Answer::held()
{
    return Answer();
}

ScriptedShop::ScriptedShop(Clock *clock, QObject *parent)
    : Shop(parent)
    , mClock(clock)
{ }

void ScriptedShop::setAnswer(const QString &path, const Answer &answer)
{
    mStanding.insert(path, answer);
}

void ScriptedShop::queueAnswer(const QString &path, const Answer &answer)
{
    mQueued[path].append(answer);
}

QList<ScriptedShop::Sent> ScriptedShop::sentTo(const QString &path) const
{
    QList<Sent> calls;
    for (const Sent &record : mSent) {
        if (record.path == path)
            calls.append(record);
    }
    return calls;
}

int ScriptedShop::open(const QString &path) const
{
    int count = 0;
    for (const Sent &record : mSent)
        count += (path.isEmpty() || record.path == path) && record.open() ? 1 : 0;
    return count;
}

int ScriptedShop::cancelled(const QString &path) const
{
    int count = 0;
    for (const Sent &record : mSent)
        count += (path.isEmpty() || record.path == path) && record.cancelled() ? 1 : 0;
    return count;
}

bool ScriptedShop::answerNow(const QString &path, const Answer &answer)
{
    for (int i = 0; i < mSent.size(); ++i) {
        if (mSent.at(i).path == path && mSent.at(i).open()) {
            Answer now = answer;
            now.latencyMs = 0;
            reply(i, now);
            return true;
        }
    }
    return false;
}

template<typename Call> Call *ScriptedShop::take(Call *call, const QByteArray &body)
{
    Sent record;
    record.path = call->path();
    record.body = QJsonDocument::fromJson(body).object();
    record.call = call;
    record.at = mClock->now();
    mSent.append(record);
    const int index = mSent.size() - 1;

    QList<Answer> &queued = mQueued[call->path()];
    const Answer answer
        = queued.isEmpty() ? mStanding.value(call->path(), Answer::held()) : queued.takeFirst();
    if (answer.body || answer.failure) {
        // Never before the caller has connected to the call it is given.
        Timer *latency = mClock->createTimer(call);
        latency->setSingleShot(true);
        connect(latency, &Timer::timeout, this, [this, index, answer] {
            Answer now = answer;
            now.latencyMs = 0;
            reply(index, now);
        });
        latency->start(answer.latencyMs);
    }
    emit sent(call);
    return call;
}

void ScriptedShop::reply(int index, const Answer &answer)
{
    Sent &record = mSent[index];
    if (!record.open())
        return;
    record.answered = true;
    // The call may be gone once its outcome is handled.
    const QPointer<ShopCall> call = record.call;
    if (answer.body)
        call->deliver(*answer.body);
    else if (answer.failure)
        call->fail(*answer.failure, QStringLiteral("scripted failure"));
}

CatalogueCall *ScriptedShop::requestCatalogue()
{
    return take(new CatalogueCall(this), QByteArray());
}

LockOrderCall *ScriptedShop::lockOrder(
    const std::optional<Edition> &edition, const QString &mobile, bool coupon)
{
    return take(new LockOrderCall(this),
        lockOrderBody(edition ? edition->goodsId : kDefaultGoodsId, mobile, coupon));
}

PaymentCall *ScriptedShop::requestWxPay(
    const std::optional<Edition> &edition, const QString &mobile, bool coupon)
{
    return take(new PaymentCall(WxPayType, this),
        wxPayBody(edition ? std::optional<int>(edition->goodsId) : std::nullopt, mobile, coupon));
}

PaymentCall *ScriptedShop::requestZfbPay(const QString &orderSn, bool coupon)
{
    return take(new PaymentCall(AliPayType, this), zfbPayBody(orderSn, coupon));
}

ShopCall *ScriptedShop::checkPriceType(const QString &orderSn, PriceType method)
{
    return take(new ShopCall(Path::CheckPriceType, this), checkPriceTypeBody(orderSn, method));
}

PaymentStateCall *ScriptedShop::askIsPaid(const QString &orderSn)
{
    return take(new PaymentStateCall(this), isPayBody(orderSn));
}

OrderListCall *ScriptedShop::requestOrderList(const QString &mobile)
{
    return take(new OrderListCall(this), orderListBody(mobile));
}

ShopCall *ScriptedShop::deleteOrder(const QString &orderSn)
{
    return take(new ShopCall(Path::DeleteOrder, this), deleteOrderBody(orderSn));
}

QByteArray shopEnvelope(int code, const QString &message, const QJsonValue &data)
{
    QJsonObject envelope {{"code", code}, {"message", message}};
    if (!data.isUndefined() && !data.isNull())
        envelope.insert(QStringLiteral("data"), data);
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}
