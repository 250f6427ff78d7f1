#include "call_statistics.h"
#include "fixed_clock.h"

#include <QSignalSpy>
#include <QTest>

#include <limits>

namespace {
/// Ends calls of the given durations (seconds) the way a stop does.
void endCalls(CallStatistics &statistics, const QList<int> &durations)
{
    for (int seconds : durations) {
        statistics.AddEndedCall(seconds / 60, seconds % 60);
        statistics.CalcGemDuur();
        statistics.CountCallInHour();
    }
}

int hourTotal(const CallStatistics &statistics)
{
    int total = 0;
    for (int i = 0; i < CallStatistics::HourCount; ++i)
        total += statistics.CallsPerHour(i);
    return total;
}
} // namespace

class CallStatisticsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void average_data()
    {
        QTest::addColumn<QList<int>>("durations");
        QTest::addColumn<double>("totTime");
        QTest::addColumn<qint64>("gemDuur");
        QTest::addColumn<qint64>("minutes");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("62.5 rounds down to even")
            << QList<int>{60, 65} << 125.0 << qint64(62) << qint64(1) << qint64(2);
        QTest::newRow("63.5 rounds up to even")
            << QList<int>{60, 67} << 127.0 << qint64(64) << qint64(1) << qint64(4);
        QTest::newRow("20.67 rounds to 21")
            << QList<int>{20, 21, 21} << 62.0 << qint64(21) << qint64(0) << qint64(21);
        QTest::newRow("0.5 rounds to 0") << QList<int>{0, 1} << 1.0 << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("stopped before first tick")
            << QList<int>{0} << 0.0 << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("75 minutes 30")
            << QList<int>{75 * 60 + 30} << 4530.0 << qint64(4530) << qint64(75) << qint64(30);
        // Past the old 16-bit limit of 32767 seconds the average keeps counting.
        QTest::newRow("ten hours, no wrap")
            << QList<int>{36000} << 36000.0 << qint64(36000) << qint64(600) << qint64(0);
    }

    void average()
    {
        QFETCH(QList<int>, durations);
        CallStatistics statistics;
        endCalls(statistics, durations);
        QCOMPARE(statistics.AantalCalls(), qint64(durations.size()));
        QFETCH(double, totTime);
        QFETCH(qint64, gemDuur);
        QFETCH(qint64, minutes);
        QFETCH(qint64, seconds);
        QCOMPARE(statistics.TotTime(), totTime);
        QCOMPARE(statistics.GemDuur(), gemDuur);
        QCOMPARE(statistics.averageMinutes(), minutes);
        QCOMPARE(statistics.averageSeconds(), seconds);
        QCOMPARE(statistics.lastCallMinutes(), qint64(durations.last() / 60));
        QCOMPARE(statistics.lastCallSeconds(), qint64(durations.last() % 60));
    }

    void hourOfStop_data()
    {
        QTest::addColumn<QTime>("stoppedAt");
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

    void hourOfStop()
    {
        QFETCH(QTime, stoppedAt);
        QFETCH(int, index);
        FixedClock clock(stoppedAt);
        CallStatistics statistics(clock.source());
        endCalls(statistics, {30});
        QCOMPARE(statistics.AantalCalls(), qint64(1));
        for (int i = 0; i < CallStatistics::HourCount; ++i)
            QCOMPARE(statistics.CallsPerHour(i), qint16(i == index ? 1 : 0));
    }

    void undoTakesBackTheLastCall()
    {
        FixedClock clock(QTime(11, 15));
        CallStatistics statistics(clock.source());
        QVERIFY(!statistics.UndoAvailable());
        endCalls(statistics, {60, 65});
        statistics.setUndoAvailable(true);
        statistics.cmdUndoLast_Click();
        QCOMPARE(statistics.AantalCalls(), qint64(1));
        QCOMPARE(statistics.TotTime(), 60.0);
        QCOMPARE(statistics.lastCallMinutes(), qint64(0));
        QCOMPARE(statistics.lastCallSeconds(), qint64(0));
        QCOMPARE(statistics.averageMinutes(), qint64(1));
        QCOMPARE(statistics.averageSeconds(), qint64(0));
        QCOMPARE(statistics.CallsPerHour(3), qint16(1));
        QVERIFY(!statistics.UndoAvailable());
    }

    void undoOfTheOnlyCallGoesBackToZero()
    {
        CallStatistics statistics;
        endCalls(statistics, {95});
        statistics.setUndoAvailable(true);
        statistics.cmdUndoLast_Click();
        QCOMPARE(statistics.AantalCalls(), qint64(0));
        QCOMPARE(statistics.TotTime(), 0.0);
        QCOMPARE(statistics.averageMinutes(), qint64(0));
        QCOMPARE(statistics.averageSeconds(), qint64(0));
        QCOMPARE(hourTotal(statistics), 0);
    }

    // With nothing left to take back, Undo changes no figure at all.
    void undoWithNothingToTakeBack_data()
    {
        QTest::addColumn<QList<int>>("durations");
        QTest::addColumn<int>("undosBefore");
        QTest::newRow("no call since start") << QList<int>{} << 0;
        QTest::newRow("last call already undone") << QList<int>{10, 20, 30, 40, 50} << 1;
    }

    void undoWithNothingToTakeBack()
    {
        QFETCH(QList<int>, durations);
        QFETCH(int, undosBefore);
        CallStatistics statistics;
        endCalls(statistics, durations);
        for (int i = 0; i < undosBefore; ++i) {
            statistics.setUndoAvailable(true);
            statistics.cmdUndoLast_Click();
        }
        const qint64 count = statistics.AantalCalls();
        const double total = statistics.TotTime();
        const qint64 minutes = statistics.averageMinutes();
        const qint64 seconds = statistics.averageSeconds();
        const int hours = hourTotal(statistics);

        statistics.setUndoAvailable(true);
        statistics.cmdUndoLast_Click();
        QCOMPARE(statistics.AantalCalls(), count);
        QCOMPARE(statistics.TotTime(), total);
        QCOMPARE(statistics.averageMinutes(), minutes);
        QCOMPARE(statistics.averageSeconds(), seconds);
        QCOMPARE(hourTotal(statistics), hours);
        QVERIFY(!statistics.UndoAvailable());
        for (int i = 0; i < CallStatistics::HourCount; ++i)
            QVERIFY(statistics.CallsPerHour(i) >= 0);
    }

    // The call leaves the hour it was counted in, whatever the hour of the undo.
    void undoUsesTheHourOfTheCall_data()
    {
        QTest::addColumn<QTime>("stoppedAt");
        QTest::addColumn<QTime>("undoneAt");
        QTest::newRow("9:59:50 undone at 10:00:10") << QTime(9, 59, 50) << QTime(10, 0, 10);
        QTest::newRow("20:30, no hour, undone at 10:00") << QTime(20, 30) << QTime(10, 0);
        QTest::newRow("18:10 undone at 21:00") << QTime(18, 10) << QTime(21, 0);
    }

    void undoUsesTheHourOfTheCall()
    {
        QFETCH(QTime, undoneAt);
        FixedClock clock(QTime(10, 30));
        CallStatistics statistics(clock.source());
        endCalls(statistics, {40}); // one call counted at 10:30 stays in index 2
        QFETCH(QTime, stoppedAt);
        clock.set(stoppedAt);
        endCalls(statistics, {50});
        clock.set(undoneAt);
        statistics.setUndoAvailable(true);
        statistics.cmdUndoLast_Click();
        QCOMPARE(statistics.AantalCalls(), qint64(1));
        QCOMPARE(statistics.TotTime(), 40.0);
        for (int i = 0; i < CallStatistics::HourCount; ++i)
            QCOMPARE(statistics.CallsPerHour(i), qint16(i == 2 ? 1 : 0));
    }

    void hourCounterHoldsAtItsTop()
    {
        FixedClock clock(QTime(10, 0));
        CallStatistics statistics(clock.source());
        for (int i = 0; i < std::numeric_limits<qint16>::max() + 2; ++i)
            statistics.CountCallInHour();
        QCOMPARE(statistics.CallsPerHour(2), std::numeric_limits<qint16>::max());
    }

    void everyChangeIsSignalled()
    {
        CallStatistics statistics;
        QSignalSpy spy(&statistics, &CallStatistics::changed);
        statistics.setUndoAvailable(true);
        QVERIFY(spy.count() >= 1);
        spy.clear();
        endCalls(statistics, {10});
        QVERIFY(spy.count() >= 1);
        spy.clear();
        statistics.cmdUndoLast_Click();
        QVERIFY(spy.count() >= 1);
    }
};

QTEST_GUILESS_MAIN(CallStatisticsTest)
#include "call_statistics_test.moc"
