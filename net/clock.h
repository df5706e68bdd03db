#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Time as the purchase sees it: timers and a monotonic reading. The program
// runs on Qt's own timers (Clock::system()); the tests hand in a clock they
// move themselves, so that a 10 s give-up or a 30 s back-off is checked to
// the millisecond without waiting for it.
class Timer : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    void setInterval(int milliseconds) { mInterval = milliseconds; }
    int interval() const { return mInterval; }
    void setSingleShot(bool singleShot) { mSingleShot = singleShot; }
    bool isSingleShot() const { return mSingleShot; }

    // Starts (or starts again) with the interval set.
    virtual void start() = 0;
    void start(int milliseconds)
    {
        setInterval(milliseconds);
        start();
    }
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

signals:
    void timeout();

private:
    int mInterval = 0;
    bool mSingleShot = false;
};

class Clock
{
public:
    virtual ~Clock() = default;

    // A new timer, stopped, owned by `parent`.
    virtual Timer *createTimer(QObject *parent) = 0;
    // Milliseconds since an arbitrary start; never goes back.
    virtual qint64 now() const = 0;

    // Qt's timers and the system's monotonic clock; lives as long as the
    // program.
    static Clock *system();
};
