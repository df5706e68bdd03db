#pragma once

#include <QList>
#include <QPointer>

#include "net/clock.h"

// A clock that moves only when told: advance() fires, in time order, every
// timer that falls due on the way, as if that much time had passed. Tests
// check a 10 s give-up or a 30 s back-off to the millisecond this way,
// without waiting for it.
class VirtualClock : public Clock
{
public:
    Timer *createTimer(QObject *parent) override;
    qint64 now() const override { return mNow; }

    // Moves the clock `milliseconds` on, firing what falls due; timers
    // started by those that fire are fired too when they fall due before the
    // end.
    void advance(qint64 milliseconds);
    // Moves on to the next timer due (at most `limit` ms on) and fires it;
    // false when none is due by then.
    bool advanceToNext(qint64 limit);
    // When the next timer is due; -1 when none runs.
    qint64 nextDue() const;

private:
    class VirtualTimer;
    qint64 mNow = 0;
    quint64 mSequence = 0;
    QList<QPointer<VirtualTimer>> mTimers;
};
