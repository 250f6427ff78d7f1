// SPDX-License-Identifier: MIT
#include "central_link.h"
#include "loopback_peer.h"
#include "records.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <memory>
#include <vector>

namespace {

/// Reads TCP_NODELAY of the link's own socket from the system.
bool hasNoDelay(const CentralLink &link)
{
    const QTcpSocket *socket = socketOf(link);
    if (!socket)
        return false;
    int flag = 0;
    socklen_t size = sizeof flag;
    if (::getsockopt(static_cast<int>(socket->socketDescriptor()), IPPROTO_TCP, TCP_NODELAY, &flag, &size) !=
        0)
        return false;
    return flag != 0;
}

/// The signals of one link, spied on from its construction.
struct LinkSpies
{
    explicit LinkSpies(CentralLink &link)
        : connected(&link, &CentralLink::connected)
        , failed(&link, &CentralLink::failed)
        , disconnected(&link, &CentralLink::disconnected)
        , retries(&link, &CentralLink::retryScheduled)
    {
    }

    QSignalSpy connected;
    QSignalSpy failed;
    QSignalSpy disconnected;
    QSignalSpy retries;
};

/// What the link's logging category wrote while it was installed.
QStringList linkLog;
QtMessageHandler previousHandler = nullptr;

void captureLinkLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && QLatin1String(context.category) == QLatin1String("orlavid.link"))
        linkLog.append(message);
    else
        previousHandler(type, context, message);
}

} // namespace

class CentralLinkTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void hostName_data();
    void hostName();
    void connectsAfterTheCallReturned_data();
    void connectsAfterTheCallReturned();
    void refusedAttemptFailsAndSaysSo();
    void attemptThatNeverAnswersTimesOut();
    void sendPutsTheBytesOnTheWire_data();
    void sendPutsTheBytesOnTheWire();
    void recordsWhileNotConnectedAreDropped();
    void closeEmitsAndPlansNothing();
    void peerGoingAwayIsADropThenARetry_data();
    void peerGoingAwayIsADropThenARetry();
    void incomingBytesAreThrownAway();
    void unsentBytesStayBoundedAndRecordsDropWhole();
    void peerThatReadsNothingForAWhileKeepsItsConnection();
    void flushSendsWithoutTheEventLoop();
    void reconnectsToAPeerThatComesBackOnTheSamePort();
    void delaysStartAgainOnlyAfterAConnectionHeld_data();
    void delaysStartAgainOnlyAfterAConnectionHeld();
    void loggingIsQuietUnlessSwitchedOn();
};

void CentralLinkTest::init()
{
    // The link must never talk on the console, whatever happens to it.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

void CentralLinkTest::hostName_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("name");

    QTest::newRow("loopback address")
        << QStringLiteral("127.0.0.1") << QStringLiteral("127.0.0.1") << QStringLiteral("localhost");
    QTest::newRow("another loopback address")
        << QStringLiteral("127.0.0.2") << QStringLiteral("127.0.0.2") << QStringLiteral("localhost");
    QTest::newRow("IPv6 loopback") << QStringLiteral("::1") << QStringLiteral("::1")
                                   << QStringLiteral("localhost");
    QTest::newRow("blanks around the address")
        << QStringLiteral(" 127.0.0.1 ") << QStringLiteral("127.0.0.1") << QStringLiteral("localhost");
    // Shown as given until a look-up in the background finds its name.
    QTest::newRow("another machine's address")
        << QStringLiteral("192.0.2.1") << QStringLiteral("192.0.2.1") << QStringLiteral("192.0.2.1");
    QTest::newRow("a name as given") << QStringLiteral("central-pc") << QStringLiteral("central-pc")
                                     << QStringLiteral("central-pc");
}

void CentralLinkTest::hostName()
{
    QFETCH(QString, given);
    QFETCH(QString, host);
    QFETCH(QString, name);

    // Known at once, without the event loop: nobody is asked.
    CentralLink link;
    QSignalSpy changes(&link, &CentralLink::hostNameChanged);
    link.setPeer(given, 7007);
    QCOMPARE(link.host(), host);
    QCOMPARE(link.port(), quint16(7007));
    QCOMPARE(link.hostName(), name);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.first().first().toString(), name);
}

void CentralLinkTest::connectsAfterTheCallReturned_data()
{
    QTest::addColumn<QString>("host");

    QTest::newRow("address") << QStringLiteral("127.0.0.1");
    // Looked up by the socket without blocking; localhost may give ::1 first,
    // where nothing listens, and the next address is tried.
    QTest::newRow("name") << QStringLiteral("localhost");
}

