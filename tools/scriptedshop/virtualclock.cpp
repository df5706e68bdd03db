/*
 * Simulates time for timers that merely note when they are due. The advance methods pick the
 * earliest one, move the clock to its due time and fire it, so handlers read that time from now().
 * The clock keeps weak pointers only and skips timers that have been deleted.
 */
#include "virtualclock.h"

class VirtualClock::VirtualTimer : public Timer
{
public:
    VirtualTimer(VirtualClock *clock, QObject *parent)
        : Timer(parent)
        , mClock(clock)
    { }

    void start() override
    {
        mDue = mClock->now() + interval();
        // Started anew, it goes after timers already due at the same moment.
        mSequence = ++mClock->mSequence;
        mActive = true;
    }
    void stop() override { mActive = false; }
    bool isActive() const override { return mActive; }

    qint64 due() const { return mDue; }
    quint64 sequence() const { return mSequence; }

    void fire()
    {
        // The state is settled before the signal, so a handler that stops or restarts the timer
        // has the last word.
        if (isSingleShot())
            mActive = false;
        else
            start();
        emit timeout();
    }

private:
    VirtualClock *mClock;
    qint64 mDue = 0;
    quint64 mSequence = 0;
    bool mActive = false;
};

Timer *VirtualClock::createTimer(QObject *parent)
{
    auto *timer = new VirtualTimer(this, parent);
    // Clears out entries of deleted timers, which would otherwise pile up.
    mTimers.removeAll(QPointer<VirtualTimer>());
    mTimers.append(timer);
    return timer;
}

qint64 VirtualClock::nextDue() const
{
    qint64 next = -1;
    for (const QPointer<VirtualTimer> &timer : mTimers) {
        if (timer && timer->isActive() && (next < 0 || timer->due() < next))
            next = timer->due();
    }
    return next;
}

bool VirtualClock::advanceToNext(qint64 limit)
{
    VirtualTimer *first = nullptr;
    for (const QPointer<VirtualTimer> &timer : mTimers) {
        if (!timer || !timer->isActive() || timer->due() > mNow + limit)
            continue;
        if (!first || timer->due() < first->due()
            || (timer->due() == first->due() && timer->sequence() < first->sequence()))
            first = timer;
    }
    if (!first)
        return false;
    mNow = qMax(mNow, first->due());
    first->fire();
    return true;
}

void VirtualClock::advance(qint64 milliseconds)
{
    const qint64 end = mNow + milliseconds;
    // The limit shrinks as the clock moves. With a repeating 30 ms timer just started,
    // advance(100) fires at 30, 60 and 90; the next is due at 120, so the clock then goes straight
    // to 100.
    while (advanceToNext(end - mNow)) { }
    mNow = end;
}
