/*
 * Exercises SocketControl against LoopbackPeer listeners on 127.0.0.1. Service and host members
 * are set and read back to check lookup and refusal. connectToPeer is shown to return at once and
 * finish later: Connect fires on success, and LastError arrives on refusal or timeout while State
 * still reads 3. Further cases cover the bytes a write puts on the wire, writes outside a live
 * connection that vanish silently, and how local and remote closes differ. They also check that
 * received bytes are counted as discarded and that unsent bytes stay under MaxPendingBytes.
 */
#include "loopback_peer.h"
#include "socket_control.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

// QTest columns and QFETCH need these types registered with the meta-type system.
Q_DECLARE_METATYPE(SocketMember)
Q_DECLARE_METATYPE(LoopbackPeer::Mode)

namespace {

/// Reads TCP_NODELAY of the control's own socket from the system.
bool hasNoDelay(const SocketControl &control)
{
    // Exactly one child QTcpSocket is expected. None, several, or a failing getsockopt all read as
    // no TCP_NODELAY, so the check fails.
    const auto sockets = control.findChildren<QTcpSocket *>();
    if (sockets.size() != 1)
        return false;
    int flag = 0;
    socklen_t size = sizeof flag;
    // The option comes from the kernel through the descriptor, so it shows what the system
    // applies.
    if (::getsockopt(static_cast<int>(sockets.first()->socketDescriptor()), IPPROTO_TCP, TCP_NODELAY, &flag,
                     &size) != 0)
        return false;
    return flag != 0;
}

/// What happened when LastError was delivered.
struct ErrorSeen
{
    int count = 0;
    QString message;
    // Stays -1 until an error arrives; after that, it holds the State the control reported from
    // inside the LastError handler.
    int stateDuring = -1;
};

void watchErrors(SocketControl &control, ErrorSeen &seen)
{
    // Using the control as context object ties the connection's lifetime to it; the third argument
    // is ignored.
    QObject::connect(&control, &SocketControl::LastError, &control,
                     [&control, &seen](int, const QString &message, qint16 *) {
                         ++seen.count;
                         seen.message = message;
                         // State is read during delivery, which is how the tests tell an error
                         // raised while an attempt runs (3) from one raised later.
                         seen.stateDuring = control.get(SocketMember::State).toInt();
                     });
}

} // namespace

class SocketControlTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void services_data();
    void services();
    void hosts_data();
    void hosts();
    void connectNeedsHostAndPort();
    void connectsAfterTheCallReturned();
    void refusedAttemptEndsInLastError();
    void attemptThatNeverAnswersEndsInLastError();
    void writeSendsOneBytePerCharacter_data();
    void writeSendsOneBytePerCharacter();
    void writesAreSilentWhileNotConnected();
    void closeRaisesNoDisconnect();
    void peerThatClosesIsQuietAndLaterWritesAreLost();
    void nothingReceivedIsKept_data();
    void nothingReceivedIsKept();
    void unsentBytesStayBoundedWhenPeerStopsReading();
};

