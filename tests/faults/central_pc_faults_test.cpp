// SPDX-License-Identifier: MIT
#include "appearance.h"
#include "fault_steps.h"
#include "peers.h"

#include <QTcpSocket>

#include <limits>

#include <sys/ioctl.h>

namespace {

/// The most the link may hold of what the central PC sends, before it is thrown away.
constexpr qint64 MaxHeldBytes = 64 * 1024;

/// How long an attempt to connect may take: the program's own timeout. A
/// connect that blocked the window would hold it this long, far beyond the
/// bound on a stall.
constexpr int ConnectTimeoutMs = CentralLink::DefaultConnectTimeoutMs;
static_assert(ConnectTimeoutMs >= 3 * MaxStallMs);

/// The most the link held at any moment: bytes written and not yet sent, and
/// bytes received and not yet thrown away.
class LinkMemory : public QObject
{
public:
    explicit LinkMemory(const CentralLink &link)
        : m_link(link)
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { sample(); });
        m_timer.start();
    }

    void sample()
    {
        if (const auto *socket = m_link.findChild<QTcpSocket *>()) {
            pending = std::max(pending, socket->bytesToWrite());
            held = std::max(held, socket->bytesAvailable());
        }
    }

    qint64 pending = 0;
    qint64 held = 0;

private:
    const CentralLink &m_link;
    QTimer m_timer;
};

/// Bytes that arrived for @p socket and were not taken: in Qt's buffer and in the system's.
qint64 untaken(QTcpSocket *socket)
{
    int inSystem = 0;
    ::ioctl(int(socket->socketDescriptor()), FIONREAD, &inSystem);
    return socket->bytesAvailable() + inSystem;
}

/// True when @p received is made of whole records of @p written, in their
/// order, some of them left out.
bool wholeRecordsInOrder(const QByteArray &received, const QList<QByteArray> &written)
{
    qsizetype at = 0;
    for (const QByteArray &record : written) {
        if (QByteArrayView(received).sliced(at).startsWith(record))
            at += record.size();
    }
    return at == received.size();
}

/// The records of recordsOfCalls() one by one.
QList<QByteArray> recordList(const QByteArray &initials, int calls, int ticks)
{
    QList<QByteArray> records;
    for (int k = 0; k < calls; ++k) {
        records.append(lineStatusRecord(1, k % 4));
        records.append(callSummaryRecord(initials, k + 1, ticks / 60, ticks % 60));
        records.append(lineStatusRecord(0, k % 4));
    }
    return records;
}

/// One desk at work against a central PC on 127.0.0.1 at @p port: started
/// with the initials given, then calls of a second each, as fast as they come,
/// while the window's stalls and the link's memory are watched.
class FaultRun
{
public:
    explicit FaultRun(quint16 port, const QString &name = QStringLiteral("AB"), Entry how = Entry::Keys)
        : desk(port)
        , name(name)
        , m_memory(desk.desk().link())
    {
        CentralLink &link = desk.desk().link();
        link.setConnectTimeout(ConnectTimeoutMs);
        // The link tries again after a fault, but not while the test runs:
        // what the central PC gets here is what the first connection carried.
        link.setRetryDelays(600000, 600000);
        desk.answerStartUp(initials(name, how));
    }

    /// Starts the desk; waits for the outcome of its attempt to connect
    /// unless the agent is to work while it runs.
    void start(bool awaitOutcome = true)
    {
        m_meter.start();
        desk.desk().start();
        if (awaitOutcome)
            QTRY_VERIFY_WITH_TIMEOUT(desk.answerer.seen.size() >= 2, 20000);
    }

    /// The desk's socket, given a small sending side, as on a slow network:
    /// what the central PC does not take soon waits in the desk, not in the system.
    void shrinkSendBuffer()
    {
        QVERIFY(socket() && socket()->state() == QAbstractSocket::ConnectedState);
        const int size = FaultyCentralPc::StalledReceiveBuffer;
        QCOMPARE(::setsockopt(int(socket()->socketDescriptor()), SOL_SOCKET, SO_SNDBUF, &size, sizeof size),
                 0);
    }