void CentralLinkTest::connectsAfterTheCallReturned()
{
    QFETCH(QString, host);

    LoopbackPeer peer;
    QVERIFY(peer.isListening());
    CentralLink link;
    LinkSpies spies(link);
    link.setPeer(host, peer.port());
    link.open();
    link.open(); // one attempt at a time
    QCOMPARE(spies.connected.count(), 0);
    QVERIFY(!link.isConnected());

    QVERIFY(spies.connected.wait(20000));
    QVERIFY(link.isConnected());
    QCOMPARE(link.nextAttemptInMs(), qint64(-1));
    QVERIFY(hasNoDelay(link));
    QTRY_VERIFY_WITH_TIMEOUT(peer.client() != nullptr, 20000);
    // The second open() made no connection of its own: the next one to come
    // would be before this marker.
    link.send("marker");
    QVERIFY(peer.waitForBytes(6));
    QCOMPARE(peer.connectionCount(), 1);
    QCOMPARE(peer.received(), QByteArray("marker"));
    QCOMPARE(spies.connected.count(), 1);
    QCOMPARE(spies.failed.count(), 0);
    QCOMPARE(spies.retries.count(), 0);
}

void CentralLinkTest::refusedAttemptFailsAndSaysSo()
{
    CentralLink link;
    link.setRetryDelays(60000, 60000); // no second attempt during the test
    LinkSpies spies(link);
    link.setPeer(QStringLiteral("127.0.0.1"), closedPort());
    link.open();
    QCOMPARE(spies.failed.count(), 0); // never inside the call

    QVERIFY(spies.failed.wait(20000));
    QCOMPARE(spies.failed.count(), 1);
    QCOMPARE(spies.failed.first().first().toString(), QStringLiteral("Verbinding is geweigerd"));
    QTRY_COMPARE_WITH_TIMEOUT(spies.retries.count(), 1, 20000);
    QCOMPARE(spies.retries.first().first().toLongLong(), qint64(60000));
    QVERIFY(link.nextAttemptInMs() > 0);
    QVERIFY(link.nextAttemptInMs() <= 60000);
    QVERIFY(!link.isConnected());
    QCOMPARE(spies.connected.count(), 0);
    QCOMPARE(spies.disconnected.count(), 0);
}

void CentralLinkTest::attemptThatNeverAnswersTimesOut()
{
    // A listener whose queue of unaccepted connections is full lets further
    // attempts hang without an answer.
    QTcpServer server;
    server.setListenBacklogSize(0);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    server.pauseAccepting();
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    bool hangs = false;
    for (int i = 0; i < 16 && !hangs; ++i) {
        auto filler = std::make_unique<QTcpSocket>();
        filler->connectToHost(QHostAddress::LocalHost, server.serverPort());
        hangs = !filler->waitForConnected(1000);
        fillers.push_back(std::move(filler));
    }
    if (!hangs)
        QSKIP("this system completes every handshake on the loopback");

    CentralLink link;
    link.setConnectTimeout(500);
    link.setRetryDelays(60000, 60000);
    LinkSpies spies(link);
    link.setPeer(QStringLiteral("127.0.0.1"), server.serverPort());
    link.open();

    QVERIFY(spies.failed.wait(20000));
    QCOMPARE(spies.failed.first().first().toString(),
             QStringLiteral("Tijdslimiet voor verbinding overschreden"));
    QTRY_COMPARE_WITH_TIMEOUT(spies.retries.count(), 1, 20000);
    QCOMPARE(spies.connected.count(), 0);
    QCOMPARE(socketOf(link)->state(), QAbstractSocket::UnconnectedState);
}

void CentralLinkTest::sendPutsTheBytesOnTheWire_data()
{
    QTest::addColumn<QByteArray>("record");

    QTest::newRow("line status") << QByteArray("li01000:00");
    QTest::newRow("latin-1 byte") << QByteArray("Zo\xEB"
                                                "00101:05");
    QTest::newRow("40000 bytes") << QByteArray(40000, 'N') + "00101:05";
}

void CentralLinkTest::sendPutsTheBytesOnTheWire()
{
    QFETCH(QByteArray, record);

    LoopbackPeer peer;
    CentralLink link;
    QVERIFY(openTo(link, peer));
    link.send(record);
    link.send("|");
    QVERIFY(peer.waitForBytes(record.size() + 1));
    QCOMPARE(peer.received(), record + '|');
}

