// SPDX-License-Identifier: MIT
#include "fixed_clock.h"
#include "line_timers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimerEvent>

using namespace Qt::Literals::StringLiterals;

using Operation = void (LineTimers::*)(int);
Q_DECLARE_METATYPE(Operation)

namespace {

QString name(LineState state)
{
    switch (state) {
    case LineState::Idle:
        return u"idle"_s;
    case LineState::Running:
        return u"running"_s;
    case LineState::Paused:
        return u"paused"_s;
    }
    return {};
}

/// Four lines on a clock the test moves by hand, with every signal written
/// down in the order it came.
struct Lines
{
    ManualMonotonic clock;
    LineTimers lines{clock.source()};
    QStringList signals;

    Lines()
    {
        QObject::connect(&lines, &LineTimers::callEnded, &lines, [this](int line, qint64 seconds) {
            signals << u"ended %1 %2"_s.arg(line).arg(seconds);
        });
        QObject::connect(&lines, &LineTimers::stateChanged, &lines, [this](int line, LineState state) {
            signals << u"state %1 %2"_s.arg(line).arg(name(state));
        });
        QObject::connect(&lines, &LineTimers::lineChanged, &lines,
                         [this](int line, LineState state, qint64 seconds) {
                             signals << u"shows %1 %2 %3"_s.arg(line).arg(name(state)).arg(seconds);
                         });
    }

    /// The line's tick fires now, as its timer would.
    void tick(int line)
    {
        auto &timer = const_cast<QTimer &>(lines.tick(line));
        QVERIFY(timer.isActive());
        QTimerEvent event(timer.timerId());
        QCoreApplication::sendEvent(&timer, &event);
    }

    /// Brings @p line into @p state, its call having run @p ms.
    void bring(int line, LineState state, qint64 ms)
    {
        if (state == LineState::Idle)
            return;
        lines.toggle(line);
        clock.advanceMs(ms);
        if (state == LineState::Paused)
            lines.pause(line);
    }

    int running() const
    {
        int count = 0;
        for (int i = 0; i < LineTimers::LineCount; ++i) {
            const bool isRunning = lines.state(i) == LineState::Running;
            if (isRunning != lines.tick(i).isActive())
                return -1; // a tick out of step with its line
            count += isRunning ? 1 : 0;
        }
        return count;
    }
};

} // namespace

class LineTimersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startState()
    {
        Lines desk;
        for (int i = 0; i < LineTimers::LineCount; ++i) {
            QCOMPARE(desk.lines.state(i), LineState::Idle);
            QCOMPARE(desk.lines.elapsedSeconds(i), 0);
            QVERIFY(!desk.lines.tick(i).isActive());
            QCOMPARE(desk.lines.tick(i).interval(), 1000);
            QCOMPARE(desk.lines.tick(i).timerType(), Qt::PreciseTimer);
        }
    }

    // One line through every operation from every state; its call ran 5.4 s.
    void stateTable_data()
    {
        QTest::addColumn<LineState>("from");
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<LineState>("to");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QStringList>("signals");

        const Operation toggle = &LineTimers::toggle;
        const Operation pause = &LineTimers::pause;
        const QStringList none;
        QTest::newRow("idle toggle starts") << LineState::Idle << toggle << LineState::Running << qint64(0)
                                            << QStringList{u"state 1 running"_s, u"shows 1 running 0"_s};
        QTest::newRow("idle pause") << LineState::Idle << pause << LineState::Idle << qint64(0) << none;
        QTest::newRow("running toggle stops")
            << LineState::Running << toggle << LineState::Idle << qint64(0)
            << QStringList{u"state 1 idle"_s, u"shows 1 idle 0"_s, u"ended 1 5"_s};
        QTest::newRow("running pause") << LineState::Running << pause << LineState::Paused << qint64(5)
                                       << QStringList{u"state 1 paused"_s, u"shows 1 paused 5"_s};
        QTest::newRow("paused toggle resumes")
            << LineState::Paused << toggle << LineState::Running << qint64(5)
            << QStringList{u"state 1 running"_s, u"shows 1 running 5"_s};
        QTest::newRow("paused pause") << LineState::Paused << pause << LineState::Paused << qint64(5) << none;
    }

    void stateTable()
    {
        QFETCH(LineState, from);
        QFETCH(Operation, operation);
        QFETCH(LineState, to);
        QFETCH(qint64, seconds);
        QFETCH(QStringList, signals);
        Lines desk;
        desk.bring(1, from, 5400);
        desk.signals.clear();

        (desk.lines.*operation)(1);
        QCOMPARE(desk.lines.state(1), to);
        QCOMPARE(desk.lines.elapsedSeconds(1), seconds);
        QCOMPARE(desk.lines.tick(1).isActive(), to == LineState::Running);
        QCOMPARE(desk.signals, signals);
    }

    void pauseAllPausesOnlyRunningLines()
    {
        Lines desk;
        desk.bring(3, LineState::Paused, 2000);
        desk.bring(0, LineState::Running, 1000);
        desk.signals.clear();
        desk.lines.pauseAll();
        QCOMPARE(desk.signals, (QStringList{u"state 0 paused"_s, u"shows 0 paused 1"_s}));
        desk.signals.clear();
        desk.lines.pauseAll();
        QCOMPARE(desk.signals, QStringList());
        QCOMPARE(desk.running(), 0);
    }

    void startingALinePausesTheRunningOne()
    {
        Lines desk;
        desk.bring(0, LineState::Running, 130'200);
        desk.signals.clear();

        desk.lines.toggle(1);
        QCOMPARE(desk.signals, (QStringList{u"state 0 paused"_s, u"shows 0 paused 130"_s,
                                            u"state 1 running"_s, u"shows 1 running 0"_s}));
        QCOMPARE(desk.running(), 1);

        // Resuming line 1 pauses line 2 and counts on from 2:10.
        desk.clock.advanceMs(4000);
        desk.lines.toggle(0);
        QCOMPARE(desk.lines.state(1), LineState::Paused);
        QCOMPARE(desk.lines.elapsedSeconds(1), 4);
        desk.clock.advanceMs(1000);
        QCOMPARE(desk.lines.elapsedSeconds(0), 131);

        // Stopping line 1 leaves paused line 2 paused.
        desk.signals.clear();
        desk.lines.toggle(0);
        QCOMPARE(desk.signals, (QStringList{u"state 0 idle"_s, u"shows 0 idle 0"_s, u"ended 0 131"_s}));
        QCOMPARE(desk.lines.state(1), LineState::Paused);
        QCOMPARE(desk.running(), 0);
    }

    // The key press is handled before the tick that was due, or the event loop
    // was held and the ticks in between were dropped: the stop or the pause
    // still takes every whole second the line ran.
    void heldEventLoopLosesNoSeconds_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<qint64>("heldMs");
        QTest::addColumn<QString>("last");
        QTest::newRow("stop after 3.5 s without a tick")
            << Operation(&LineTimers::toggle) << qint64(3500) << u"ended 2 3"_s;
        QTest::newRow("pause after 3.5 s without a tick")
            << Operation(&LineTimers::pause) << qint64(3500) << u"shows 2 paused 3"_s;
        QTest::newRow("stop after 75:30 without a tick")
            << Operation(&LineTimers::toggle) << qint64(4'530'000) << u"ended 2 4530"_s;
        QTest::newRow("stop before the first second")
            << Operation(&LineTimers::toggle) << qint64(999) << u"ended 2 0"_s;
    }

    void heldEventLoopLosesNoSeconds()
    {
        QFETCH(Operation, operation);
        QFETCH(qint64, heldMs);
        QFETCH(QString, last);
        Lines desk;
        desk.lines.toggle(2);
        desk.clock.advanceMs(heldMs);
        (desk.lines.*operation)(2);
        QCOMPARE(desk.signals.last(), last);
    }

    // The tick only refreshes what is shown, once per whole second reached.
    void tickRefreshesTheShownSeconds()
    {
        Lines desk;
        desk.lines.toggle(0);
        desk.signals.clear();
        desk.clock.advanceMs(999);
        desk.tick(0);
        QCOMPARE(desk.signals, QStringList());
        desk.clock.advanceMs(1);
        desk.tick(0);
        QCOMPARE(desk.signals, QStringList{u"shows 0 running 1"_s});
        // A late tick shows every second reached since.
        desk.clock.advanceMs(2500);
        desk.tick(0);
        QCOMPARE(desk.signals, (QStringList{u"shows 0 running 1"_s, u"shows 0 running 3"_s}));
        QCOMPARE(desk.lines.elapsedSeconds(0), 3);
    }

    // Each running span counts its whole seconds only: a resume starts a
    // fresh second, so the part-second a span ends in is never counted, and
    // neither is the time the line stood paused.
    void pausedTimeNeverCounts_data()
    {
        QTest::addColumn<QList<qint64>>("spansMs");
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("1.7 s, pause, 1.5 s") << QList<qint64>{1700, 1500} << true << qint64(2);
        QTest::newRow("0.9 s, pause, 0.9 s") << QList<qint64>{900, 900} << true << qint64(0);
        QTest::newRow("0.7 s, pause, a 3.5 s stall") << QList<qint64>{700, 3500} << false << qint64(3);
    }

    void pausedTimeNeverCounts()
    {
        QFETCH(QList<qint64>, spansMs);
        QFETCH(bool, ticked);
        QFETCH(qint64, seconds);
        Lines desk;
        qint64 counted = 0;
        for (const qint64 span : spansMs) {
            desk.lines.toggle(0); // start or resume
            // The ticks of the span, or none while the event loop is held.
            for (qint64 ms = span; ticked && ms >= 1000; ms -= 1000) {
                desk.clock.advanceMs(1000);
                desk.tick(0);
            }
            desk.clock.advanceMs(ticked ? span % 1000 : span);
            desk.lines.pause(0);
            counted += span / 1000;
            QCOMPARE(desk.lines.elapsedSeconds(0), counted);
            desk.clock.advanceMs(60'000);
            QCOMPARE(desk.lines.elapsedSeconds(0), counted);
        }
        desk.signals.clear();
        desk.lines.toggle(0); // resume
        desk.lines.toggle(0); // and stop at once
        QCOMPARE(desk.signals.last(), u"ended 0 %1"_s.arg(seconds));
    }

    void otherLineNumbersAreIgnored()
    {
        Lines desk;
        for (int line : {-1, 4, 100}) {
            desk.lines.toggle(line);
            desk.lines.pause(line);
            QCOMPARE(desk.lines.state(line), LineState::Idle);
            QCOMPARE(desk.lines.elapsedSeconds(line), 0);
        }
        QCOMPARE(desk.signals, QStringList());
        QCOMPARE(desk.running(), 0);
    }

    // Real timers on the real monotonic clock.
    void realTimers()
    {
        LineTimers lines;
        QSignalSpy ended(&lines, &LineTimers::callEnded);
        // The line runs no longer than since before the start, and no shorter
        // than since after it.
        QElapsedTimer real;
        real.start();
        lines.toggle(0);
        QElapsedTimer afterStart;
        afterStart.start();
        // What the first tick shows, read as it comes, so that how late it
        // comes on a busy machine does not count.
        qint64 shown = -1, atMost = 0, atLeast = 0;
        QObject::connect(&lines, &LineTimers::lineChanged, &lines, [&] {
            if (shown < 0) {
                shown = lines.elapsedSeconds(0);
                atMost = real.elapsed();
                atLeast = afterStart.elapsed();
            }
        });
        // The first tick comes once a full second has passed, and shows the
        // seconds run: never ahead of the clock, never a whole second behind.
        QTRY_VERIFY_WITH_TIMEOUT(shown >= 0, 20000);
        QVERIFY2(atMost >= 1000, qPrintable(u"a tick after %1 ms"_s.arg(atMost)));
        QVERIFY2(shown >= 1 && shown * 1000 <= atMost && atLeast < shown * 1000 + 1000,
                 qPrintable(u"%1 s shown after %2 to %3 ms"_s.arg(shown).arg(atLeast).arg(atMost)));

        // The user-interface thread is held and the stop is handled before
        // the ticks that were due: the call keeps its seconds.
        QThread::msleep(2500);
        lines.toggle(0);
        QCOMPARE(ended.size(), 1);
        const qint64 seconds = ended.first().at(1).toLongLong();
        QVERIFY2(seconds >= 3, qPrintable(u"%1 s after 3.5 s"_s.arg(seconds)));
        QVERIFY2(seconds * 1000 <= real.elapsed(), "a second was counted that the line did not run");
    }
};

QTEST_GUILESS_MAIN(LineTimersTest)
#include "line_timers_test.moc"
