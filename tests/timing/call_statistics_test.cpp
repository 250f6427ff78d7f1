// SPDX-License-Identifier: MIT
#include "call_statistics.h"
#include "fixed_clock.h"

#include <QSignalSpy>
#include <QTest>

#include <limits>

namespace {
// Ends one call per duration, in list order, so the list's last entry becomes the last call's
// seconds.
void endCalls(CallStatistics &statistics, const QList<qint64> &durations)
{
    for (qint64 seconds : durations)
        statistics.endCall(seconds);
}

// Builds an hour table that is zero everywhere except the slot at index, which holds count; the
// value-initialised braces make every other slot zero.
CallsPerHour onlyHour(int index, qint16 count)
{
    CallsPerHour hours{};
    hours[std::size_t(index)] = count;
    return hours;
}
} // namespace

class CallStatisticsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the durations, their total and the expected average, rounded half to even:
    // 125 over 2 calls is 62.5 and goes to the even 62, while 127 over 2 is 63.5 and goes to 64.
    void average_data()
    {
        QTest::addColumn<QList<qint64>>("durations");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("average");
        QTest::newRow("62.5 rounds down to even") << QList<qint64>{60, 65} << qint64(125) << qint64(62);
        QTest::newRow("63.5 rounds up to even") << QList<qint64>{60, 67} << qint64(127) << qint64(64);
        QTest::newRow("20.67 rounds to 21") << QList<qint64>{20, 21, 21} << qint64(62) << qint64(21);
        QTest::newRow("0.5 rounds to 0") << QList<qint64>{0, 1} << qint64(1) << qint64(0);
        QTest::newRow("stopped before the first second") << QList<qint64>{0} << qint64(0) << qint64(0);
        QTest::newRow("75 minutes 30") << QList<qint64>{75 * 60 + 30} << qint64(4530) << qint64(4530);
        // Past the 16-bit limit of 32767 seconds the average keeps counting.
        QTest::newRow("ten hours, no wrap") << QList<qint64>{36000} << qint64(36000) << qint64(36000);
        // Beyond what a double holds exactly, the half still goes to the even neighbour.
        const qint64 huge = (qint64(1) << 53) + 1;
        // Here huge is 2^53 + 1, so the total 3 * huge + 2 divided by 3 calls is huge with a
        // remainder of 2, which is more than half a call, and the expected average is huge + 1.
        QTest::newRow("a total past 2^53") << QList<qint64>{huge, huge + 2, huge} << 3 * huge + 2 << huge + 1;
    }

    void average()
    {
        QFETCH(QList<qint64>, durations);
        QFETCH(qint64, total);
        QFETCH(qint64, average);
        CallStatistics statistics;
        endCalls(statistics, durations);
        // The last call's seconds are read from durations.last(), so every row needs at least one
        // duration.
        QCOMPARE(statistics.callCount(), qint64(durations.size()));
        QCOMPARE(statistics.totalSeconds(), total);
        QCOMPARE(statistics.averageSeconds(), average);
        QCOMPARE(statistics.lastCallSeconds(), durations.last());
    }

    // Hours 8 to 17 map to slots 0 to 9 and both 18 and 19 to slot 10, so 12:30 lands in slot 4;
    // calls ending before 8:00 or from 20:00 are counted but belong to no slot.
    void hourOfTheCall_data()
    {
        QTest::addColumn<QTime>("endedAt");
        QTest::addColumn<int>("index"); // -1: no hour counter
        QTest::newRow("7:59") << QTime(7, 59) << -1;
        QTest::newRow("8:00") << QTime(8, 0) << 0;
        QTest::newRow("12:30") << QTime(12, 30) << 4;
        QTest::newRow("17:59") << QTime(17, 59) << 9;
        QTest::newRow("18:30") << QTime(18, 30) << 10;
        QTest::newRow("19:59") << QTime(19, 59) << 10;
        QTest::newRow("20:00") << QTime(20, 0) << -1;
        QTest::newRow("0:00") << QTime(0, 0) << -1;
    }

    void hourOfTheCall()
    {
        QFETCH(QTime, endedAt);
        QFETCH(int, index);
        FixedClock clock(endedAt);
        CallStatistics statistics(clock.source());
        statistics.endCall(30);
        QCOMPARE(statistics.callCount(), qint64(1));
        // An index of -1 expects an all-zero table; any other index expects exactly this one call
        // in that slot.
        QCOMPARE(statistics.callsPerHour(), index < 0 ? CallsPerHour{} : onlyHour(index, 1));
    }

    void undoTakesBackTheLastCall()
    {
        FixedClock clock(QTime(11, 15));
        CallStatistics statistics(clock.source());
        // Nothing is offered before the first call; both calls end at 11:15, which falls in slot
        // 3.
        QVERIFY(!statistics.canUndo());
        endCalls(statistics, {60, 65});
        QVERIFY(statistics.canUndo());
        // Undo takes back the 65 s call: count, total and slot 3 drop by it, the last call reads 0
        // rather than the earlier 60, and the average of the one remaining call is 60.
        statistics.undoLast();
        QCOMPARE(statistics.callCount(), qint64(1));
        QCOMPARE(statistics.totalSeconds(), qint64(60));
        QCOMPARE(statistics.lastCallSeconds(), qint64(0));
        QCOMPARE(statistics.averageSeconds(), qint64(60));
        QCOMPARE(statistics.callsPerHour(), onlyHour(3, 1));
        // Only one call can be taken back, so the offer is gone after the undo.
        QVERIFY(!statistics.canUndo());
    }

    // With nothing left to take back, Undo changes no figure at all.
    void undoWithNothingToTakeBack_data()
    {
        QTest::addColumn<QList<qint64>>("durations");
        QTest::addColumn<int>("undosBefore");
        QTest::newRow("no call since start") << QList<qint64>{} << 0;
        // After five calls and one undo nothing more can be taken back, since only the most recent
        // call is undoable.
        QTest::newRow("last call already undone") << QList<qint64>{10, 20, 30, 40, 50} << 1;
    }

    void undoWithNothingToTakeBack()
    {
        QFETCH(QList<qint64>, durations);
        QFETCH(int, undosBefore);
        CallStatistics statistics;
        endCalls(statistics, durations);
        for (int i = 0; i < undosBefore; ++i)
            statistics.undoLast();
        const qint64 count = statistics.callCount();
        const qint64 total = statistics.totalSeconds();
        const qint64 average = statistics.averageSeconds();
        const CallsPerHour hours = statistics.callsPerHour();

        // An offer with nothing behind it still makes canUndo true; the undo that follows must
        // leave every figure as recorded above and withdraw the offer.
        statistics.offerUndo(); // a start offers it
        QVERIFY(statistics.canUndo());
        statistics.undoLast();
        QCOMPARE(statistics.callCount(), count);
        QCOMPARE(statistics.totalSeconds(), total);
        QCOMPARE(statistics.averageSeconds(), average);
        QCOMPARE(statistics.callsPerHour(), hours);
        QVERIFY(!statistics.canUndo());
    }

    // The call leaves the hour it was counted in, whatever the hour of the undo.
    void undoUsesTheHourOfTheCall_data()
    {
        QTest::addColumn<QTime>("endedAt");
        QTest::addColumn<QTime>("undoneAt");
        QTest::newRow("9:59:50 undone at 10:00:10") << QTime(9, 59, 50) << QTime(10, 0, 10);
        QTest::newRow("20:30, no hour, undone at 10:00") << QTime(20, 30) << QTime(10, 0);
        QTest::newRow("18:10 undone at 21:00") << QTime(18, 10) << QTime(21, 0);
    }

    void undoUsesTheHourOfTheCall()
    {
        QFETCH(QTime, endedAt);
        QFETCH(QTime, undoneAt);
        FixedClock clock(QTime(10, 30));
        CallStatistics statistics(clock.source());
        statistics.endCall(40); // counted at 10:30, in index 2
        // The expected table keeps only the 10:30 call, so the undo must leave the slot the call
        // ended in rather than the slot of the undo time, and leave every slot alone when the call
        // ended outside the counted hours, as at 20:30.
        clock.set(endedAt);
        statistics.endCall(50);
        clock.set(undoneAt);
        statistics.undoLast();
        QCOMPARE(statistics.callCount(), qint64(1));
        QCOMPARE(statistics.totalSeconds(), qint64(40));
        QCOMPARE(statistics.callsPerHour(), onlyHour(2, 1));
    }

    void hourCounterHoldsAtItsTop()
    {
        constexpr qint16 top = std::numeric_limits<qint16>::max();
        FixedClock clock(QTime(10, 0));
        CallStatistics held(clock.source());
        // All top + 2 calls end at 10:00 in slot 2, whose 16-bit counter stops at 32767 while the
        // 64-bit call count goes on to 32769.
        for (int i = 0; i < top + 2; ++i)
            held.endCall(1);
        QCOMPARE(held.callsPerHour(), onlyHour(2, top));
        QCOMPARE(held.callCount(), qint64(top) + 2);
        // The call the counter could not hold is not taken out of it either.
        held.undoLast();
        QCOMPARE(held.callsPerHour(), onlyHour(2, top));
        QCOMPARE(held.callCount(), qint64(top) + 1);
    }

    // One signal per change, none when nothing changed.
    void everyChangeIsSignalledOnce()
    {
        CallStatistics statistics;
        // The spy counts every emission of changed, so each comparison checks how many changes the
        // steps so far produced.
        QSignalSpy changed(&statistics, &CallStatistics::changed);
        statistics.endCall(10);
        QCOMPARE(changed.size(), 1);
        statistics.offerUndo(); // already offered by the call
        QCOMPARE(changed.size(), 1);
        statistics.undoLast();
        QCOMPARE(changed.size(), 2);
        statistics.undoLast(); // nothing offered, nothing to take back
        QCOMPARE(changed.size(), 2);
        // After the undo withdrew the offer, a new offer turns canUndo back on and is therefore
        // one more change.
        statistics.offerUndo();
        QCOMPARE(changed.size(), 3);
        QVERIFY(statistics.canUndo());
    }
};

// Runs the tests under a core application with no GUI, since these statistics need no window.
QTEST_GUILESS_MAIN(CallStatisticsTest)
#include "call_statistics_test.moc"
