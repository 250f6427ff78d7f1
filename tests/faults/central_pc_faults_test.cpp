#include "appearance.h"
#include "fault_steps.h"
#include "peers.h"

#include <QTcpSocket>

#include <memory>

#include <sys/ioctl.h>

namespace {

/// What the central PC does wrong.
enum class Fault {
    Refuses,
    ClosesAtOnce,
    Resets,
    NeverAnswers,
    Echoes,
    Floods,
    StopsReading,
    StopsReadingLongRecords,
};

/// The most the link may hold of what the central PC sends, before it is thrown away.
constexpr qint64 MaxHeldBytes = 64 * 1024;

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

} // namespace

class CentralPcFaultsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { applyAppearance(); }

    void centralPcFaults_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("calls");
        QTest::addColumn<QString>("linkTitle");
        QTest::addColumn<QString>("linkMessage");
        const QString connected = QStringLiteral("Verbinding OK");
        const QString verbinding = QStringLiteral("Verbinding");
        const QString connect = QStringLiteral("Connect");
        QTest::newRow("refuses") << Fault::Refuses << 50 << connect << QStringLiteral("Connection refused");
        QTest::newRow("accepts then closes") << Fault::ClosesAtOnce << 50 << verbinding << connected;
        QTest::newRow("resets") << Fault::Resets << 50 << verbinding << connected;
        QTest::newRow("never answers")
            << Fault::NeverAnswers << 50 << connect << QStringLiteral("Connection timed out");
        QTest::newRow("echoes everything") << Fault::Echoes << 500 << verbinding << connected;
        QTest::newRow("floods") << Fault::Floods << 500 << verbinding << connected;
        // 3333 calls and one more start: 10,000 records.
        QTest::newRow("stops reading") << Fault::StopsReading << 3333 << verbinding << connected;
        QTest::newRow("stops reading, long records")
            << Fault::StopsReadingLongRecords << 3333 << verbinding << connected;
    }

    /// Whatever the central PC does, the desk goes on: no crash, the window
    /// never held over 100 ms, the figures right, the link's memory bounded,
    /// the records that reach the central PC whole and in order, and the agent
    /// told only what the start-up tells.
    void centralPcFaults()
    {
        QFETCH(Fault, fault);
        QFETCH(int, calls);
        QFETCH(QString, linkTitle);
        QFETCH(QString, linkMessage);

        std::unique_ptr<FaultyCentralPc> centralPc;
        std::unique_ptr<UnansweringCentralPc> silent;
        quint16 port = 0;
        switch (fault) {
        case Fault::Refuses:
            port = refusingPort();
            break;
        case Fault::NeverAnswers:
            silent = std::make_unique<UnansweringCentralPc>();
            if (!silent->isSilent())
                QSKIP("this system answers every attempt to connect to a full listener");
            port = silent->port();
            break;
        default: {
            const auto behaviour = fault == Fault::ClosesAtOnce ? FaultyCentralPc::Behaviour::CloseAtOnce
                                   : fault == Fault::Resets     ? FaultyCentralPc::Behaviour::ResetAfterRecord
                                   : fault == Fault::Echoes     ? FaultyCentralPc::Behaviour::Echo
                                   : fault == Fault::Floods     ? FaultyCentralPc::Behaviour::Flood
                                                                : FaultyCentralPc::Behaviour::StopReading;
            centralPc = std::make_unique<FaultyCentralPc>(behaviour);
            port = centralPc->port();
        }
        }
        const bool longRecords = fault == Fault::StopsReadingLongRecords;
        const QString name = longRecords ? QString(1000, QLatin1Char('L')) : QStringLiteral("AB");

        StartedDesk desk(port);
        CentralLink &link = desk.desk().link();
        link.setConnectTimeout(1500);
        // The link tries again after a fault, but not while the test runs:
        // what the central PC gets here is what the first connection carried.
        link.setRetryDelays(600000, 600000);
        desk.answerStartUp(initials(name, longRecords ? Entry::Paste : Entry::Keys));

        StallMeter meter;
        meter.start();
        LinkMemory memory(link);
        desk.desk().start();
        // The agent works while the attempt to connect to a silent central PC
        // runs; elsewhere the attempt's outcome is awaited first.
        if (fault != Fault::NeverAnswers)
            QTRY_VERIFY_WITH_TIMEOUT(desk.answerer.seen.size() >= 2, 20000);
        const bool stalled = fault == Fault::StopsReading || longRecords;
        auto *tcp = link.findChild<QTcpSocket *>();
        if (stalled) {
            // A small sending side too, as on a slow network: what the central
            // PC does not take soon waits in the desk, not in the system.
            QVERIFY(tcp && tcp->state() == QAbstractSocket::ConnectedState);
            const int size = FaultyCentralPc::StalledReceiveBuffer;
            QCOMPARE(::setsockopt(int(tcp->socketDescriptor()), SOL_SOCKET, SO_SNDBUF, &size, sizeof size),
                     0);
        }

        QList<Stepper::Step> steps = callSteps(desk, calls, 1);
        const bool tenThousand = calls == 3333;
        if (tenThousand)
            steps.append([&] { desk.startButton(calls % 4)->click(); });
        QVERIFY(Stepper().run(steps, [&] { memory.sample(); }));
        if (fault == Fault::Floods)
            QTRY_VERIFY_WITH_TIMEOUT(centralPc->bytesSent() >= 64 * 1024 * 1024, 60000);
        if (fault == Fault::Echoes) {
            // Everything sent back was taken from the system and thrown away.
            QTRY_VERIFY_WITH_TIMEOUT(centralPc->bytesSent() ==
                                             recordsOfCalls(name.toLatin1(), calls, 1).size() &&
                                         untaken(tcp) == 0,
                                     20000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(desk.answerer.seen.size() >= 2, 20000);
        meter.stop();
        memory.sample();

        qInfo("the window was held %lld ms at the most", meter.largestGapMs());
        QVERIFY2(meter.largestGapMs() <= MaxStallMs,
                 qPrintable(QStringLiteral("the window was held %1 ms").arg(meter.largestGapMs())));
        QCOMPARE(desk.shownFigures(), figuresAfterEqualCalls(calls, 1));
        QCOMPARE(desk.statistics().callsPerHour().at(2), calls);
        QVERIFY2(memory.pending <= CentralLink::MaxPendingBytes,
                 qPrintable(QStringLiteral("%1 bytes waited to be sent").arg(memory.pending)));
        QVERIFY2(memory.held <= MaxHeldBytes,
                 qPrintable(QStringLiteral("%1 bytes received were kept").arg(memory.held)));

        // The start-up's message and nothing more.
        QCOMPARE(desk.answerer.seen.at(1).title, linkTitle);
        QCOMPARE(desk.answerer.seen.at(1).text, linkMessage);
        QCOMPARE(desk.laterDialogs(), QStringList());
        QVERIFY(visibleMessageBoxes().isEmpty());

        const QByteArray initialsBytes = name.toLatin1();
        QByteArray expected = recordsOfCalls(initialsBytes, calls, 1);
        QList<QByteArray> written = recordList(initialsBytes, calls, 1);
        if (tenThousand) {
            expected += lineStatusRecord(1, calls % 4);
            written.append(lineStatusRecord(1, calls % 4));
            QCOMPARE(written.size(), 10000);
        }
        switch (fault) {
        case Fault::Refuses:
        case Fault::NeverAnswers:
            break;
        case Fault::ClosesAtOnce:
            QCOMPARE(centralPc->received(), QByteArray());
            break;
        case Fault::Resets:
            // What arrived before the reset, and nothing after it.
            QVERIFY(centralPc->received().size() >= 10);
            QVERIFY(expected.startsWith(centralPc->received()));
            break;
        case Fault::Echoes:
        case Fault::Floods:
            QVERIFY(centralPc->waitForBytes(expected.size()));
            QCOMPARE(centralPc->received(), expected);
            break;
        case Fault::StopsReading:
            // All ten thousand wait, and all go out once the central PC reads again.
            QVERIFY2(memory.pending > expected.size() / 2,
                     qPrintable(QStringLiteral("only %1 bytes waited").arg(memory.pending)));
            centralPc->resumeReading();
            QVERIFY(centralPc->waitForBytes(expected.size()));
            QCOMPARE(centralPc->received(), expected);
            break;
        case Fault::StopsReadingLongRecords:
            // More than may wait: records are left out whole, never cut.
            QVERIFY2(memory.pending > CentralLink::MaxPendingBytes / 2,
                     qPrintable(QStringLiteral("only %1 bytes waited").arg(memory.pending)));
            centralPc->resumeReading();
            QTRY_VERIFY_WITH_TIMEOUT(tcp->bytesToWrite() == 0, 20000);
            // Once all that waited has gone, the next record goes out again.
            desk.startButton((calls + 1) % 4)->click();
            written.append(lineStatusRecord(1, (calls + 1) % 4));
            QVERIFY(QTest::qWaitFor([&] { return centralPc->received().endsWith(written.last()); }, 20000));
            QVERIFY(wholeRecordsInOrder(centralPc->received(), written));
            break;
        }
        // A link that is gone plans its next attempt, quietly.
        if (fault != Fault::Echoes && fault != Fault::Floods && fault != Fault::StopsReading &&
            fault != Fault::StopsReadingLongRecords) {
            QTRY_VERIFY_WITH_TIMEOUT(!link.isConnected() && link.nextAttemptInMs() > 0, 20000);
            QVERIFY(desk.field("hostname")->toolTip().contains(QStringLiteral("volgende poging")));
        }
    }
};

QTEST_MAIN(CentralPcFaultsTest)
#include "central_pc_faults_test.moc"