void SocketControlTest::init()
{
    // The link must never talk on the console, whatever state it is in.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

void SocketControlTest::services_data()
{
    QTest::addColumn<SocketMember>("member");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QVariant>("name");
    QTest::addColumn<QVariant>("port");

    // Refused rows expect both members to stay an invalid QVariant, so a refused set stores
    // nothing.
    const QVariant none;
    // Setting either member fills the other: a name looks up its port and a port looks up its
    // name, through the system's services database, which these rows expect to know echo and http.
    QTest::newRow("echo by name") << SocketMember::ServiceName << QVariant(QStringLiteral("echo")) << true
                                  << QVariant(QStringLiteral("echo")) << QVariant(7);
    QTest::newRow("name from the database") << SocketMember::ServiceName << QVariant(QStringLiteral("http"))
                                            << true << QVariant(QStringLiteral("http")) << QVariant(80);
    QTest::newRow("digits as a name") << SocketMember::ServiceName << QVariant(QStringLiteral("40999"))
                                      << true << QVariant(QStringLiteral("40999")) << QVariant(40999);
    QTest::newRow("echo by port") << SocketMember::ServicePort << QVariant(7.0) << true
                                  << QVariant(QStringLiteral("echo")) << QVariant(7);
    // Ports arrive as doubles. 40999 is above the signed 16-bit maximum and is still accepted;
    // with no service at that port, the name reads back as its digits.
    QTest::newRow("port above 32767") << SocketMember::ServicePort << QVariant(40999.0) << true
                                      << QVariant(QStringLiteral("40999")) << QVariant(40999);
    QTest::newRow("unknown name") << SocketMember::ServiceName << QVariant(QStringLiteral("no-such-service"))
                                  << false << none << none;
    QTest::newRow("empty name") << SocketMember::ServiceName << QVariant(QString()) << false << none << none;
    // 0, values past 65535 and fractions such as 7.5 are each refused.
    QTest::newRow("port 0") << SocketMember::ServicePort << QVariant(0.0) << false << none << none;
    QTest::newRow("port beyond 65535")
        << SocketMember::ServicePort << QVariant(65536.0) << false << none << none;
    QTest::newRow("port with a fraction")
        << SocketMember::ServicePort << QVariant(7.5) << false << none << none;
}

void SocketControlTest::services()
{
    QFETCH(SocketMember, member);
    QFETCH(QVariant, value);
    QFETCH(bool, accepted);
    QFETCH(QVariant, name);
    QFETCH(QVariant, port);

    SocketControl control;
    QCOMPARE(control.set(member, value), accepted);
    QCOMPARE(control.get(SocketMember::ServiceName), name);
    QCOMPARE(control.get(SocketMember::ServicePort), port);
}

void SocketControlTest::hosts_data()
{
    QTest::addColumn<SocketMember>("member");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QVariant>("name");
    QTest::addColumn<QVariant>("address");

    // Setting an address fills the name by reverse lookup, and setting a name fills the address by
    // forward lookup. A name that is itself an address keeps its text as the name.
    QTest::newRow("loopback address")
        << SocketMember::HostAddress << QStringLiteral("127.0.0.1") << true
        << QVariant(QStringLiteral("localhost")) << QVariant(QStringLiteral("127.0.0.1"));
    QTest::newRow("localhost") << SocketMember::HostName << QStringLiteral("localhost") << true
                               << QVariant(QStringLiteral("localhost"))
                               << QVariant(QStringLiteral("127.0.0.1"));
    QTest::newRow("address as a name")
        << SocketMember::HostName << QStringLiteral("127.0.0.1") << true
        << QVariant(QStringLiteral("127.0.0.1")) << QVariant(QStringLiteral("127.0.0.1"));
    // A documentation address: no name can be found for it.
    QTest::newRow("address without a name")
        << SocketMember::HostAddress << QStringLiteral("192.0.2.1") << true
        << QVariant(QStringLiteral("192.0.2.1")) << QVariant(QStringLiteral("192.0.2.1"));
    // A name that does not resolve is still accepted, with no address, while text that is not an
    // address is refused for HostAddress.
    QTest::newRow("name not found") << SocketMember::HostName << QStringLiteral("no-such-host.invalid")
                                    << true << QVariant(QStringLiteral("no-such-host.invalid")) << QVariant();
    QTest::newRow("not an address") << SocketMember::HostAddress << QStringLiteral("central") << false
                                    << QVariant() << QVariant();
    QTest::newRow("empty name") << SocketMember::HostName << QString() << false << QVariant() << QVariant();
}

void SocketControlTest::hosts()
{
    QFETCH(SocketMember, member);
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    QFETCH(QVariant, name);
    QFETCH(QVariant, address);

    SocketControl control;
    QCOMPARE(control.set(member, value), accepted);
    QCOMPARE(control.get(SocketMember::HostName), name);
    QCOMPARE(control.get(SocketMember::HostAddress), address);
}

void SocketControlTest::connectNeedsHostAndPort()
{
    SocketControl noHost;
    noHost.set(SocketMember::ServiceName, QStringLiteral("echo"));
    // A nonzero result means the attempt was refused outright, here because host or port is unset;
    // State stays 0 afterwards.
    QVERIFY(noHost.connectToPeer().toInt() != 0);

    SocketControl noPort;
    noPort.set(SocketMember::HostAddress, QStringLiteral("127.0.0.1"));
    QVERIFY(noPort.connectToPeer().toInt() != 0);
    QCOMPARE(noPort.get(SocketMember::State).toInt(), 0);
}

void SocketControlTest::connectsAfterTheCallReturned()
{
    LoopbackPeer peer;
    QVERIFY(peer.isListening());
    SocketControl control;
    QSignalSpy connects(&control, &SocketControl::Connect);
    ErrorSeen errors;
    watchErrors(control, errors);

    control.set(SocketMember::HostAddress, QStringLiteral("127.0.0.1"));
    control.set(SocketMember::ServicePort, static_cast<double>(peer.port()));
    // A 0 return only means the attempt started; the handshake completes in the event loop, which
    // the QTRY macros below run.
    QCOMPARE(control.connectToPeer().toInt(), 0);
    QCOMPARE(control.get(SocketMember::State).toInt(), 3);
    QCOMPARE(control.get(SocketMember::Connected).toBool(), false);
    QCOMPARE(connects.count(), 0);
    QVERIFY(control.connectToPeer().toInt() != 0); // one attempt at a time

    QTRY_COMPARE_WITH_TIMEOUT(connects.count(), 1, 20000);
    QCOMPARE(control.get(SocketMember::Connected).toBool(), true);
    QCOMPARE(control.get(SocketMember::State).toInt(), 4);
    QTRY_VERIFY_WITH_TIMEOUT(peer.client() != nullptr, 20000);
    QVERIFY(hasNoDelay(control));
    QCOMPARE(errors.count, 0);
}

void SocketControlTest::refusedAttemptEndsInLastError()
{
    SocketControl control;
    QSignalSpy connects(&control, &SocketControl::Connect);
    ErrorSeen errors;
    watchErrors(control, errors);
    control.set(SocketMember::HostAddress, QStringLiteral("127.0.0.1"));
    // closedPort binds a free port and releases it, so this attempt meets a refusal.
    control.set(SocketMember::ServicePort, static_cast<double>(closedPort()));

    QCOMPARE(control.connectToPeer().toInt(), 0);
    // The refusal is not reported inside connectToPeer. It comes on a later event-loop turn, with
    // State 3 while the handler runs and 0 afterwards.
    QCOMPARE(errors.count, 0);
    QTRY_COMPARE_WITH_TIMEOUT(errors.count, 1, 20000);
    QCOMPARE(errors.message, QStringLiteral("Connection refused"));
    QCOMPARE(errors.stateDuring, 3);
    QCOMPARE(control.get(SocketMember::State).toInt(), 0);
    QCOMPARE(control.get(SocketMember::Connected).toBool(), false);
    QCOMPARE(connects.count(), 0);
}

void SocketControlTest::attemptThatNeverAnswersEndsInLastError()
{
    // A listener whose queue of unaccepted connections is full lets further
    // attempts hang without an answer.
    QTcpServer server;
    // Backlog 0 and paused accepting let the queue fill after a few connections. Each filler gets
    // one second, and the first that cannot connect in time shows that further attempts now hang.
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

    SocketControl control;
    QCOMPARE(control.connectTimeout(), SocketControl::DefaultConnectTimeoutMs);
    // Using 500 ms instead of the default keeps the timed-out LastError well inside the 20-second
    // wait.
    control.setConnectTimeout(500);
    ErrorSeen errors;
    watchErrors(control, errors);
    control.set(SocketMember::HostAddress, QStringLiteral("127.0.0.1"));
    control.set(SocketMember::ServicePort, static_cast<double>(server.serverPort()));
    QCOMPARE(control.connectToPeer().toInt(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(errors.count, 1, 20000);
    // A timeout is reported through LastError like a refusal, with State 3 during delivery and 0
    // afterwards.
    QCOMPARE(errors.message, QStringLiteral("Connection timed out"));
    QCOMPARE(errors.stateDuring, 3);
    QCOMPARE(control.get(SocketMember::State).toInt(), 0);
}

void SocketControlTest::writeSendsOneBytePerCharacter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<QByteArray>("bytes");

    const QString long40k(40000, QLatin1Char('x'));
    // Each character becomes one byte. Latin-1 characters keep their code (ë is 0xEB), anything
    // above becomes ?, a surrogate pair counts once, and a lone surrogate also gives ?.
    QTest::newRow("record") << QStringLiteral("li01000:00") << qint64(10) << QByteArray("li01000:00");
    QTest::newRow("latin-1") << QStringLiteral(u"Zoë") << qint64(3) << QByteArray("Zo\xEB");
    QTest::newRow("beyond latin-1") << QStringLiteral(u"€Ω") << qint64(2) << QByteArray("??");
    QTest::newRow("surrogate pair is one character")
        << QStringLiteral(u"A😀B") << qint64(3) << QByteArray("A?B");
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << qint64(1) << QByteArray("?");
    // A length shorter than the text sends only that many characters: 10 of 13 here.
    QTest::newRow("shorter length cuts")
        << QStringLiteral("li01000:00xyz") << qint64(10) << QByteArray("li01000:00");
    QTest::newRow("40000 characters") << long40k << qint64(40000) << long40k.toLatin1();
    // The length a 16-bit count would wrap 40000 to: the text still goes whole.
    QTest::newRow("negative length") << long40k << qint64(-25536) << long40k.toLatin1();
}

void SocketControlTest::writeSendsOneBytePerCharacter()
{
    QFETCH(QString, text);
    QFETCH(qint64, length);
    QFETCH(QByteArray, bytes);

    LoopbackPeer peer;
    SocketControl control;
    QVERIFY(connectTo(control, peer));
    control.write(text, length);
    // The one-character marker shows where the first write ended, so both a cut and surplus bytes
    // break the comparison.
    control.write(QStringLiteral("|"), 1);
    QVERIFY(peer.waitForBytes(bytes.size() + 1));
    QCOMPARE(peer.received(), bytes + '|');
}

void SocketControlTest::writesAreSilentWhileNotConnected()
{
    LoopbackPeer peer;
    SocketControl control;
    // Only the write made while connected reaches the peer. The writes before any host or port,
    // during the attempt, after close and after the peer saw the socket go are all dropped, and
    // failOnWarning keeps them silent.
    control.write(QStringLiteral("never set up"), 12);

    control.set(SocketMember::HostAddress, QStringLiteral("127.0.0.1"));
    control.set(SocketMember::ServicePort, static_cast<double>(peer.port()));
    QCOMPARE(control.connectToPeer().toInt(), 0);
    control.write(QStringLiteral("connecting"), 10);
    QTRY_VERIFY_WITH_TIMEOUT(control.get(SocketMember::Connected).toBool(), 20000);
    control.write(QStringLiteral("open"), 4);

    control.close();
    control.write(QStringLiteral("closed"), 6);
    QVERIFY(peer.waitForClientGone());
    control.write(QStringLiteral("gone"), 4);
    QTest::qWait(50);
    QCOMPARE(peer.received(), QByteArray("open"));
}

void SocketControlTest::closeRaisesNoDisconnect()
{
    LoopbackPeer peer;
    SocketControl control;
    QSignalSpy disconnects(&control, &SocketControl::Disconnect);
    QVERIFY(connectTo(control, peer));
    control.write(QStringLiteral("last"), 4);
    // close takes effect at once, yet the bytes written just before it still reach the peer.
    control.close();
    QCOMPARE(control.get(SocketMember::Connected).toBool(), false);
    QCOMPARE(control.get(SocketMember::State).toInt(), 0);
    QVERIFY(peer.waitForClientGone());
    QCOMPARE(peer.received(), QByteArray("last"));
    // The 50 ms wait gives a queued Disconnect time to show up; a local close must emit none.
    QTest::qWait(50);
    QCOMPARE(disconnects.count(), 0);
}

void SocketControlTest::peerThatClosesIsQuietAndLaterWritesAreLost()
{
    LoopbackPeer peer;
    SocketControl control;
    QSignalSpy disconnects(&control, &SocketControl::Disconnect);
    ErrorSeen errors;
    watchErrors(control, errors);
    QVERIFY(connectTo(control, peer));

    peer.client()->close();
    // This write happens before the control has processed the peer's close. The test only requires
    // that it raises no warning, not that it arrives.
    control.write(QStringLiteral("li01000:00"), 10); // before the close is seen
    QTRY_COMPARE_WITH_TIMEOUT(disconnects.count(), 1, 20000);
    QCOMPARE(control.get(SocketMember::Connected).toBool(), false);
    QCOMPARE(control.get(SocketMember::State).toInt(), 0);
    // After the remote close, further writes are dropped and raise no second Disconnect.
    control.write(QStringLiteral("li00000:00"), 10);
    QTest::qWait(50);
    QCOMPARE(disconnects.count(), 1);
    // Whatever the socket said about the lost peer came while no attempt was under way.
    QVERIFY(errors.count == 0 || errors.stateDuring != 3);
}

void SocketControlTest::nothingReceivedIsKept_data()
{
    QTest::addColumn<LoopbackPeer::Mode>("mode");
    QTest::addColumn<qint64>("flood");

    // Echo sends the 1000 written bytes back, and flood has the peer push 32 MiB. Either way,
    // every received byte must be counted as discarded, with none held.
    QTest::newRow("echo") << LoopbackPeer::Mode::Echo << qint64(0);
    QTest::newRow("flood") << LoopbackPeer::Mode::Collect << qint64(32) * 1024 * 1024;
}

void SocketControlTest::nothingReceivedIsKept()
{
    QFETCH(LoopbackPeer::Mode, mode);
    QFETCH(qint64, flood);

    LoopbackPeer peer(mode);
    SocketControl control;
    QVERIFY(connectTo(control, peer));
    const QString record = QStringLiteral("li01000:00");
    for (int i = 0; i < 100; ++i)
        control.write(record, record.size());
    if (flood > 0)
        peer.client()->write(QByteArray(flood, 'f'));

    const qint64 expected = flood > 0 ? flood : 100 * record.size();
    // The 60-second limit leaves room to drain 32 MiB through the loopback.
    QTRY_COMPARE_WITH_TIMEOUT(control.bytesDiscarded(), expected, 60000);
    QCOMPARE(control.bytesHeld(), qint64(0));
    // The control's own 100 records of 10 bytes reach the peer unchanged, and the connection
    // survives the flood.
    QCOMPARE(peer.received().size(), 100 * record.size());
    QVERIFY(control.get(SocketMember::Connected).toBool());
}

void SocketControlTest::unsentBytesStayBoundedWhenPeerStopsReading()
{
    LoopbackPeer peer(LoopbackPeer::Mode::Stalled);
    SocketControl control;
    QVERIFY(connectTo(control, peer));
    // 1000 writes of 40000 characters offer 40 MB to a peer that holds at most one byte in its
    // read buffer, so the system buffers fill and the rest must wait in the control.
    const QString record(40000, QLatin1Char('r'));
    qint64 mostPending = 0;
    for (int i = 0; i < 1000; ++i) {
        control.write(record, record.size());
        mostPending = std::max(mostPending, control.bytesPending());
        // Every 50 writes, a short wait runs the event loop so queued data can move to the system
        // between bursts.
        if (i % 50 == 0)
            QTest::qWait(10);
    }
    // Some bytes must have been pending, which shows the stall was reached, yet never more than
    // MaxPendingBytes, and the link stays connected.
    QVERIFY(mostPending > 0);
    QVERIFY(mostPending <= SocketControl::MaxPendingBytes);
    QVERIFY(control.get(SocketMember::Connected).toBool());
}

QTEST_GUILESS_MAIN(SocketControlTest)
#include "socket_control_test.moc"