void CentralLinkTest::recordsWhileNotConnectedAreDropped()
{
    LoopbackPeer peer;
    CentralLink link;
    link.send("never opened");
    link.setPeer(QStringLiteral("127.0.0.1"), peer.port());
    link.open();
    link.send("connecting");
    QTRY_VERIFY_WITH_TIMEOUT(link.isConnected(), 20000);
    link.send("open");
    link.close();
    link.send("closed");
    // Once the peer sees the end of the connection, everything sent before has arrived.
    QVERIFY(peer.waitForClientGone());
    QCOMPARE(peer.received(), QByteArray("open"));
}

void CentralLinkTest::closeEmitsAndPlansNothing()
{
    LoopbackPeer peer;
    CentralLink link;
    link.setRetryDelays(20, 20);
    LinkSpies spies(link);
    QVERIFY(openTo(link, peer));
    QCOMPARE(spies.connected.count(), 1);
    link.send("last");
    link.close();
    QVERIFY(!link.isConnected());
    QCOMPARE(link.nextAttemptInMs(), qint64(-1));
    QVERIFY(peer.waitForClientGone());
    QCOMPARE(peer.received(), QByteArray("last"));

    // A retry planned after all would have come back many times by now.
    QTest::qWait(500);
    QCOMPARE(peer.connectionCount(), 1);
    QCOMPARE(spies.disconnected.count(), 0);
    QCOMPARE(spies.failed.count(), 0);
    QCOMPARE(spies.retries.count(), 0);
}

void CentralLinkTest::peerGoingAwayIsADropThenARetry_data()
{
    QTest::addColumn<bool>("reset");

    QTest::newRow("peer closes") << false;
    QTest::newRow("peer resets") << true;
}

