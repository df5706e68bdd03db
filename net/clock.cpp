#include "net/clock.h"

namespace {

// A precise QTimer: a coarse one may fire up to 5 % late, and a payment
// would then be noticed up to 100 ms after the next poll was due. The QTimer
// is the Timer's child, so that the kind of timer the program runs on can be
// read from outside (findChild<QTimer *>()).
class QtTimer : public Timer
{
public:
    explicit QtTimer(QObject *parent)
        : Timer(parent)
        , mTimer(new QTimer(this))
    {
        mTimer->setTimerType(Qt::PreciseTimer);
        connect(mTimer, &QTimer::timeout, this, &Timer::timeout);
    }

    void start() override
    {
        mTimer->setSingleShot(isSingleShot());
        mTimer->start(interval());
    }
    void stop() override { mTimer->stop(); }
    bool isActive() const override { return mTimer->isActive(); }

private:
    QTimer *const mTimer;
};

class SystemClock : public Clock
{
public:
    SystemClock() { mStart.start(); }

    Timer *createTimer(QObject *parent) override { return new QtTimer(parent); }
    qint64 now() const override { return mStart.elapsed(); }

private:
    QElapsedTimer mStart;
};

} // namespace

Clock *Clock::system()
{
    static SystemClock clock;
    return &clock;
}
