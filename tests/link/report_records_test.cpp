/*
 * Drives ReportRecords and checks the exact bytes a LoopbackPeer collects from it. One table
 * replays scripted clicks, ticks and undos through LineTimers and CallStatistics, which hand
 * events to the report as their listener. Another calls SendCallSummary directly, first on a
 * RecordingSocket to count writes and lengths, then over a real loopback SocketControl. The last
 * cases check that records on an unconnected link go nowhere without a warning, and that a stop's
 * records leave during the call itself.
 */
#include "call_statistics.h"
#include "fixed_clock.h"
#include "line_timers.h"
#include "loopback_peer.h"
#include "picture_reader.h"
#include "recording_socket.h"
#include "report_records.h"
#include "socket_control.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class ReportRecordsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void recordsFromTheLineTimers_data();
    void recordsFromTheLineTimers();
    void callSummaryRecords_data();
    void callSummaryRecords();
    void lineStatusRecordIsOneWriteOfTen();
    void recordsWithoutALinkAreLostQuietly();
    void aStopLeavesAtOnce();
};

void ReportRecordsTest::init()
{
    // Any warning at all fails the running test, so records lost on a dead link must also pass
    // without console output.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

void ReportRecordsTest::recordsFromTheLineTimers_data()
{
    // Actions: "ini N" Start/Stop of line index N, "pause N", "pauseall" (keypad 0),
    // "undo", "tick N S" S seconds on line index N, "initials T" the agent's initials become T.
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QByteArray>("records");

    // Line status records read li0, then 1 for a start or 0 for a stop, then the line index, then
    // 00:00; index 3 starting gives li01300:00.
    QTest::newRow("line 1 starts") << QStringList{QStringLiteral("ini 0")} << QByteArray("li01000:00");
    QTest::newRow("line 4 starts") << QStringList{QStringLiteral("ini 3")} << QByteArray("li01300:00");
    QTest::newRow("line 2 paused and resumed")
        << QStringList{QStringLiteral("ini 1"), QStringLiteral("pause 1"), QStringLiteral("ini 1")}
        << QByteArray("li01100:00"
                      "li01100:00");
    // 65 one-second ticks become 1 minute 5 seconds. The summary AB00101:05 carries the initials,
    // a three-digit call count of 001 and the time, and it goes out before the stop's li00200:00.
    QTest::newRow("call on line 3 ends after 1 minute 5 seconds")
        << QStringList{QStringLiteral("ini 2"), QStringLiteral("tick 2 65"), QStringLiteral("ini 2")}
        << QByteArray("li01200:00"
                      "AB00101:05"
                      "li00200:00");
    QTest::newRow("line 2 starts while line 1 runs")
        << QStringList{QStringLiteral("ini 0"), QStringLiteral("ini 1")}
        << QByteArray("li01000:00"
                      "li01100:00");
    // Only the start, the resume and the stop produce records here. The pause, PauseAll and undo
    // leave the stream untouched, and a resume repeats the start record li01100:00.
    QTest::newRow("pause, keypad 0 and undo write nothing")
        << QStringList{QStringLiteral("ini 0"),    QStringLiteral("tick 0 3"), QStringLiteral("ini 0"),
                       QStringLiteral("ini 1"),    QStringLiteral("pause 1"),  QStringLiteral("ini 1"),
                       QStringLiteral("pauseall"), QStringLiteral("undo")}
        << QByteArray("li01000:00"
                      "AB00100:03"
                      "li00000:00"
                      "li01100:00"
                      "li01100:00");
    QTest::newRow("summary after an undo")
        << QStringList{QStringLiteral("ini 0"), QStringLiteral("tick 0 10"), QStringLiteral("ini 0"),
                       QStringLiteral("ini 1"), QStringLiteral("undo"),      QStringLiteral("tick 1 20"),
                       QStringLiteral("ini 1")}
        << QByteArray("li01000:00"
                      "AB00100:10"
                      "li00000:00"
                      "li01100:00"
                      "AB00100:20"
                      "li00100:00");
    QTest::newRow("initials read at each call")
        << QStringList{QStringLiteral("ini 0"), QStringLiteral("ini 0"), QStringLiteral("initials xyz"),
                       QStringLiteral("ini 0"), QStringLiteral("ini 0")}
        << QByteArray("li01000:00"
                      "AB00100:00"
                      "li00000:00"
                      "li01000:00"
                      "xyz00200:00"
                      "li00000:00");
}

void ReportRecordsTest::recordsFromTheLineTimers()
{
    QFETCH(QStringList, actions);
    QFETCH(QByteArray, records);

    // PictureReader gets an empty temporary directory and both clocks are test sources, so only
    // the scripted ticks move time.
    QTemporaryDir pictures;
    PictureReader reader(pictures.path());
    FixedClock clock;
    ManualMonotonic monotonic;
    CallStatistics statistics(clock.source());
    LineTimers timers(statistics, reader, monotonic.source());
    LoopbackPeer peer;
    SocketControl socket;
    QVERIFY(connectTo(socket, peer));
    QString initials = QStringLiteral("AB");
    // The initials are captured by reference, so an initials action changes what later summaries
    // carry.
    ReportRecords report(socket, [&initials] { return initials; });
    timers.setReportListener(&report);

    // All in one go, without the event loop: no real tick can slip in.
    for (const QString &action : actions) {
        const QStringList words = action.split(QLatin1Char(' '));
        const QString verb = words.at(0);
        const auto line = static_cast<qint16>(words.value(1).toInt());
        if (verb == QLatin1String("ini")) {
            timers.cmdIni_Click(line);
        } else if (verb == QLatin1String("pause")) {
            timers.cmdPause_Click(line);
        } else if (verb == QLatin1String("pauseall")) {
            timers.PauseAll();
        } else if (verb == QLatin1String("undo")) {
            statistics.cmdUndoLast_Click();
        } else if (verb == QLatin1String("tick")) {
            // Each second advances the monotonic source by 1000 ms before the tick, so N ticks on
            // a running line add N seconds to the call.
            for (int s = 0; s < words.at(2).toInt(); ++s) {
                monotonic.advanceMs(1000);
                timers.tmrTime_Timer(line);
            }
        } else if (verb == QLatin1String("initials")) {
            initials = words.at(1);
        } else {
            QFAIL(qPrintable(action));
        }
    }

    // Waiting for the expected size, then 50 ms more, lets any surplus record arrive so the exact
    // comparison catches it.
    QVERIFY(peer.waitForBytes(records.size()));
    QTest::qWait(50);
    QCOMPARE(peer.received(), records);
}

void ReportRecordsTest::callSummaryRecords_data()
{
    QTest::addColumn<QString>("initials");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("minutes");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QByteArray>("record");

    const QString longInitials(40000, QLatin1Char('N'));
    // A summary is the initials, the call count padded to three digits, minutes padded to two, a
    // colon and two-digit seconds. Wider values are written whole, as the 1000-call and 100-minute
    // rows show.
    QTest::newRow("first call") << QStringLiteral("AB") << qint64(1) << qint64(1) << qint64(5)
                                << QByteArray("AB00101:05");
    QTest::newRow("12 calls, 10 minutes")
        << QStringLiteral("AB") << qint64(12) << qint64(10) << qint64(0) << QByteArray("AB01210:00");
    QTest::newRow("100 calls, 59 seconds")
        << QStringLiteral("AB") << qint64(100) << qint64(0) << qint64(59) << QByteArray("AB10000:59");
    QTest::newRow("1000 calls") << QStringLiteral("AB") << qint64(1000) << qint64(2) << qint64(30)
                                << QByteArray("AB100002:30");
    QTest::newRow("100-minute average")
        << QStringLiteral("AB") << qint64(5) << qint64(100) << qint64(0) << QByteArray("AB005100:00");
    QTest::newRow("empty initials") << QString() << qint64(1) << qint64(1) << qint64(5)
                                    << QByteArray("00101:05");
    QTest::newRow("three letters") << QStringLiteral("ABC") << qint64(1) << qint64(1) << qint64(5)
                                   << QByteArray("ABC00101:05");
    QTest::newRow("initials as typed")
        << QStringLiteral(" ab ") << qint64(7) << qint64(0) << qint64(9) << QByteArray(" ab 00700:09");
    // Initials go out one byte per character: ë becomes 0xEB, while Ω and the emoji (a surrogate
    // pair, counted as one character) each become ?.
    QTest::newRow("latin-1 initials") << QStringLiteral(u"Zoë") << qint64(1) << qint64(1) << qint64(5)
                                      << QByteArray("Zo\xEB"
                                                    "00101:05");
    QTest::newRow("initials beyond latin-1")
        << QStringLiteral(u"Ω😀") << qint64(1) << qint64(1) << qint64(5) << QByteArray("??00101:05");
    QTest::newRow("40000-character initials")
        << longInitials << qint64(1) << qint64(1) << qint64(5) << longInitials.toLatin1() + "00101:05";
}

void ReportRecordsTest::callSummaryRecords()
{
    QFETCH(QString, initials);
    QFETCH(qint64, count);
    QFETCH(qint64, minutes);
    QFETCH(qint64, seconds);
    QFETCH(QByteArray, record);

    // One write, whose length is the record's number of characters...
    RecordingSocket recording;
    // The RecordingSocket has no connection, so this half sees only the write calls and the length
    // passed with each.
    ReportRecords recorded(recording, [&initials] { return initials; });
    recorded.SendCallSummary(count, minutes, seconds);
    QCOMPARE(recording.writes.size(), 1);
    // The length counts characters as sent. Ω😀 initials give 10, though the QString holds 3 UTF-16
    // units plus 8, and 40000 initials give 40008.
    QCOMPARE(recording.writes.first().length, record.size());

    // ...and these bytes on the link, nothing before or after.
    LoopbackPeer peer;
    SocketControl socket;
    QVERIFY(connectTo(socket, peer));
    ReportRecords report(socket, [&initials] { return initials; });
    report.SendCallSummary(count, minutes, seconds);
    // A trailing status record, li00000:00, marks where the summary must end, so missing or extra
    // bytes break the comparison.
    report.SendLineStatus(0, 0);
    QVERIFY(peer.waitForBytes(record.size() + 10));
    QCOMPARE(peer.received(), record + "li00000:00");
}

void ReportRecordsTest::lineStatusRecordIsOneWriteOfTen()
{
    RecordingSocket socket;
    ReportRecords report(socket, [] { return QStringLiteral("AB"); });
    report.SendLineStatus(1, 3);
    // Gets are not in actions(). Apart from reads, the report makes no set and exactly one call,
    // and that call's arguments land in writes.
    QCOMPARE(socket.actions(), QStringList{QStringLiteral("call 57")});
    QCOMPARE(socket.writes.first().text, QStringLiteral("li01300:00"));
    QCOMPARE(socket.writes.first().length, qint64(10));
}

void ReportRecordsTest::recordsWithoutALinkAreLostQuietly()
{
    QTemporaryDir pictures;
    PictureReader reader(pictures.path());
    FixedClock clock;
    ManualMonotonic monotonic;
    CallStatistics statistics(clock.source());
    LineTimers timers(statistics, reader, monotonic.source());
    SocketControl socket;
    ReportRecords report(socket, [] { return QStringLiteral("AB"); });
    timers.setReportListener(&report);

    // Line index 1 runs for one scripted second and stops, on a SocketControl that was never
    // connected.
    timers.cmdIni_Click(1);
    monotonic.advanceMs(1000);
    timers.tmrTime_Timer(1);
    timers.cmdIni_Click(1);
    // Statistics and line state advance as usual although the records went nowhere, and
    // failOnWarning shows nothing was printed.
    QCOMPARE(statistics.AantalCalls(), qint64(1));
    QCOMPARE(statistics.lastCallSeconds(), qint64(1));
    QCOMPARE(timers.lineState(1), LineState::Idle);
}

// The records of a stop leave during the click itself, not on a later turn of
// the event loop after the window has repainted.
void ReportRecordsTest::aStopLeavesAtOnce()
{
    LoopbackPeer peer;
    SocketControl socket;
    QVERIFY(connectTo(socket, peer));
    QTRY_VERIFY(peer.client());
    ReportRecords report(socket, [] { return QStringLiteral("AB"); });

    report.SendCallSummary(1, 1, 5);
    report.SendLineStatus(0, 1);
    // Waits on the central PC's side only: the desk's event loop does not run.
    QTcpSocket *central = peer.client();
    // waitForReadyRead blocks on the peer's socket alone. The 20 bytes can arrive only if both
    // writes were handed to the system during SendCallSummary and SendLineStatus.
    while (peer.received().size() < 20 && central->waitForReadyRead(5000)) {
    }
    QCOMPARE(peer.received(), QByteArray("AB00101:05li00100:00"));
}

QTEST_GUILESS_MAIN(ReportRecordsTest)
#include "report_records_test.moc"
