// SPDX-License-Identifier: MIT
// The desks' server against broken and hostile peers, over real loopback TCP:
// silent connections at the address limit, a process out of file
// descriptors, a flooding desk, a store that stops the reading, and silence.
#include "desks/desk_server.h"
#include "desk_socket.h"
#include "record_splitter.h"
#include "records.h"

#include <QFile>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {
/// How long a test waits for what must come; costs nothing when it comes at once.
constexpr int Patience = 30000;

/// The log lines of the test, so that a test can count what the server said.
QStringList &logLines()
{
    static QStringList lines;
    return lines;
}

QtMessageHandler previousHandler = nullptr;

void keepLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    logLines().append(message);
    previousHandler(type, context, message);
}

qsizetype logged(const QString &part)
{
    return logLines().filter(part).size();
}

/// A DeskServer in this thread, listening on 127.0.0.1 at a port the system
/// picks (unless it could not: see isListening()), that keeps what it
/// reported, in order.
class ListeningServer : public DeskServer
{
public:
    ListeningServer()
    {
        connect(this, &DeskServer::recordReceived, this,
                [this](const QString &, quint16, const WireRecord &record) { records.append(record); });
        connect(this, &DeskServer::deskDisconnected, this,
                [this](const QString &, quint16 port) { disconnected.append(port); });
        listen(QHostAddress::LocalHost, 0);
    }

    /// A desk connected to it, past its greeting; null when it could not be.
    std::unique_ptr<QTcpSocket> connectDesk() const { return ::connectDesk(serverPort()); }

    QList<WireRecord> records;
    QList<quint16> disconnected;
};

/// The stream of a busy desk: @p calls calls, each a start, a summary and an end.
QByteArray calls(int calls)
{
    QByteArray stream;
    for (int i = 1; i <= calls; ++i) {
        stream += Records::lineStatus(1, i % 4);
        stream += Records::callSummary(QStringLiteral("AB"), i, i % 7, i % 60);
        stream += Records::lineStatus(0, i % 4);
    }
    return stream;
}

QList<WireRecord> decoded(const QByteArray &stream)
{
    RecordSplitter splitter;
    return splitter.feed(stream);
}

/// The state and timer of the server's end of each established connection on
/// @p port, as the kernel lists them: "tr" 2 is the keepalive timer.
QStringList serverSideTimers(quint16 port)
{
    QFile table(QStringLiteral("/proc/self/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    const QString local = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    QStringList timers;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QStringList fields = QString::fromLatin1(line).simplified().split(QLatin1Char(' '));
        // sl local remote st tx:rx tr:when ...
        if (fields.size() > 5 && fields[1].endsWith(local) && fields[3] == QLatin1String("01"))
            timers.append(fields[5].section(QLatin1Char(':'), 0, 0));
    }
    return timers;
}

/// CPU time this process has used, user and system, in milliseconds.
qint64 cpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}
} // namespace

class DeskServerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { previousHandler = qInstallMessageHandler(keepLog); }
    void init() { logLines().clear(); }

    // Connections that never say a word (their desks vanished, or a peer
    // holds them open) fill the address's slots; a desk that comes then
    // replaces the oldest and is heard.
    void silentConnectionsAtTheLimitDoNotLockADeskOut()
    {
        ListeningServer server;
        QVERIFY(server.isListening());

        std::vector<std::unique_ptr<QTcpSocket>> silent;
        for (int i = 0; i < DeskServer::MaxConnectionsPerAddress; ++i) {
            silent.push_back(server.connectDesk());
            QVERIFY(silent.back());
        }
        QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), DeskServer::MaxConnectionsPerAddress, Patience);
        // Every connection is watched by TCP keepalive, so a vanished desk is found.
        QCOMPARE(serverSideTimers(server.serverPort()),
                 QStringList(DeskServer::MaxConnectionsPerAddress, QStringLiteral("02")));

        const quint16 oldest = silent[0]->localPort(), nextOldest = silent[1]->localPort();
        auto desk = server.connectDesk();
        QVERIFY(desk);
        desk->write(Records::lineStatus(1, 2));
        QTRY_COMPARE_WITH_TIMEOUT(server.records.size(), 1, Patience);
        QCOMPARE(server.records.first(), WireRecord::lineStatus(WireRecord::Kind::LineStarted, 2));
        QCOMPARE(readEcho(*desk, 10), Records::lineStatus(1, 2));

        // The oldest went, and it was told.
        QCOMPARE(server.disconnected, QList<quint16>{oldest});
        QTRY_COMPARE_WITH_TIMEOUT(silent.front()->state(), QAbstractSocket::UnconnectedState, Patience);
        QCOMPARE(server.connectionCount(), DeskServer::MaxConnectionsPerAddress);
        QCOMPARE(silent[1]->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(logged(QStringLiteral("the oldest is closed for each new one")), 1);

        // A second desk past the limit replaces the next oldest, without another log line.
        auto second = server.connectDesk();
        QVERIFY(second);
        QTRY_COMPARE_WITH_TIMEOUT(server.disconnected.size(), 2, Patience);
        QCOMPARE(server.disconnected.last(), nextOldest);
        QCOMPARE(server.connectionCount(), DeskServer::MaxConnectionsPerAddress);
        QCOMPARE(logged(QStringLiteral("the oldest is closed for each new one")), 1);
    }

    // With no file descriptor left, a waiting connection cannot be accepted.
    // The server tries again about once a second (not in a busy loop), says
    // so once, and takes the desk when descriptors are free again.
    void outOfFileDescriptorsPausesAccepting()
    {
        ListeningServer server;
        QVERIFY(server.isListening());
        const int desk = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(desk >= 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(server.serverPort());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

        rlimit limit{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        const rlim_t before = limit.rlim_cur;
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        QVERIFY(lowestFree >= 0);
        ::close(lowestFree);
        limit.rlim_cur = rlim_t(lowestFree); // not one descriptor more
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        QCOMPARE(::open("/dev/null", O_RDONLY | O_CLOEXEC), -1);
        QCOMPARE(errno, EMFILE);

        // The kernel completes the connection; only the accept fails.
        QCOMPARE(::connect(desk, reinterpret_cast<const sockaddr *>(&to), sizeof to), 0);
        const qint64 cpuBefore = cpuMs();
        QElapsedTimer wall;
        wall.start();
        QTest::qWait(int(2.5 * DeskServer::AcceptPause.count()));
        const qint64 cpu = cpuMs() - cpuBefore;
        const qint64 elapsed = wall.elapsed();

        limit.rlim_cur = before;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);

        // A busy loop of accept would take a whole core for the time waited;
        // a try a second takes next to nothing.
        qInfo("out of descriptors for %lld ms: %lld ms of CPU", elapsed, cpu);
        QVERIFY2(cpu < elapsed / 4, qPrintable(QStringLiteral("%1 ms CPU in %2 ms").arg(cpu).arg(elapsed)));
        QCOMPARE(logged(QStringLiteral("cannot accept desks: Too many open files")), 1);
        QCOMPARE(server.connectionCount(), 0);

        QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 1, Patience);
        QCOMPARE(logged(QStringLiteral("accepting desks again")), 1);
        const QByteArray record = Records::lineStatus(1, 0);
        QCOMPARE(::send(desk, record.constData(), size_t(record.size()), MSG_NOSIGNAL),
                 ssize_t(record.size()));
        QTRY_COMPARE_WITH_TIMEOUT(server.records.size(), 1, Patience);
        QCOMPARE(server.records.first(), WireRecord::lineStatus(WireRecord::Kind::LineStarted, 0));
        ::close(desk);
    }

    // A desk that sends far more than any agent is read at the record limit,
    // all its connections together: TCP holds the rest, so it is slowed, said
    // once, and every record comes, in order, echoed whole.
    void aFloodingDeskIsSlowedAndLosesNothing_data()
    {
        QTest::addColumn<int>("connections");
        QTest::newRow("one connection") << 1;
        QTest::newRow("three connections of one address") << 3;
    }

    void aFloodingDeskIsSlowedAndLosesNothing()
    {
        QFETCH(int, connections);
        ListeningServer server;
        QVERIFY(server.isListening());
        constexpr int Rate = 500, Burst = 100;
        server.setRecordRate(Rate, Burst);
        QHash<quint16, QList<WireRecord>> perPort;
        connect(
            &server, &DeskServer::recordReceived, &server,
            [&](const QString &, quint16 port, const WireRecord &record) { perPort[port].append(record); });
        std::vector<std::unique_ptr<QTcpSocket>> desks;
        for (int i = 0; i < connections; ++i) {
            desks.push_back(server.connectDesk());
            QVERIFY(desks.back());
        }

        const QByteArray stream = calls(700 / connections);
        const QList<WireRecord> sent = decoded(stream);
        const qsizetype total = connections * sent.size();
        QElapsedTimer clock;
        clock.start();
        for (const auto &desk : desks)
            desk->write(stream);

        // Another desk is not held up by the flood: its record comes while the flood still goes on.
        QTRY_VERIFY_WITH_TIMEOUT(!server.records.isEmpty(), Patience);
        auto calm = ::connectDesk(server.serverPort(), QStringLiteral("127.0.0.2"));
        QVERIFY(calm);
        const WireRecord calmSummary = WireRecord::callSummary("CALM", 1, 2, 3);
        calm->write(calmSummary.wire());
        QTRY_VERIFY_WITH_TIMEOUT(server.records.contains(calmSummary), Patience);
        QVERIFY(server.records.size() < total);

        QTRY_COMPARE_WITH_TIMEOUT(server.records.size(), total + 1, Patience);
        const qint64 took = clock.elapsed();
        for (const auto &desk : desks) {
            QCOMPARE(perPort.value(desk->localPort()), sent);
            QCOMPARE(readEcho(*desk, stream.size()), stream);
        }
        // Unlimited, the records would all be there within milliseconds.
        const qint64 atTheRate = (total - Burst) * 1000 / Rate;
        qInfo("%lld records read in %lld ms (the rate allows them in %lld ms)", qint64(total), took,
              atTheRate);
        QVERIFY2(took >= atTheRate * 9 / 10, qPrintable(QStringLiteral("took only %1 ms").arg(took)));
        const qsizetype said = logged(QStringLiteral("desk 127.0.0.1 sends more than 500 records a second"));
        QVERIFY(said >= 1);
        QCOMPARE(said, logged(QStringLiteral("desk 127.0.0.1 is below the record limit again")) + 1);
        QCOMPARE(logged(QStringLiteral("127.0.0.2 sends more than")), 0);
        QCOMPARE(server.connectionCount(), connections + 1);
    }

    // Hostile desks that each send most of a long record and never its end
    // hold no more than the server's limit of held bytes plus a short tail
    // each: beyond it, a tail grows no further (TCP holds the bytes), and a
    // long one still coming is cut off as no record, said once. A desk sending
    // short records is read as ever, and every byte sent is reported.
    void connectionsTogetherHoldNoMoreThanTheLimit()
    {
        ListeningServer server;
        QVERIFY(server.isListening());
        constexpr qint64 Limit = 64 * 1024;
        constexpr int Hostile = 6;
        server.setHeldLimit(Limit);
        QHash<quint16, QByteArray> reported;
        connect(&server, &DeskServer::recordReceived, &server,
                [&](const QString &, quint16 port, const WireRecord &record) {
                    reported[port] += record.wire();
                });
        const QByteArray head = "\x1bs 0123456789abcdef " + QByteArray(20000, 'W').toHex();
        std::vector<std::unique_ptr<QTcpSocket>> hostile;
        QList<quint16> ports;
        for (int i = 0; i < Hostile; ++i) {
            hostile.push_back(::connectDesk(server.serverPort(), QStringLiteral("127.0.1.%1").arg(i + 1)));
            QVERIFY(hostile.back());
            ports.append(hostile.back()->localPort());
            hostile.back()->write(head);
            QVERIFY(hostile.back()->waitForBytesWritten(Patience));
        }
        qint64 most = 0;
        QTRY_VERIFY_WITH_TIMEOUT((most = std::max(most, server.heldBytes())) >= Limit, Patience);
        auto calm = ::connectDesk(server.serverPort(), QStringLiteral("127.0.0.2"));
        QVERIFY(calm);
        const QByteArray call = calls(3);
        calm->write(call);
        QCOMPARE(readEcho(*calm, call.size()), call);
        QTRY_COMPARE_WITH_TIMEOUT(reported.value(calm->localPort()), call, Patience);
        for (int i = 0; i < 20; ++i) {
            QTest::qWait(20);
            most = std::max(most, server.heldBytes());
        }
        qInfo("%d desks sending %lld bytes of one record each: %lld bytes held at most (limit %lld)", Hostile,
              qint64(head.size()), most, Limit);
        QVERIFY2(most <= Limit + DeskServer::ReadChunk + Hostile * DeskServer::TailWhenFull,
                 qPrintable(QString::number(most)));

        // More of the records: while the limit is reached, the long tails are cut off.
        for (const auto &desk : hostile) {
            desk->write("\n");
            desk->disconnectFromHost();
        }
        calm->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(server.disconnected.size(), Hostile + 1, Patience);
        QCOMPARE(server.heldBytes(), 0);
        QCOMPARE(logged(QStringLiteral("the most they may")), 1);
        for (const quint16 port : std::as_const(ports))
            QCOMPARE(reported.value(port), head + "\n");
    }

    // Records of long initials cost their bytes: all connections of one
    // address together are read at the byte rate, however few records they
    // make, and lose nothing; another address is not held up, and the limit
    // is said once.
    void anAddressIsReadAtItsByteRateOverAllItsConnections()
    {
        ListeningServer server;
        QVERIFY(server.isListening());
        constexpr qint64 Rate = 256 * 1024, Burst = 32 * 1024;
        server.setRecordRate(1000000, 1000000);
        server.setByteRate(Rate, Burst);
        QHash<quint16, QList<WireRecord>> perPort;
        connect(
            &server, &DeskServer::recordReceived, &server,
            [&](const QString &, quint16 port, const WireRecord &record) { perPort[port].append(record); });

        QByteArray stream;
        for (int i = 1; i <= 60; ++i)
            stream += Records::callSummary(QString(4000, QLatin1Char('W')), i, 1, 5);
        const QList<WireRecord> sent = decoded(stream);
        QCOMPARE(sent.size(), 60);
        auto first = server.connectDesk(), second = server.connectDesk();
        QVERIFY(first && second);
        QElapsedTimer clock;
        clock.start();
        first->write(stream);
        second->write(stream);

        QTRY_VERIFY_WITH_TIMEOUT(!server.records.isEmpty(), Patience);
        auto calm = ::connectDesk(server.serverPort(), QStringLiteral("127.0.0.2"));
        QVERIFY(calm);
        const WireRecord calmSummary = WireRecord::callSummary("CALM", 1, 2, 3);
        calm->write(calmSummary.wire());
        QTRY_VERIFY_WITH_TIMEOUT(perPort.value(calm->localPort()).contains(calmSummary), Patience);
        QVERIFY(server.records.size() < 2 * sent.size());

        QTRY_COMPARE_WITH_TIMEOUT(server.records.size(), 2 * sent.size() + 1, Patience);
        const qint64 took = clock.elapsed();
        QCOMPARE(perPort.value(first->localPort()), sent);
        QCOMPARE(perPort.value(second->localPort()), sent);
        QCOMPARE(readEcho(*first, stream.size()), stream);
        QCOMPARE(readEcho(*second, stream.size()), stream);
        // Each connection alone, or unlimited, would be done within milliseconds.
        const qint64 atTheRate = (2 * stream.size() - Burst) * 1000 / Rate;
        qInfo("%lld bytes from one address read in %lld ms (the byte rate allows them in %lld ms)",
              2 * qint64(stream.size()), took, atTheRate);
        QVERIFY2(took >= atTheRate * 9 / 10, qPrintable(QStringLiteral("took only %1 ms").arg(took)));
        // Said once per episode above the rate: again only after the budget filled up in a pause.
        const qsizetype said = logged(QStringLiteral("desk 127.0.0.1 sends more than 262144 bytes a second"));
        QVERIFY(said >= 1);
        QCOMPARE(said, logged(QStringLiteral("desk 127.0.0.1 is below the byte limit again")) + 1);
        QCOMPARE(logged(QStringLiteral("127.0.0.2 sends more than")), 0);
    }

    // A desk that floods without ever reading its echo (its address allowed
    // far more than the default byte rate): the echo beyond the cap is dropped
    // and said once, and its last record still counts.
    void aDeskThatReadsNoEchoLosesEchoNotRecords()
    {
        ListeningServer server;
        QVERIFY(server.isListening());
        server.setByteRate(1024 * 1024 * 1024, 1024 * 1024 * 1024);
        auto flood = server.connectDesk();
        QVERIFY(flood);
        flood->setReadBufferSize(1);
        const QByteArray chunk(64 * 1024, 'z');
        for (int i = 0; i < 256; ++i)
            flood->write(chunk);
        // ":00" ends the garbage before it, else the garbage would be its initials.
        flood->write(":00FL00101:05");
        const WireRecord last = WireRecord::callSummary("FL", 1, 1, 5);
        QTRY_VERIFY_WITH_TIMEOUT(server.records.contains(last), Patience);
        QCOMPARE(logged(QStringLiteral("does not read its echo")), 1);
    }

    // While the store cannot take more, no desk is read: their records wait
    // in TCP, unechoed, and all come once reading is on again.
    void readingStopsAndResumes()
    {
        constexpr int IdleMs = 200;
        ListeningServer server;
        QVERIFY(server.isListening());
        auto early = server.connectDesk();
        QVERIFY(early);
        QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 1, Patience);

        server.setReading(false);
        auto late = server.connectDesk();
        QVERIFY(late);
        QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 2, Patience);
        const QByteArray first = calls(20), second = calls(30);
        early->write(first);
        late->write(second);
        QVERIFY(early->waitForBytesWritten(Patience));
        QVERIFY(late->waitForBytesWritten(Patience));
        QTest::qWait(3 * IdleMs);
        QVERIFY(server.records.isEmpty());
        QVERIFY(server.disconnected.isEmpty());
        QCOMPARE(early->bytesAvailable() + late->bytesAvailable(), 0);

        server.setReading(true);
        const qsizetype expected = decoded(first).size() + decoded(second).size();
        QTRY_COMPARE_WITH_TIMEOUT(server.records.size(), expected, Patience);
        QCOMPARE(readEcho(*early, first.size()), first);
        QCOMPARE(readEcho(*late, second.size()), second);
    }

    // A desk that offers the numbered link is answered at once. What it sends in
    // the old form after its offer comes again numbered, so it is not reported;
    // its run and numbered records are. The central's own words reach the desk
    // between its echoes. A silent desk stays connected.
    void numberedLinkIsAnsweredAndKeptApart()
    {
        ListeningServer server;
        QVERIFY(server.isListening());
        auto desk = server.connectDesk();
        QVERIFY(desk);
        const QByteArray offer("\x1b"
                               "v 2\n");
        desk->write(offer);
        QCOMPARE(readEcho(*desk, offer.size() + Records::NumberedAnswer.size()),
                 offer + Records::NumberedAnswer.toByteArray());

        const QByteArray old = Records::lineStatus(1, 0) + Records::session(0x1234, u"AB");
        const QByteArray run("\x1b"
                             "n 0000000000001234 4142 1 5000\n");
        const QByteArray began("\x1b"
                               "b 1 20 0 0\n");
        desk->write(old + run + began);
        QCOMPARE(readEcho(*desk, old.size() + run.size() + began.size()), old + run + began);
        QTRY_COMPARE_WITH_TIMEOUT(server.records.size(), 3, Patience);
        QCOMPARE(server.records[0].kind, WireRecord::Kind::Offer);
        QCOMPARE(server.records[1].kind, WireRecord::Kind::Run);
        QCOMPARE(server.records[2].kind, WireRecord::Kind::Began);
        QCOMPARE(server.records[2].agoMs, 20);

        QVERIFY(server.write(QStringLiteral("127.0.0.1"), desk->localPort(), Records::acknowledgement(1)));
        QCOMPARE(readEcho(*desk, 5), QByteArray("\x1b"
                                                "A 1\n"));
        QVERIFY(!server.write(QStringLiteral("127.0.0.1"), quint16(desk->localPort() + 1), "x"));

        QTest::qWait(300);
        QCOMPARE(desk->state(), QAbstractSocket::ConnectedState);
        QVERIFY(server.disconnected.isEmpty());
    }
};

QTEST_GUILESS_MAIN(DeskServerTest)
#include "desk_server_test.moc"