void CentralLinkTest::peerGoingAwayIsADropThenARetry()
{
    QFETCH(bool, reset);

    LoopbackPeer peer;
    CentralLink link;
    link.setRetryDelays(50, 50);
    LinkSpies spies(link);
    QVERIFY(openTo(link, peer));
    QCOMPARE(spies.connected.count(), 1);

    QTcpSocket *central = peer.client();
    if (reset) {
        // A zero linger makes the close a reset.
        const linger hard{1, 0};
        QVERIFY(::setsockopt(static_cast<int>(central->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard,
                             sizeof hard) == 0);
    }
    central->close();
    link.send("li01000:00"); // before the drop is seen: lost, never an error

    QVERIFY(spies.disconnected.wait(20000));
    QTRY_COMPARE_WITH_TIMEOUT(spies.retries.count(), 1, 20000);
    QCOMPARE(spies.retries.first().first().toLongLong(), qint64(50));
    // The peer still listens: the retry finds it.
    QTRY_COMPARE_WITH_TIMEOUT(spies.connected.count(), 2, 20000);
    QCOMPARE(peer.connectionCount(), 2);
    QCOMPARE(spies.disconnected.count(), 1);
    QCOMPARE(spies.failed.count(), 0); // a drop is not a failed attempt
}

void CentralLinkTest::incomingBytesAreThrownAway()
{
    LoopbackPeer peer(LoopbackPeer::Mode::Echo);
    CentralLink link;
    QVERIFY(openTo(link, peer));
    const QByteArray record("li01000:00");
    for (int i = 0; i < 100; ++i)
        link.send(record);
    // Far more than the system's buffers hold: it only leaves the peer if the
    // link keeps reading.
    QTcpSocket *central = peer.client();
    central->write(QByteArray(qint64(32) * 1024 * 1024, 'f'));

    QTRY_COMPARE_WITH_TIMEOUT(central->bytesToWrite(), qint64(0), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(socketOf(link)->bytesAvailable(), qint64(0), 20000);
    QVERIFY(link.isConnected());
    link.send("|");
    QVERIFY(peer.waitForBytes(100 * record.size() + 1));
    QCOMPARE(peer.received(), record.repeated(100) + '|');
}

void CentralLinkTest::unsentBytesStayBoundedAndRecordsDropWhole()
{
    LoopbackPeer peer(LoopbackPeer::Mode::Stalled);
    CentralLink link;
    QVERIFY(openTo(link, peer));
    const QTcpSocket *socket = socketOf(link);
    constexpr int RecordCount = 1000;
    constexpr qsizetype RecordBytes = 40000;
    auto record = [](int index) {
        return QByteArray::number(index).rightJustified(6, '0').leftJustified(RecordBytes, 'r');
    };
    qint64 mostPending = 0;
    for (int i = 0; i < RecordCount; ++i) {
        link.send(record(i));
        mostPending = std::max(mostPending, socket->bytesToWrite());
        if (i % 50 == 0)
            QTest::qWait(10);
    }
    QVERIFY(mostPending > 0);
    QVERIFY(mostPending <= CentralLink::MaxPendingBytes);
    QVERIFY(link.isConnected());

    // Once the peer reads again, what was kept arrives as whole records in
    // their order, some left out; then a marker shows that nothing more follows.
    peer.resume();
    QTRY_COMPARE_WITH_TIMEOUT(socket->bytesToWrite(), qint64(0), 30000);
    link.send("|");
    QTRY_VERIFY_WITH_TIMEOUT(peer.received().endsWith('|'), 30000);
    const QByteArray received = peer.received().chopped(1);
    QCOMPARE(received.size() % RecordBytes, 0);
    const qsizetype kept = received.size() / RecordBytes;
    QVERIFY2(kept < RecordCount, qPrintable(QStringLiteral("%1 records kept").arg(kept)));
    int previous = -1;
    for (qsizetype k = 0; k < kept; ++k) {
        const QByteArray got = received.sliced(k * RecordBytes, RecordBytes);
        const int index = got.left(6).toInt();
        QVERIFY(index > previous);
        QCOMPARE(got, record(index));
        previous = index;
    }
}

// A central PC that reads nothing for longer than the answer time-out still
// answers TCP, its window shut: the connection stays, and all that waited goes
// out once it reads again.
void CentralLinkTest::peerThatReadsNothingForAWhileKeepsItsConnection()
{
    constexpr int AnswerMs = 1000;
    LoopbackPeer peer(LoopbackPeer::Mode::Stalled);
    CentralLink link;
    link.setAnswerTimeout(AnswerMs);
    QVERIFY(openTo(link, peer));
    QSignalSpy lost(&link, &CentralLink::disconnected);
    const QTcpSocket *socket = socketOf(link);
    // Until both kernels' buffers are full and the rest waits in the link.
    const QByteArray chunk(64 * 1024, 'w');
    qint64 sent = 0;
    for (int i = 0; i < 1000 && socket->bytesToWrite() < CentralLink::MaxPendingBytes / 2; ++i) {
        link.send(chunk);
        sent += chunk.size();
        QTest::qWait(2);
    }
    QVERIFY2(socket->bytesToWrite() > 0, "the peer took everything in");

    QTest::qWait(3 * AnswerMs);
    QVERIFY(link.isConnected());
    QCOMPARE(lost.count(), 0);

    peer.resume();
    QTRY_COMPARE_WITH_TIMEOUT(peer.received().size(), sent, 60000);
    QVERIFY(link.isConnected());
    QCOMPARE(lost.count(), 0);
}

// The records of a change leave during the change itself, not on a later
// turn of the event loop after the window has repainted.
void CentralLinkTest::flushSendsWithoutTheEventLoop()
{
    LoopbackPeer peer;
    CentralLink link;
    QVERIFY(openTo(link, peer));

    link.send("AB00101:05");
    link.send("li00100:00");
    link.flush();
    // Waits on the central PC's side only: the desk's event loop does not run.
    QTcpSocket *central = peer.client();
    while (peer.received().size() < 20 && central->waitForReadyRead(5000)) {
    }
    QCOMPARE(peer.received(), QByteArray("AB00101:05li00100:00"));
}

void CentralLinkTest::reconnectsToAPeerThatComesBackOnTheSamePort()
{
    auto central = std::make_unique<LoopbackPeer>();
    const quint16 port = central->port();
    CentralLink link;
    link.setRetryDelays(100, 400);
    LinkSpies spies(link);
    QList<qint64> remainingAtRetry;
    connect(&link, &CentralLink::retryScheduled, this,
            [&link, &remainingAtRetry] { remainingAtRetry.append(link.nextAttemptInMs()); });
    // Each planned attempt, once due, is told as it begins.
    int retriesStarted = 0;
    connect(&link, &CentralLink::retryStarted, this, [&link, &retriesStarted] {
        QVERIFY(link.isConnecting());
        QCOMPARE(link.nextAttemptInMs(), qint64(-1));
        ++retriesStarted;
    });
    QVERIFY(openTo(link, *central));

    // The central PC shuts down: a drop, then refused attempts at growing delays.
    central->goAway();
    QVERIFY(spies.disconnected.wait(20000));
    QTRY_VERIFY_WITH_TIMEOUT(spies.retries.count() >= 5, 20000);
    QList<qint64> delays;
    for (const QList<QVariant> &arguments : std::as_const(spies.retries))
        delays.append(arguments.first().toLongLong());
    QCOMPARE(delays.mid(0, 5), (QList<qint64>{100, 200, 400, 400, 400}));
    QVERIFY(spies.failed.count() >= 4);
    QCOMPARE(spies.failed.first().first().toString(), QStringLiteral("Verbinding is geweigerd"));
    QVERIFY(retriesStarted >= 4);
    for (qint64 remaining : std::as_const(remainingAtRetry))
        QVERIFY(remaining <= 400);
    QVERIFY(
        std::any_of(remainingAtRetry.cbegin(), remainingAtRetry.cend(), [](qint64 ms) { return ms > 0; }));
    link.send("lost");

    // It comes back on the same port; the next record reaches it, and nothing
    // sent while it was away.
    central = std::make_unique<LoopbackPeer>(LoopbackPeer::Mode::Collect, port);
    QVERIFY2(central->isListening(), "the port was taken while the central PC was away");
    QTRY_COMPARE_WITH_TIMEOUT(spies.connected.count(), 2, 20000);
    QCOMPARE(link.nextAttemptInMs(), qint64(-1));
    link.send("after");
    QVERIFY(central->waitForBytes(5));
    QCOMPARE(central->received(), QByteArray("after"));

    // A connection closed at once does not start the delays again.
    const qsizetype retriesBefore = spies.retries.count();
    central->client()->close();
    QTRY_COMPARE_WITH_TIMEOUT(spies.retries.count(), retriesBefore + 1, 20000);
    QCOMPARE(spies.retries.last().first().toLongLong(), qint64(400));
}

void CentralLinkTest::delaysStartAgainOnlyAfterAConnectionHeld_data()
{
    QTest::addColumn<QByteArray>("opening");
    QTest::addColumn<int>("heldMs"); // before the central PC closes the connection
    QTest::addColumn<QList<qint64>>("delays");

    QTest::newRow("closed at once") << QByteArray() << 0 << QList<qint64>{20, 40, 80, 160, 160};
    QTest::newRow("greeted, then closed at once")
        << Records::Greeting.toByteArray() << 0 << QList<qint64>{20, 20, 20, 20, 20};
    QTest::newRow("closed once it lasted") << QByteArray() << 300 << QList<qint64>{20, 20, 20, 20, 20};
}

void CentralLinkTest::delaysStartAgainOnlyAfterAConnectionHeld()
{
    QFETCH(QByteArray, opening);
    QFETCH(int, heldMs);
    QFETCH(QList<qint64>, delays);

    // A central PC that accepts each connection, writes its opening and closes.
    QTcpServer central;
    QVERIFY(central.listen(QHostAddress::LocalHost));
    connect(&central, &QTcpServer::newConnection, this, [&central, opening, heldMs] {
        while (QTcpSocket *socket = central.nextPendingConnection()) {
            socket->write(opening);
            QTimer::singleShot(heldMs, socket, [socket] { socket->close(); });
        }
    });
    CentralLink link;
    link.setRetryDelays(20, 160);
    link.setSteadyAfter(100);
    LinkSpies spies(link);
    link.setPeer(QStringLiteral("127.0.0.1"), central.serverPort());
    link.open();

    QTRY_VERIFY_WITH_TIMEOUT(spies.retries.count() >= delays.size(), 20000);
    QList<qint64> planned;
    for (const QList<QVariant> &arguments : std::as_const(spies.retries))
        planned.append(arguments.first().toLongLong());
    QCOMPARE(planned.mid(0, delays.size()), delays);
    QCOMPARE(spies.failed.count(), 0);
}

void CentralLinkTest::loggingIsQuietUnlessSwitchedOn()
{
    linkLog.clear();
    previousHandler = qInstallMessageHandler(captureLinkLog);
    auto restore = qScopeGuard([] {
        qInstallMessageHandler(previousHandler);
        QLoggingCategory::setFilterRules(QString());
    });

    // Connect, drop, retry and a failed attempt, first with the defaults...
    auto run = [] {
        LoopbackPeer peer;
        CentralLink link;
        link.setRetryDelays(50, 50);
        QSignalSpy failed(&link, &CentralLink::failed);
        if (!openTo(link, peer))
            return false;
        peer.goAway();
        return failed.wait(20000);
    };
    QVERIFY(run());
    QCOMPARE(linkLog, QStringList());

    // ...then switched on, as QT_LOGGING_RULES does.
    QLoggingCategory::setFilterRules(QStringLiteral("orlavid.link.info=true"));
    QVERIFY(run());
    const QString log = linkLog.join(QLatin1Char('\n'));
    for (const char *step :
         {"connecting to", "connected to", "connection dropped", "next attempt in", "attempt failed"})
        QVERIFY2(log.contains(QLatin1String(step)), step);
}

QTEST_GUILESS_MAIN(CentralLinkTest)
#include "central_link_test.moc"