    /// @p calls calls, one step each of start, a second, stop; with
    /// @p startAfter, one more start: 3333 calls make 10,000 records.
    void work(int calls, bool startAfter = false)
    {
        m_calls = calls;
        QList<Stepper::Step> steps = callSteps(desk, calls, 1);
        if (startAfter)
            steps.append([this, calls] { desk.startButton(calls % 4)->click(); });
        QVERIFY(Stepper().run(steps, [this] { m_memory.sample(); }));
        written = recordList(name.toLatin1(), calls, 1);
        if (startAfter)
            written.append(lineStatusRecord(1, calls % 4));
    }

    /// The desk went on: the window never held for a fault's time, the figures
    /// right, the link's memory bounded, and the agent told only what the
    /// start-up tells.
    void checkDeskWentOn(const QString &linkTitle, const QString &linkMessage)
    {
        QTRY_VERIFY_WITH_TIMEOUT(desk.answerer.seen.size() >= 2, 20000);
        m_meter.stop();
        m_memory.sample();
        qInfo("the window was held %lld ms at the most", m_meter.largestGapMs());
        QVERIFY2(m_meter.largestGapMs() <= MaxStallMs,
                 qPrintable(QStringLiteral("the window was held %1 ms").arg(m_meter.largestGapMs())));
        QCOMPARE(desk.shownFigures(), figuresAfterEqualCalls(m_calls, 1));
        QCOMPARE(desk.statistics().callsPerHour().at(2), m_calls);
        QVERIFY2(pending() <= CentralLink::MaxPendingBytes,
                 qPrintable(QStringLiteral("%1 bytes waited to be sent").arg(pending())));
        QVERIFY2(m_memory.held <= MaxHeldBytes,
                 qPrintable(QStringLiteral("%1 bytes received were kept").arg(m_memory.held)));
        QCOMPARE(desk.answerer.seen.at(1).title, linkTitle);
        QCOMPARE(desk.answerer.seen.at(1).text, linkMessage);
        QCOMPARE(desk.laterDialogs(), QStringList());
        QVERIFY(visibleMessageBoxes().isEmpty());
    }

    /// A link that is gone plans its next attempt, quietly.
    void checkTriesAgainQuietly()
    {
        const CentralLink &link = desk.desk().link();
        QTRY_VERIFY_WITH_TIMEOUT(!link.isConnected() && link.nextAttemptInMs() > 0, 20000);
        QVERIFY(desk.field("hostname")->toolTip().contains(QStringLiteral("volgende poging")));
        QVERIFY(visibleMessageBoxes().isEmpty());
    }

    QTcpSocket *socket() { return desk.desk().link().findChild<QTcpSocket *>(); }
    /// The most bytes that waited to be sent at any moment.
    qint64 pending() const { return m_memory.pending; }
    /// Every record written, in order.
    QByteArray expected() const { return written.join(); }

    StartedDesk desk;
    const QString name;
    QList<QByteArray> written;

private:
    StallMeter m_meter;
    LinkMemory m_memory;
    int m_calls = 0;
};

} // namespace

class CentralPcFaultsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { applyAppearance(); }

    // Whatever the central PC does, the desk goes on: no crash, no stall,
    // the figures right, the link's memory bounded, the records that reach
    // the central PC whole and in order, and no word beyond the start-up's.

    void refused()
    {
        FaultRun run(refusingPort());
        run.start();
        run.work(50);
        run.checkDeskWentOn(QStringLiteral("Connect"), QStringLiteral("Verbinding is geweigerd"));
        run.checkTriesAgainQuietly();
    }

    void neverAnswers()
    {
        UnansweringCentralPc silent;
        if (!silent.isSilent())
            QSKIP("this system answers every attempt to connect to a full listener");
        FaultRun run(silent.port());
        // The agent works while the attempt runs.
        run.start(false);
        run.work(50);
        run.checkDeskWentOn(QStringLiteral("Connect"),
                            QStringLiteral("Tijdslimiet voor verbinding overschreden"));
        run.checkTriesAgainQuietly();
    }

    void dropsTheConnection_data()
    {
        QTest::addColumn<FaultyCentralPc::Behaviour>("behaviour");
        QTest::addColumn<int>("keptAtLeast"); // bytes the central PC keeps before the drop
        QTest::addColumn<int>("keptAtMost");
        QTest::newRow("accepts then closes") << FaultyCentralPc::Behaviour::CloseAtOnce << 0 << 0;
        QTest::newRow("resets after a record")
            << FaultyCentralPc::Behaviour::ResetAfterRecord << 10 << std::numeric_limits<int>::max();
    }

    void dropsTheConnection()
    {
        QFETCH(FaultyCentralPc::Behaviour, behaviour);
        QFETCH(int, keptAtLeast);
        QFETCH(int, keptAtMost);
        FaultyCentralPc centralPc(behaviour);
        FaultRun run(centralPc.port());
        run.start();
        run.work(50);
        run.checkDeskWentOn(QStringLiteral("Verbinding"), QStringLiteral("Verbinding OK"));
        run.checkTriesAgainQuietly();
        // What arrived before the drop, whole, and nothing after it.
        const QByteArray received = centralPc.received();
        QVERIFY2(received.size() >= keptAtLeast && received.size() <= keptAtMost,
                 qPrintable(QStringLiteral("%1 bytes kept").arg(received.size())));
        QVERIFY(run.expected().startsWith(received));
    }

    void echoesEverything()
    {
        FaultyCentralPc centralPc(FaultyCentralPc::Behaviour::Echo);
        FaultRun run(centralPc.port());
        run.start();
        run.work(500);
        // Everything sent back was taken from the system and thrown away.
        QTRY_VERIFY_WITH_TIMEOUT(centralPc.bytesSent() == run.expected().size() && untaken(run.socket()) == 0,
                                 20000);
        run.checkDeskWentOn(QStringLiteral("Verbinding"), QStringLiteral("Verbinding OK"));
        QVERIFY(centralPc.waitForBytes(run.expected().size()));
        QCOMPARE(centralPc.received(), run.expected());
    }

    void floods()
    {
        FaultyCentralPc centralPc(FaultyCentralPc::Behaviour::Flood);
        FaultRun run(centralPc.port());
        run.start();
        run.work(500);
        // The flood goes on only as fast as the desk takes it in.
        QTRY_VERIFY_WITH_TIMEOUT(centralPc.bytesSent() >= 64 * 1024 * 1024, 60000);
        run.checkDeskWentOn(QStringLiteral("Verbinding"), QStringLiteral("Verbinding OK"));
        QVERIFY(centralPc.waitForBytes(run.expected().size()));
        QCOMPARE(centralPc.received(), run.expected());
    }

    /// Ten thousand records wait while the central PC reads nothing, and all
    /// go out once it reads again.
    void stopsReading()
    {
        FaultyCentralPc centralPc(FaultyCentralPc::Behaviour::StopReading);
        FaultRun run(centralPc.port());
        run.start();
        run.shrinkSendBuffer();
        run.work(3333, true);
        QCOMPARE(run.written.size(), 10000);
        run.checkDeskWentOn(QStringLiteral("Verbinding"), QStringLiteral("Verbinding OK"));
        QVERIFY2(run.pending() > run.expected().size() / 2,
                 qPrintable(QStringLiteral("only %1 bytes waited").arg(run.pending())));
        centralPc.resumeReading();
        QVERIFY(centralPc.waitForBytes(run.expected().size()));
        QCOMPARE(centralPc.received(), run.expected());
    }

    /// More than may wait: records are left out whole, never cut, and once
    /// all that waited has gone the next record goes out again.
    void stopsReadingLongRecords()
    {
        FaultyCentralPc centralPc(FaultyCentralPc::Behaviour::StopReading);
        FaultRun run(centralPc.port(), QString(1000, QLatin1Char('L')), Entry::Paste);
        run.start();
        run.shrinkSendBuffer();
        run.work(3333, true);
        run.checkDeskWentOn(QStringLiteral("Verbinding"), QStringLiteral("Verbinding OK"));
        QVERIFY2(run.pending() > CentralLink::MaxPendingBytes / 2,
                 qPrintable(QStringLiteral("only %1 bytes waited").arg(run.pending())));
        centralPc.resumeReading();
        QTRY_VERIFY_WITH_TIMEOUT(run.socket()->bytesToWrite() == 0, 20000);
        run.desk.startButton((3333 + 1) % 4)->click();
        run.written.append(lineStatusRecord(1, (3333 + 1) % 4));
        QVERIFY(QTest::qWaitFor([&] { return centralPc.received().endsWith(run.written.last()); }, 20000));
        QVERIFY(wholeRecordsInOrder(centralPc.received(), run.written));
    }
};

QTEST_MAIN(CentralPcFaultsTest)
#include "central_pc_faults_test.moc"
