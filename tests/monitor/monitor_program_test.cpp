/*
 * Runs the monitor program as a child process and checks it from outside, through its output, its
 * exit code and a real TCP link. The first test starts it on port 0 and reads the chosen port from
 * its listening line. It then connects as a desk, sends records cut at awkward places, and checks
 * both the echo and the printed lines. The second test is data-driven: it passes arguments the
 * program must refuse and checks the exit code and a phrase on standard error. untimedLines strips
 * the clock stamp so lines can be compared exactly.
 */
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {
// Milliseconds allowed for every wait and every QTRY poll below.
constexpr int Patience = 20000;
const QString Monitor = QStringLiteral(ORLAVID_MONITOR_PATH);

/// The lines the program printed so far, without their time stamps; every
/// line must carry one.
QStringList untimedLines(const QByteArray &output)
{
    // The stamp is two digits each for hours, minutes and seconds, then two spaces. A line lacking
    // it keeps an "UNSTAMPED " prefix, so any comparison against the expected text fails visibly.
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  "));
    QStringList lines;
    // SkipEmptyParts drops the empty piece after the final newline, so a finished line is not
    // counted twice.
    for (const QString &line : QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = stamp.match(line);
        lines.append(match.hasMatch() ? line.mid(match.capturedLength())
                                      : QStringLiteral("UNSTAMPED ") + line);
    }
    return lines;
}
} // namespace

class MonitorProgramTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void echoesAndPrintsWhatADeskSends()
    {
        QProcess monitor;
        // Port 0 lets the system pick a free port; the program reports the one it got.
        monitor.start(Monitor, {QStringLiteral("--port"), QStringLiteral("0")});
        QVERIFY2(monitor.waitForStarted(Patience), qPrintable(monitor.errorString()));
        QByteArray output;
        // readAllStandardOutput returns only bytes not read before, so the lambda appends them to
        // output and returns everything gathered so far.
        auto readOutput = [&] {
            output += monitor.readAllStandardOutput();
            return output;
        };
        static const QRegularExpression listening(
            QStringLiteral("listening on 127\\.0\\.0\\.1 port (\\d+)\n"));
        QTRY_VERIFY_WITH_TIMEOUT(listening.match(QString::fromUtf8(readOutput())).hasMatch(), Patience);
        // Matched again on the whole buffer to capture group 1, the port number.
        const quint16 port = listening.match(QString::fromUtf8(output)).captured(1).toUShort();
        QVERIFY(port != 0);
        // Cleared so the line counts below cover only what follows the listening line.
        output.clear();

        QTcpSocket desk;
        desk.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(desk.waitForConnected(Patience));
        // Cut where TCP might: inside records and across their borders.
        const QByteArray sent("li01100:00AB01203:05li00100:00zz");
        // The pieces are "li01", "100:00AB012" and "03:05li00100:00zz": the first line status is
        // cut after four bytes, and the summary is cut between its count and its minutes.
        for (const QByteArray &piece : {sent.first(4), sent.sliced(4, 11), sent.sliced(15)}) {
            desk.write(piece);
            QVERIFY(desk.waitForBytesWritten(Patience));
        }

        QByteArray echoed;
        // echoed gathers every read, so the comparison passes once all bytes have come back in
        // order, whatever the packets were.
        QTRY_COMPARE_WITH_TIMEOUT(echoed += desk.readAll(), sent, Patience);

        // The unfinished "zz" comes out raw once the link has been quiet a while.
        QTRY_COMPARE_WITH_TIMEOUT(untimedLines(readOutput()).size(), 5, Patience);
        QStringList lines = untimedLines(output);
        // The desk's own port is chosen by the system, so only the prefix is checked; the full
        // output is shown if it fails.
        QVERIFY2(lines.takeFirst().startsWith(QStringLiteral("connection from 127.0.0.1 port ")),
                 output.constData());
        QCOMPARE(lines,
                 (QStringList{QStringLiteral("line 2 started"), QStringLiteral("AB: 12 calls, average 3:05"),
                              QStringLiteral("line 2 call ended"), QStringLiteral("raw \"zz\"")}));

        // "li012" is left unfinished. Disconnecting should give it out raw, then report the close,
        // making seven lines in all.
        desk.write("li012");
        QVERIFY(desk.waitForBytesWritten(Patience));
        desk.disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(untimedLines(readOutput()).size(), 7, Patience);
        QCOMPARE(untimedLines(output).last(2),
                 (QStringList{QStringLiteral("raw \"li012\""), QStringLiteral("connection closed")}));

        // The monitor keeps serving until it is killed.
        monitor.kill();
        monitor.waitForFinished(Patience);
    }

    // Each row holds the arguments, the expected exit code and a phrase that standard error must
    // contain. In these rows, failing to listen exits with 1, and bad arguments exit with 2.
    void refusesWhatItCannotDo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("port taken") << QStringList{QStringLiteral("--port"), QStringLiteral("TAKEN")} << 1
                                    << QStringLiteral("cannot listen on 127.0.0.1 port");
        QTest::newRow("port not a number") << QStringList{QStringLiteral("--port"), QStringLiteral("seven")}
                                           << 2 << QStringLiteral("give a port from 0 to 65535");
        QTest::newRow("port too large") << QStringList{QStringLiteral("--port"), QStringLiteral("65536")} << 2
                                        << QStringLiteral("give a port from 0 to 65535");
        QTest::newRow("address not numeric")
            << QStringList{QStringLiteral("--address"), QStringLiteral("central-pc")} << 2
            << QStringLiteral("numeric address");
    }

    void refusesWhatItCannotDo()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        // Holds a free port open; only the "port taken" row points the monitor at it, through the
        // TAKEN placeholder.
        QTcpServer occupant;
        QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
        arguments.replaceInStrings(QStringLiteral("TAKEN"), QString::number(occupant.serverPort()));

        QProcess monitor;
        monitor.start(Monitor, arguments);
        QVERIFY(monitor.waitForFinished(Patience));
        // NormalExit shows that the program returned the code itself rather than crashing.
        QCOMPARE(monitor.exitStatus(), QProcess::NormalExit);
        QCOMPARE(monitor.exitCode(), exitCode);
        const QString errors = QString::fromUtf8(monitor.readAllStandardError());
        QVERIFY2(errors.contains(message), qPrintable(errors));
    }
};

// A main with a core application but no GUI, so QProcess, the sockets and the QTRY polling have an
// event loop.
QTEST_GUILESS_MAIN(MonitorProgramTest)
#include "monitor_program_test.moc"
