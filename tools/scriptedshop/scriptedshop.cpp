/*
 * Records each call that arrives in send() and picks its answer: the first one queued for the
 * path, else the standing one, else none. A picked answer waits on a timer of the given clock and
 * then goes through reply(), which answerNow() uses directly. Calls are known by their index in
 * mSent, so records may only be appended, never removed or reordered.
 */
#include "scriptedshop.h"

#include <QJsonDocument>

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
    // With neither body nor failure, send() starts no timer and the call stays open until
    // answerNow() or a cancellation.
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

void ScriptedShop::send(ShopCall *call, const QByteArray &body)
{
    Sent record;
    record.path = call->path();
    // A body that is not a JSON object is recorded as an empty one.
    record.body = QJsonDocument::fromJson(body).object();
    record.call = call;
    record.at = mClock->now();
    mSent.append(record);
    // An index stays good when later calls are appended; a pointer into the list might not.
    const int index = mSent.size() - 1;

    QList<Answer> &queued = mQueued[call->path()];
    // A queued held answer is used up like the others and keeps its call open even when a standing
    // answer exists.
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
}

void ScriptedShop::reply(int index, const Answer &answer)
{
    Sent &record = mSent[index];
    // Drops an answer that comes too late: the call was cancelled, or answerNow() answered it
    // while its latency ran.
    if (!record.open())
        return;
    // Set before delivering, so that handlers already see the call as answered. The record is not
    // touched after that, since a handler that sends another call may make the list move it.
    record.answered = true;
    // The call may be gone once its outcome is handled.
    const QPointer<ShopCall> call = record.call;
    if (answer.body)
        deliver(call, *answer.body);
    else if (answer.failure)
        fail(call, *answer.failure, QStringLiteral("scripted failure"));
}

QByteArray shopEnvelope(int code, const QString &message, const QJsonValue &data)
{
    QJsonObject envelope {{"code", code}, {"message", message}};
    // The default argument is a null value, so an envelope without data has no "data" key at all.
    if (!data.isUndefined() && !data.isNull())
        envelope.insert(QStringLiteral("data"), data);
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}
