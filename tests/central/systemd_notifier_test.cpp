// SPDX-License-Identifier: MIT
#include "notify_socket.h"
#include "systemd_notifier.h"

#include <QTest>
#include <QThread>

#include <unistd.h>

using namespace central_test;
using namespace std::chrono_literals;

namespace {
// A null array unsets the variable instead of setting it empty, so the rows can tell an absent
// WATCHDOG_USEC or WATCHDOG_PID apart from a given one.
void setWatchdog(const QByteArray &interval, const QByteArray &pid)
{
    interval.isNull() ? qunsetenv("WATCHDOG_USEC") : qputenv("WATCHDOG_USEC", interval);
    pid.isNull() ? qunsetenv("WATCHDOG_PID") : qputenv("WATCHDOG_PID", pid);
}
} // namespace

class SystemdNotifierTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after each test function and clears both variables, so no watchdog setting carries into
    // the next test or row.
    void cleanup() { setWatchdog({}, {}); }

    // The rows expect the period to be half of WATCHDOG_USEC, in milliseconds: 200000 µs gives 100
    // ms and 30000000 µs gives 15000 ms. A period of 0 means no watchdog is taken.
    void takesTheWatchdogMeantForThisProcess_data()
    {
        QTest::addColumn<QByteArray>("interval");
        QTest::addColumn<QByteArray>("pid");
        QTest::addColumn<qint64>("periodMs");
        const QByteArray self = QByteArray::number(::getpid());
        QTest::newRow("this process") << QByteArray("200000") << self << qint64(100);
        QTest::newRow("no process named") << QByteArray("30000000") << QByteArray() << qint64(15000);
        // A pid one above this process's names some other process, so the watchdog is not taken
        // even though the interval is valid.
        QTest::newRow("another process")
            << QByteArray("200000") << QByteArray::number(::getpid() + 1) << qint64(0);
        QTest::newRow("no watchdog") << QByteArray() << QByteArray() << qint64(0);
        // An interval that is not a number is not taken, even when the pid is this process's.
        QTest::newRow("malformed") << QByteArray("soon") << self << qint64(0);
    }

    void takesTheWatchdogMeantForThisProcess()
    {
        QFETCH(QByteArray, interval);
        QFETCH(QByteArray, pid);
        QFETCH(qint64, periodMs);
        setWatchdog(interval, pid);
        // Each row builds a fresh notifier, so it reads the environment exactly as set on the line
        // above.
        QCOMPARE(SystemdNotifier().watchdogPeriod().count(), periodMs);
    }

    void saysReadyThenPingsFromTheEventLoopUntilStopping()
    {
        NotifySocket systemd;
        QVERIFY(systemd.isBound());
        setWatchdog("200000", QByteArray::number(::getpid()));
        SystemdNotifier notifier;
        const auto period = notifier.watchdogPeriod();
        QCOMPARE(period, 100ms);

        notifier.notifyReady();
        QList<QByteArray> messages = systemd.received();
        QVERIFY(!messages.isEmpty());
        QCOMPARE(messages.first(), QByteArray("READY=1"));
        // Every batch received is added to messages, and the wait retries until three pings have
        // arrived, allowing up to 30 s.
        QTRY_VERIFY_WITH_TIMEOUT((messages += systemd.received()).count("WATCHDOG=1") >= 3, 30000);
        // Across all the pings, READY=1 still arrived only once.
        QCOMPARE(messages.count("READY=1"), 1);

        // A loop that does not turn sends nothing, so systemd sees a frozen program as one.
        QThread::msleep(ulong(period.count()) * 4);
        QCOMPARE(systemd.received(), QList<QByteArray>());
        messages.clear();
        // Once the event loop turns again, the pings resume.
        QTRY_VERIFY_WITH_TIMEOUT((messages += systemd.received()).contains("WATCHDOG=1"), 30000);

        notifier.notifyStopping();
        // STOPPING=1 has to be the last message. The qWait below keeps the loop turning for four
        // periods, so silence there means the pings have stopped. This differs from the msleep
        // check above.
        QVERIFY(systemd.received().endsWith("STOPPING=1"));
        QTest::qWait(int(period.count()) * 4);
        QCOMPARE(systemd.received(), QList<QByteArray>());
    }

    // With no watchdog variables set, only READY=1 goes out, and 300 ms of a turning loop bring
    // nothing more.
    void onlySaysReadyWithoutAWatchdog()
    {
        NotifySocket systemd;
        QVERIFY(systemd.isBound());
        SystemdNotifier notifier;
        notifier.notifyReady();
        QCOMPARE(systemd.received(), QList<QByteArray>{"READY=1"});
        QTest::qWait(300);
        QCOMPARE(systemd.received(), QList<QByteArray>());
    }
};

QTEST_GUILESS_MAIN(SystemdNotifierTest)
#include "systemd_notifier_test.moc"
