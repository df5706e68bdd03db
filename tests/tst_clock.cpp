// The clock the program runs on: Clock::system() and the timers it makes.
// The purchase's timing is checked on a virtual clock elsewhere; these check
// that the real timers behave as the virtual ones are taken to.

#include <QPointer>
#include <QTimer>
#include <QtTest>

#include "eventwait.h"
#include "net/clock.h"

class ClockTest : public QObject
{
    Q_OBJECT

private slots:
    void singleShotTimerFiresOnce();
    void timersArePrecise_data();
    void timersArePrecise();
};

// A single-shot timer fires once per start. Were it to repeat, a catalogue
// retry would be sent again at every interval, however many were already
// on their way, and each answer would add the editions to the box again.
// Counted against a repeating 0 ms timer that runs beside it, not against
// the time that passes.
void ClockTest::singleShotTimerFiresOnce()
{
    QObject owner;
    Timer *once = Clock::system()->createTimer(&owner);
    Timer *ticker = Clock::system()->createTimer(&owner);
    QVERIFY(once && ticker);
    once->setSingleShot(true);
    QSignalSpy onceFired(once, &Timer::timeout);
    QSignalSpy ticks(ticker, &Timer::timeout);
    ticker->start(0);

    for (int start = 1; start <= 2; ++start) {
        once->start(0);
        QVERIFY(once->isActive());
        QVERIFY(runEventsUntil([&] { return onceFired.count() >= start; }, 10000));
        // Many more turns of the event loop than a repeating timer needs to
        // fire again.
        const int ticksThen = ticks.count();
        QVERIFY(runEventsUntil([&] { return ticks.count() >= ticksThen + 50; }, 10000));
        QCOMPARE(onceFired.count(), start);
        QVERIFY(!once->isActive());
    }
    // A repeating one goes on.
    QVERIFY(ticker->isActive());
}

void ClockTest::timersArePrecise_data()
{
    QTest::addColumn<bool>("singleShot");
    QTest::addColumn<int>("interval");
    QTest::newRow("single shot, 10 s give-up") << true << 10000;
    QTest::newRow("repeating, 2 s poll") << false << 2000;
}

// Qt's coarse timers may fire up to 5 % late: a payment would be noticed up
// to 100 ms after the next poll was due, and a stalled poll given up 0.5 s
// late. The program's timers are precise ones.
void ClockTest::timersArePrecise()
{
    QFETCH(bool, singleShot);
    QFETCH(int, interval);

    QObject owner;
    Timer *timer = Clock::system()->createTimer(&owner);
    timer->setSingleShot(singleShot);
    const QList<QTimer *> inner = timer->findChildren<QTimer *>();
    QCOMPARE(inner.size(), 1);
    QCOMPARE(inner.first()->timerType(), Qt::PreciseTimer);
    timer->start(interval);
    QCOMPARE(inner.first()->timerType(), Qt::PreciseTimer);
    QVERIFY(inner.first()->isActive());
    QCOMPARE(inner.first()->interval(), interval);
    QCOMPARE(inner.first()->isSingleShot(), singleShot);
    timer->stop();
    QVERIFY(!inner.first()->isActive());
}

QTEST_GUILESS_MAIN(ClockTest)
#include "tst_clock.moc"
