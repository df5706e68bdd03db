#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>

#include <optional>

#include "net/clock.h"
#include "net/httpclient.h"
#include "net/shop.h"

// A shop inside the process that answers as its script says, on a clock the
// caller chooses: each endpoint has a standing answer (a body, a failure, or
// none: held), optionally preceded by answers for its next calls only, each
// after a latency. Every call is recorded with its body, as the real client
// would send it, and whether it was answered or cancelled.
class ScriptedShop : public Shop
{
    Q_OBJECT

public:
    struct Answer
    {
        std::optional<QByteArray> body; // the envelope sent
        std::optional<HttpFailure> failure; // or the failure
        int latencyMs = 0;

        static Answer of(const QByteArray &body, int latencyMs = 0);
        static Answer failing(HttpFailure failure, int latencyMs = 0);
        static Answer held();
    };

    struct Sent
    {
        QString path;
        QJsonObject body;
        QPointer<ShopCall> call;
        qint64 at = 0; // on the shop's clock
        bool answered = false;

        // Ended without an answer of the shop's: its caller cancelled it.
        bool cancelled() const { return !answered && (!call || call->hasEnded()); }
        bool open() const { return !answered && call && !call->hasEnded(); }
    };

    explicit ScriptedShop(Clock *clock, QObject *parent = nullptr);

    // How every later call to `path` is answered; held when none is set.
    void setAnswer(const QString &path, const Answer &answer);
    void setAnswer(const QString &path, const QByteArray &body, int latencyMs = 0)
    {
        setAnswer(path, Answer::of(body, latencyMs));
    }
    // How the next call to `path` is answered, before the standing answer;
    // queued in order.
    void queueAnswer(const QString &path, const Answer &answer);

    // Answers the oldest open call to `path` now; false when none is open.
    bool answerNow(const QString &path, const Answer &answer);

    const QList<Sent> &calls() const { return mSent; }
    QList<Sent> sentTo(const QString &path) const;
    int count(const QString &path) const { return sentTo(path).size(); }
    // Calls not answered nor cancelled, to `path` or to any endpoint.
    int open(const QString &path = QString()) const;
    int cancelled(const QString &path = QString()) const;
    int warmings() const { return mWarmings; }

    void keepConnectionWarm() override { ++mWarmings; }

protected:
    void send(ShopCall *call, const QByteArray &body) override;

private:
    void reply(int index, const Answer &answer);

    Clock *mClock;
    QHash<QString, Answer> mStanding;
    QHash<QString, QList<Answer>> mQueued;
    QList<Sent> mSent;
    int mWarmings = 0;
};

// An envelope as the shop writes it.
QByteArray shopEnvelope(
    int code, const QString &message = QString(), const QJsonValue &data = QJsonValue());
