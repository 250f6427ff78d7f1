// SPDX-License-Identifier: MIT
// The board's web server in this process, over real sockets on 127.0.0.1,
// with the store replaced by sources the test holds: a day's read that ends
// when the test says, a health the test sets, a clock the test sets.

#include "model/clock.h"
#include "log_capture.h"
#include "web/board_hub.h"
#include "web/board_server.h"
#include "wire_record.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QPromise>
#include <QSemaphore>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QWebSocket>

#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {
constexpr int Patience = 30000;
const QString Token = QStringLiteral("board-server-test-token");
const QString Today = QStringLiteral("2026-12-13");
const QString ConfiguredName = QStringLiteral("wallboard.example.lan");
/// An address of another interface, written as an administrator might.
const QString ConfiguredAddress = QStringLiteral("FD00:0:0::5");

/// One HTTP exchange as the wire carries it.
struct Exchange
{
    int status = 0;
    QByteArray head;
    QByteArray body;
    bool hasHeader(const QByteArray &line) const { return head.toLower().contains(line.toLower()); }
    /// The value of the header @p name, trimmed; empty when absent.
    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n')) {
            if (line.toLower().startsWith(name.toLower() + ':'))
                return line.mid(name.size() + 1).trimmed();
        }
        return {};
    }
};

/// Reads one answer (its head, then Content-Length bytes of body) from @p socket.
Exchange readAnswer(QTcpSocket &socket, QByteArray &buffer)
{
    Exchange exchange;
    QElapsedTimer clock;
    clock.start();
    // The server runs in this thread: wait with its events going on.
    while (!buffer.contains("\r\n\r\n") && clock.elapsed() < Patience &&
           (socket.bytesAvailable() > 0 || socket.state() == QAbstractSocket::ConnectedState)) {
        if (socket.bytesAvailable() == 0)
            QTest::qWait(5);
        buffer += socket.readAll();
    }
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return exchange;
    exchange.head = buffer.left(end);
    buffer.remove(0, end + 4);
    exchange.status = exchange.head.mid(9, 3).toInt();
    qsizetype length = 0;
    for (const QByteArray &line : exchange.head.split('\n')) {
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    }
    while (buffer.size() < length && clock.elapsed() < Patience) {
        if (socket.bytesAvailable() == 0)
            QTest::qWait(5);
        buffer += socket.readAll();
    }
    exchange.body = buffer.left(length);
    buffer.remove(0, length);
    return exchange;
}

StoredRecord summary(const QString &initials, qint64 arrivedMs)
{
    StoredRecord record;
    record.arrivedMs = arrivedMs;
    record.day = QDateTime::fromMSecsSinceEpoch(arrivedMs).date().toString(Qt::ISODate);
    record.site = QStringLiteral("Gent");
    record.desk = QStringLiteral("10.0.0.7");
    record.kind = StoredRecord::Kind::Summary;
    record.initials = initials;
    record.count = 3;
    record.averageSeconds = 70;
    record.raw = initials + QStringLiteral("00301:10");
    return record;
}

/// A numbered record of desk 10.0.0.@p desk at Gent as stored: a call that ended and counted
/// ("e"), or an Undo Last ("u"), with the agent's figures after it, at 2026-12-13 @p at.
StoredRecord numbered(int desk, QTime at, const QByteArray &wire, qint64 count, qint64 average)
{
    StoredRecord record;
    record.arrivedMs = QDateTime(QDate(2026, 12, 13), at).toMSecsSinceEpoch();
    record.day = Today;
    record.site = QStringLiteral("Gent");
    record.desk = QStringLiteral("10.0.0.%1").arg(desk);
    record.kind = StoredRecord::Kind::Summary;
    record.initials = QStringLiteral("AB");
    record.count = count;
    record.averageSeconds = average;
    const WireRecord decoded = WireRecord::extended(wire);
    record.line = decoded.kind == WireRecord::Kind::Ended ? decoded.lineIndex + 1 : 0;
    record.raw = WireRecord::escaped(wire);
    return record;
}

/// A day of two agents with the same initials, AB, one on each of two desks.
/// Desk 7: a call on line 1 (60 s), one on line 2 (200 s and 30 s on hold in
/// two holds), one of 100 s taken back by Undo Last; the desk says its average
/// is 131 s. Desk 8: its first call counts 2 (one before it not seen), then
/// one of 50 s with 10 s on hold; average 50 s.
QList<StoredRecord> twoAgentsDay()
{
    return {
        numbered(7, QTime(9, 0),
                 "\x1b"
                 "e 1 0 0 60 0 0 1 60\n",
                 1, 60),
        numbered(8, QTime(9, 5),
                 "\x1b"
                 "e 1 0 3 40 0 0 2 50\n",
                 2, 50),
        numbered(7, QTime(9, 10),
                 "\x1b"
                 "e 2 0 1 200 30 2 2 131\n",
                 2, 131),
        numbered(7, QTime(9, 20),
                 "\x1b"
                 "e 3 0 0 100 0 0 3 120\n",
                 3, 120),
        numbered(7, QTime(9, 21),
                 "\x1b"
                 "u 4 0 2 131\n",
                 2, 131),
        numbered(8, QTime(11, 0, 30),
                 "\x1b"
                 "e 2 0 3 50 10 1 3 50\n",
                 3, 50),
    };
}

/// Holds every free descriptor of this process, under a lowered limit, until it goes.
class DescriptorsHeld
{
public:
    DescriptorsHeld()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        int highest = 0;
        for (const QString &name :
             QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::Files))
            highest = std::max(highest, name.toInt());
        rlimit low = m_saved;
        low.rlim_cur = std::min<rlim_t>(m_saved.rlim_cur, rlim_t(highest) + 64);
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; m_held.size() < 100000 && (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            m_held.push_back(fd);
        m_full = errno == EMFILE;
    }
    ~DescriptorsHeld() { release(); }
    bool full() const { return m_full; }
    void release()
    {
        for (const int fd : m_held)
            ::close(fd);
        m_held.clear();
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }

private:
    rlimit m_saved{};
    std::vector<int> m_held;
    bool m_full = false;
};

/// A day's read of a store that cannot answer.
QFuture<void> failedRead(const QString &, const QString &, const BoardSources::RecordSink &)
{
    QPromise<void> promise;
    promise.start();
    promise.setException(std::make_exception_ptr(std::runtime_error("database away")));
    promise.finish();
    return promise.future();
}

/// A day's read on a thread of its own that feeds its records once let go.
class HeldRead
{
public:
    QFuture<void> start(const QList<StoredRecord> &records, const BoardSources::RecordSink &sink)
    {
        m_promise.start();
        QFuture<void> future = m_promise.future();
        m_thread.reset(QThread::create([this, records, sink] {
            m_go.acquire();
            for (const StoredRecord &record : records)
                sink(record);
            m_promise.finish();
        }));
        m_thread->start();
        return future;
    }
    void release() { m_go.release(); }
    ~HeldRead()
    {
        if (m_thread) {
            m_go.release();
            m_thread->wait();
        }
    }

private:
    QPromise<void> m_promise;
    QSemaphore m_go;
    std::unique_ptr<QThread> m_thread;
};
} // namespace

class BoardServerTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Board> m_board;
    qint64 m_now = QDateTime(QDate(2026, 12, 13), QTime(10, 0)).toMSecsSinceEpoch();
    QJsonObject m_health;
    std::function<QFuture<void>(const QString &, const QString &, BoardSources::RecordSink)> m_readDay;
    std::unique_ptr<BoardServer> m_server;

    BoardSources sources(const QString &token = Token)
    {
        BoardSources s;
        s.board = m_board.get();
        s.readDay = [this](const QString &day, const QString &site, BoardSources::RecordSink sink,
                           BoardSources::BeforeSink) { return m_readDay(day, site, std::move(sink)); };
        s.health = [this] { return m_health; };
        s.now = [this] { return m_now; };
        s.site = QStringLiteral("Gent");
        s.token = token;
        s.hostNames = {ConfiguredName, ConfiguredAddress};
        return s;
    }

    quint16 port() const { return m_server->port(); }
    QByteArray host() const { return "127.0.0.1:" + QByteArray::number(port()); }

    /// Sends @p request ("HOST" standing for the server's address) on a connection of its own,
    /// from the address @p from.
    Exchange send(QByteArray request, const QHostAddress &from = QHostAddress(QHostAddress::LocalHost))
    {
        QTcpSocket socket;
        if (!socket.bind(from))
            return {};
        socket.connectToHost(QHostAddress::LocalHost, port());
        if (!socket.waitForConnected(Patience))
            return {};
        request.replace("HOST", host());
        socket.write(request.contains("\r\n\r\n") ? request : request + "\r\n");
        QByteArray buffer;
        return readAnswer(socket, buffer);
    }

    Exchange get(const QByteArray &path,
                 const QByteArray &extraHeaders = "Authorization: Bearer " + Token.toUtf8() + "\r\n")
    {
        return send("GET " + path + " HTTP/1.1\r\nHost: HOST\r\n" + extraHeaders);
    }

    QJsonObject json(const Exchange &exchange) { return QJsonDocument::fromJson(exchange.body).object(); }

    /// The live board and the store both hold the day of @p records.
    void holdTheDay(const QList<StoredRecord> &records)
    {
        for (const StoredRecord &record : records)
            m_board->apply(record, Clock::hour(record.arrivedMs));
        m_readDay = [records](const QString &, const QString &, BoardSources::RecordSink sink) {
            for (const StoredRecord &record : records)
                sink(record);
            return QtFuture::makeReadyFuture();
        };
    }

private Q_SLOTS:
    void init()
    {
        m_board = std::make_unique<Board>(Today);
        m_health = QJsonObject{{QStringLiteral("store"), QStringLiteral("ok")},
                               {QStringLiteral("queued"), 0},
                               {QStringLiteral("lastCommit"), m_now - 50},
                               {QStringLiteral("desks"), 0}};
        m_readDay = [](const QString &, const QString &, BoardSources::RecordSink) {
            return QtFuture::makeReadyFuture();
        };
        m_server = std::make_unique<BoardServer>(sources());
        QVERIFY2(m_server->listen(QHostAddress::LocalHost, 0), qPrintable(m_server->errorString()));
    }
    void cleanup() { m_server.reset(); }

    void gatesEveryRequest_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("closes");
        const QByteArray bearer = "Authorization: Bearer " + Token.toUtf8() + "\r\n";
        const QByteArray get = "GET /api/desks HTTP/1.1\r\n";
        const QByteArray upgrade =
            "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
        QTest::newRow("bearer") << get + "Host: HOST\r\n" + bearer << 200 << false;
        QTest::newRow("cookie") << get + "Host: HOST\r\nCookie: a=b; orlavid_token=" + Token.toUtf8() + "\r\n"
                                << 200 << false;
        QTest::newRow("query") << "GET /api/desks?token=" + Token.toUtf8() + " HTTP/1.1\r\nHost: HOST\r\n"
                               << 200 << false;
        QTest::newRow("no token") << get + "Host: HOST\r\n" << 401 << false;
        QTest::newRow("wrong bearer")
            << get + "Host: HOST\r\nAuthorization: Bearer board-server-test-tokem\r\n"
            << 401 << false;
        QTest::newRow("localhost") << get + "Host: localhost\r\n" + bearer << 200 << false;
        QTest::newRow("configured name")
            << get + "Host: Wallboard.Example.Lan:80\r\n" + bearer << 200 << false;
        QTest::newRow("configured address") << get + "Host: [fd00::5]:8080\r\n" + bearer << 200 << false;
        QTest::newRow("below a configured name")
            << get + "Host: tv.wallboard.example.lan\r\n" + bearer << 421 << false;
        QTest::newRow("rebound name") << get + "Host: attacker.example:8080\r\n" + bearer << 421 << false;
        QTest::newRow("rebound, no token needed")
            << QByteArray("GET /api/health HTTP/1.1\r\nHost: attacker.example\r\n") << 421 << false;
        QTest::newRow("no host") << get + bearer << 421 << false;
        QTest::newRow("own origin") << get + "Host: HOST\r\nOrigin: http://HOST\r\n" + bearer << 200 << false;
        QTest::newRow("own origin through tls")
            << get + "Host: localhost\r\nOrigin: https://localhost\r\n" + bearer << 200 << false;
        QTest::newRow("foreign port")
            << get + "Host: localhost\r\nOrigin: http://localhost:8081\r\n" + bearer << 403 << false;
        QTest::newRow("foreign origin")
            << get + "Host: HOST\r\nOrigin: http://attacker.example\r\n" + bearer << 403 << false;
        QTest::newRow("configured origin behind a proxy")
            << get + "Host: HOST\r\nOrigin: https://WALLBOARD.example.lan\r\n" + bearer << 200 << false;
        QTest::newRow("unlisted origin behind a proxy")
            << get + "Host: HOST\r\nOrigin: https://board.example.lan\r\n" + bearer << 403 << false;
        QTest::newRow("built-in name is no proxy's origin")
            << get + "Host: HOST\r\nOrigin: http://localhost\r\n" + bearer << 403 << false;
        QTest::newRow("configured name, foreign port")
            << get + "Host: wallboard.example.lan:8080\r\nOrigin: http://wallboard.example.lan:8081\r\n" +
                   bearer
            << 403 << false;
        QTest::newRow("post") << "POST /api/desks HTTP/1.1\r\nHost: HOST\r\nContent-Length: 2\r\n" + bearer +
                                     "\r\nab"
                              << 405 << false;
        QTest::newRow("delete elsewhere")
            << "DELETE /nothing HTTP/1.1\r\nHost: HOST\r\n" + bearer << 405 << false;
        QTest::newRow("two framings")
            << get + "Host: HOST\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n" + bearer +
                   "\r\n0\r\n\r\n"
            << 400 << true;
        QTest::newRow("connection close")
            << get + "Host: HOST\r\nConnection: close\r\n" + bearer << 200 << true;
        QTest::newRow("refused and close") << get + "Host: HOST\r\nConnection: keep-alive, close\r\n"
                                           << 401 << true;
        QTest::newRow("unknown path")
            << "GET /etc/passwd HTTP/1.1\r\nHost: HOST\r\n" + bearer << 404 << false;
        QTest::newRow("health on loopback")
            << QByteArray("GET /api/health HTTP/1.1\r\nHost: HOST\r\n") << 200 << false;
        QTest::newRow("ws without upgrade") << "GET /ws HTTP/1.1\r\nHost: HOST\r\n" + bearer << 400 << false;
        QTest::newRow("ws elsewhere")
            << "GET /api/desks HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
               "Sec-WebSocket-Version: 13\r\nHost: HOST\r\n" +
                   bearer
            << 400 << true;
        QTest::newRow("ws no token") << upgrade + "Host: HOST\r\n" << 401 << true;
        QTest::newRow("ws rebound name") << upgrade + "Host: attacker.example\r\n" + bearer << 421 << true;
        QTest::newRow("ws foreign origin")
            << upgrade + "Host: HOST\r\nOrigin: http://attacker.example\r\n" + bearer << 403 << true;
        QTest::newRow("ws bearer") << upgrade + "Host: HOST\r\n" + bearer << 101 << false;
        QTest::newRow("ws configured origin behind a proxy")
            << upgrade + "Host: HOST\r\nOrigin: https://wallboard.example.lan\r\n" + bearer << 101 << false;
        QTest::newRow("ws query") << "GET /ws?token=" + Token.toUtf8() + upgrade.mid(7) + "Host: HOST\r\n"
                                  << 101 << false;
    }

    void gatesEveryRequest()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(bool, closes);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port());
        QVERIFY(socket.waitForConnected(Patience));
        request.replace("HOST", host());
        const qsizetype headEnd = request.indexOf("\r\n\r\n");
        socket.write(headEnd < 0 ? request + "\r\n" : request);
        QByteArray buffer;
        const Exchange answer = readAnswer(socket, buffer);
        QVERIFY2(answer.status == status, answer.head.constData());
        if (status == 101)
            return; // a WebSocket now: its frames follow
        // Every answer, refusals included, carries the security headers.
        QVERIFY2(answer.hasHeader("Content-Security-Policy: default-src 'none'") &&
                     answer.hasHeader("X-Content-Type-Options: nosniff") &&
                     answer.hasHeader("Cache-Control: no-store"),
                 answer.head.constData());
        if (status == 405)
            QVERIFY2(answer.hasHeader("Allow: GET"), answer.head.constData());
        if (status == 401)
            QVERIFY(answer.hasHeader("WWW-Authenticate: Bearer"));
        if (closes) {
            QVERIFY2(socket.state() == QAbstractSocket::UnconnectedState ||
                         socket.waitForDisconnected(Patience),
                     "the connection stayed open");
            return;
        }
        // Kept open: the same connection answers again.
        socket.write("GET /api/health HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
        QCOMPARE(readAnswer(socket, buffer).status, 200);
    }

    void refusesInTheBoardsLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("said");   // a word of the answer in the board's language
        QTest::addColumn<QByteArray>("unsaid"); // the same word in the other language
        const QByteArray bearer = "Authorization: Bearer " + Token.toUtf8() + "\r\n";
        const QByteArray get = "GET /api/desks HTTP/1.1\r\n";
        const QByteArray upgrade =
            "Upgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
        const struct
        {
            const char *name;
            QByteArray request;
            int status;
            QByteArray dutch;
            QByteArray english;
        } refusals[] = {
            {"unknown host", get + "Host: attacker.example\r\n" + bearer, 421, "antwoordt", "answers"},
            {"foreign origin", get + "Host: HOST\r\nOrigin: http://attacker.example\r\n" + bearer, 403,
             "andere website", "another site"},
            {"no token", get + "Host: HOST\r\n", 401,
             "Geen toegang. Open het overzicht met de link die u van de beheerder kreeg",
             "No access. Open the overview with the link you got from the administrator"},
            {"post", "POST /api/desks HTTP/1.1\r\nHost: HOST\r\nContent-Length: 0\r\n" + bearer, 405,
             "alleen GET", "only answers GET"},
            {"two framings",
             get + "Host: HOST\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n" + bearer +
                 "\r\n0\r\n\r\n",
             400, "zowel", "both"},
            {"websocket elsewhere", get + upgrade + "Host: HOST\r\n" + bearer, 400, "Geen WebSocket",
             "No WebSocket"},
            {"no websocket at /ws", "GET /ws HTTP/1.1\r\nHost: HOST\r\n" + bearer, 400,
             "alleen een WebSocket", "Only a WebSocket"},
            {"store fails", "GET /api/hours?date=2026-12-01 HTTP/1.1\r\nHost: HOST\r\n" + bearer, 503,
             "opslag", "store"},
            {"malformed date", "GET /api/hours?date=2026-02-30 HTTP/1.1\r\nHost: HOST\r\n" + bearer, 400,
             "onjuiste datum", "malformed date"},
            {"malformed date of the CSV",
             "GET /api/records.csv?date=13-12-2026 HTTP/1.1\r\nHost: HOST\r\n" + bearer, 400,
             "onjuiste datum", "malformed date"},
            {"malformed date of the call list",
             "GET /api/calls.csv?date=2026-13-01 HTTP/1.1\r\nHost: HOST\r\n" + bearer, 400, "onjuiste datum",
             "malformed date"},
            {"store fails the call list", "GET /api/calls.csv HTTP/1.1\r\nHost: HOST\r\n" + bearer, 503,
             "opslag", "store"},
        };
        for (const auto &r : refusals) {
            QTest::addRow("%s, nl", r.name)
                << QStringLiteral("nl") << r.request << r.status << r.dutch << r.english;
            QTest::addRow("%s, en", r.name)
                << QStringLiteral("en") << r.request << r.status << r.english << r.dutch;
        }
    }

    void refusesInTheBoardsLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QByteArray, said);
        QFETCH(QByteArray, unsaid);
        BoardSources s = sources();
        s.pageConfig = QJsonObject{{QStringLiteral("language"), language}};
        m_server = std::make_unique<BoardServer>(s);
        QVERIFY2(m_server->listen(QHostAddress::LocalHost, 0), qPrintable(m_server->errorString()));
        m_readDay = failedRead;

        const Exchange answer = send(request);
        QVERIFY2(answer.status == status, answer.head.constData());
        QVERIFY2(answer.body.contains(said) && !answer.body.contains(unsaid), answer.body.constData());
    }

    void setsTheCookieOfTheLink()
    {
        const Exchange link = get("/?token=" + Token.toUtf8() + "&site=all", QByteArray());
        QCOMPARE(link.status, 303);
        QVERIFY2(link.hasHeader("Location: /?site=all"), link.head.constData());
        QVERIFY2(link.hasHeader("Set-Cookie: orlavid_token=" + Token.toUtf8() +
                                "; Path=/; HttpOnly; SameSite=Lax"),
                 link.head.constData());
        const Exchange page = get("/", "Cookie: orlavid_token=" + Token.toUtf8() + "\r\n");
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("<html"));
        QVERIFY(!page.hasHeader("Set-Cookie"));
    }

    void refusesAShortToken_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("listens");
        QTest::newRow("none") << QString() << true;
        QTest::newRow("15") << QStringLiteral("123456789012345") << false;
        QTest::newRow("16") << QStringLiteral("1234567890123456") << true;
    }

    void refusesAShortToken()
    {
        QFETCH(QString, token);
        QFETCH(bool, listens);
        BoardServer server(sources(token));
        QCOMPARE(server.listen(QHostAddress::LocalHost, 0), listens);
        QCOMPARE(server.port() != 0, listens);
        if (!listens)
            QVERIFY2(server.errorString().contains(QStringLiteral("at least 16")),
                     qPrintable(server.errorString()));
    }

    void answersHealth_data()
    {
        QTest::addColumn<QString>("store");
        QTest::addColumn<qint64>("behindForMs");
        QTest::addColumn<int>("status");
        QTest::newRow("ok") << QStringLiteral("ok") << qint64(-1) << 200;
        QTest::newRow("behind a moment") << QStringLiteral("behind") << qint64(59000) << 200;
        QTest::newRow("behind a minute") << QStringLiteral("behind") << qint64(60000) << 200;
        QTest::newRow("behind too long") << QStringLiteral("behind") << qint64(60001) << 503;
    }

    void answersHealth()
    {
        QFETCH(QString, store);
        QFETCH(qint64, behindForMs);
        QFETCH(int, status);
        m_health[QStringLiteral("store")] = store;
        m_health[QStringLiteral("queued")] = 1234;
        m_health[QStringLiteral("desks")] = 7;
        if (behindForMs >= 0)
            m_health[QStringLiteral("behindSinceMs")] = m_now - behindForMs;
        // A board open over a WebSocket, with the token as Bearer.
        QWebSocket board;
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port())));
        request.setRawHeader("Authorization", "Bearer " + Token.toUtf8());
        int messages = 0;
        connect(&board, &QWebSocket::textMessageReceived, this, [&messages] { ++messages; });
        board.open(request);
        QTRY_COMPARE_WITH_TIMEOUT(messages, 1, Patience);

        const Exchange health = get("/api/health", QByteArray());
        QCOMPARE(health.status, status);
        QVERIFY(health.hasHeader("Content-Type: application/json"));
        const QJsonObject expected{{QStringLiteral("store"), store},
                                   {QStringLiteral("queued"), 1234},
                                   {QStringLiteral("lastCommit"), m_now - 50},
                                   {QStringLiteral("desks"), 7},
                                   {QStringLiteral("boards"), 1}};
        QCOMPARE(json(health), expected);
    }

    void aSlowStoreHoldsNothingElse()
    {
        HeldRead read;
        const qint64 pastMs = QDateTime(QDate(2026, 12, 1), QTime(14, 30)).toMSecsSinceEpoch();
        QString askedDay, askedSite;
        m_readDay = [&](const QString &day, const QString &site, BoardSources::RecordSink sink) {
            askedDay = day;
            askedSite = site;
            return read.start(
                {summary(QStringLiteral("AB"), pastMs), summary(QStringLiteral("=CD"), pastMs + 1000)}, sink);
        };
        QWebSocket board;
        QList<QJsonObject> updates;
        connect(&board, &QWebSocket::textMessageReceived, this, [&updates](const QString &m) {
            updates.append(QJsonDocument::fromJson(m.toUtf8()).object());
        });
        board.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws?token=%2").arg(port()).arg(Token)));
        QTRY_COMPARE_WITH_TIMEOUT(updates.size(), 1, Patience);

        // A past day's CSV is asked for; the store does not answer yet.
        QTcpSocket slow;
        slow.connectToHost(QHostAddress::LocalHost, port());
        QVERIFY(slow.waitForConnected(Patience));
        slow.write("GET /api/records.csv?date=2026-12-01 HTTP/1.1\r\nHost: " + host() +
                   "\r\nAuthorization: Bearer " + Token.toUtf8() + "\r\n\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(askedDay, QStringLiteral("2026-12-01"), Patience);
        QCOMPARE(askedSite, QStringLiteral("Gent"));

        // Meanwhile the live board and the other requests are answered.
        m_board->connectionOpened(QStringLiteral("Gent"), QStringLiteral("10.0.0.9"), m_now);
        m_server->boardChanged();
        QTRY_COMPARE_WITH_TIMEOUT(updates.size(), 2, Patience);
        QCOMPARE(updates.last().value(QStringLiteral("type")).toString(), QStringLiteral("update"));
        QCOMPARE(get("/api/desks").status, 200);
        QCOMPARE(get("/api/hours").status, 200);
        QCOMPARE(slow.bytesAvailable(), 0);

        // Let go: the CSV comes, with both records.
        read.release();
        QByteArray buffer;
        const Exchange csv = readAnswer(slow, buffer);
        QCOMPARE(csv.status, 200);
        QVERIFY(csv.hasHeader("Content-Security-Policy"));
        QVERIFY(csv.hasHeader("Content-Disposition: attachment; filename=\"orlavid-2026-12-01.csv\""));
        const QList<QByteArray> lines = csv.body.trimmed().split('\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines.at(2).contains("\"summary\",\"\",\"'=CD\",\"3\",\"70\""), lines.at(2).constData());
    }

    void foldsAPastDayOnTheStoreThread()
    {
        HeldRead read;
        const qint64 pastMs = QDateTime(QDate(2026, 12, 1), QTime(14, 30)).toMSecsSinceEpoch();
        QString askedSite = QStringLiteral("none");
        m_readDay = [&](const QString &, const QString &site, BoardSources::RecordSink sink) {
            askedSite = site;
            read.release();
            return read.start(
                {summary(QStringLiteral("AB"), pastMs), summary(QStringLiteral("AB"), pastMs + 1)}, sink);
        };
        const Exchange hours = get("/api/hours?date=2026-12-01&site=all");
        QCOMPARE(hours.status, 200);
        const QJsonObject h = json(hours);
        QCOMPARE(askedSite, QString()); // ?site=all reads every site
        QCOMPARE(h.value(QStringLiteral("date")).toString(), QStringLiteral("2026-12-01"));
        const QJsonArray agents = h.value(QStringLiteral("agents")).toArray();
        QCOMPARE(agents.size(), 1);
        QCOMPARE(agents.first().toObject().value(QStringLiteral("calls")).toInt(), 3);
        // The desk's first summary of the day: the two calls before it were not seen, then an undo and a
        // call.
        QCOMPARE(h.value(QStringLiteral("centre")).toArray().at(14).toInt(), 1);
        QCOMPARE(h.value(QStringLiteral("unseen")).toInt(), 2);
    }

    void answersTheDayAsTheBoardCountsIt_data()
    {
        QTest::addColumn<QString>("desk");
        QTest::addColumn<QJsonObject>("figures");
        const auto at = [](QTime time) {
            return double(QDateTime(QDate(2026, 12, 13), time).toMSecsSinceEpoch());
        };
        // Desk 7's undone call is out of every figure; the average is the desk's own, as on its card.
        QTest::newRow("desk 7") << QStringLiteral("10.0.0.7")
                                << QJsonObject{{QStringLiteral("calls"), 2},
                                               {QStringLiteral("unseen"), 0},
                                               {QStringLiteral("average"), 131},
                                               {QStringLiteral("measuredCalls"), 2},
                                               {QStringLiteral("longest"), 200},
                                               {QStringLiteral("averageHold"), 15},
                                               {QStringLiteral("holds"), 2},
                                               {QStringLiteral("averageHandle"), 146},
                                               {QStringLiteral("first"), at(QTime(8, 59))},
                                               {QStringLiteral("last"), at(QTime(9, 10))}};
        QTest::newRow("desk 8") << QStringLiteral("10.0.0.8")
                                << QJsonObject{{QStringLiteral("calls"), 3},
                                               {QStringLiteral("unseen"), 1},
                                               {QStringLiteral("average"), 50},
                                               {QStringLiteral("measuredCalls"), 2},
                                               {QStringLiteral("longest"), 50},
                                               {QStringLiteral("averageHold"), 5},
                                               {QStringLiteral("holds"), 1},
                                               {QStringLiteral("averageHandle"), 55},
                                               {QStringLiteral("first"), at(QTime(9, 4, 20))},
                                               {QStringLiteral("last"), at(QTime(11, 0, 30))}};
    }

    void answersTheDayAsTheBoardCountsIt()
    {
        QFETCH(QString, desk);
        QFETCH(QJsonObject, figures);
        // The live board and the store hold the same day.
        const QList<StoredRecord> records = twoAgentsDay();
        holdTheDay(records);

        const Exchange answer = get("/api/day");
        QCOMPARE(answer.status, 200);
        const QJsonObject day = json(answer);
        QCOMPARE(day.value(QStringLiteral("agents")).toArray().size(), 2);
        QVERIFY(day.value(QStringLiteral("config")).toObject().contains(QStringLiteral("utcOffsetMinutes")));
        QJsonObject agent;
        for (const QJsonValue &a : day.value(QStringLiteral("agents")).toArray()) {
            if (a.toObject().value(QStringLiteral("desk")).toString() == desk)
                agent = a.toObject();
        }
        QCOMPARE(agent.value(QStringLiteral("initials")).toString(), QStringLiteral("AB"));
        for (auto it = figures.constBegin(); it != figures.constEnd(); ++it)
            QVERIFY2(agent.value(it.key()) == it.value(),
                     qPrintable(it.key() + QStringLiteral(": ") +
                                QString::fromUtf8(QJsonDocument(agent).toJson())));

        // The page's average is the card's.
        QJsonObject card;
        for (const QJsonValue &d : json(get("/api/desks")).value(QStringLiteral("desks")).toArray()) {
            if (d.toObject().value(QStringLiteral("desk")).toString() == desk)
                card = d.toObject();
        }
        QCOMPARE(card.value(QStringLiteral("average")), agent.value(QStringLiteral("average")));
        QCOMPARE(card.value(QStringLiteral("calls")), agent.value(QStringLiteral("calls")));
    }

    void listsTheCallsThatCount_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("body");
        // Desk 7's undone call is left out; the calls in the order they ended.
        QTest::newRow("plain")
            << QByteArray() << QByteArray("orlavid-calls-2026-12-13.csv")
            << QByteArray(
                   "agent,desk,site,line,start,end,talk_s,hold_s,holds,name,team,place\r\n"
                   "\"AB\",\"10.0.0.7\",\"Gent\",\"1\",\"2026-12-13 08:59:00\",\"2026-12-13 09:00:00\","
                   "\"60\",\"0\",\"0\",\"\",\"\",\"\"\r\n"
                   "\"AB\",\"10.0.0.8\",\"Gent\",\"4\",\"2026-12-13 09:04:20\",\"2026-12-13 09:05:00\","
                   "\"40\",\"0\",\"0\",\"\",\"\",\"\"\r\n"
                   "\"AB\",\"10.0.0.7\",\"Gent\",\"2\",\"2026-12-13 09:06:10\",\"2026-12-13 09:10:00\","
                   "\"200\",\"30\",\"2\",\"\",\"\",\"\"\r\n"
                   "\"AB\",\"10.0.0.8\",\"Gent\",\"4\",\"2026-12-13 10:59:30\",\"2026-12-13 11:00:30\","
                   "\"50\",\"10\",\"1\",\"\",\"\",\"\"\r\n");
        QTest::newRow("excel")
            << QByteArray("&format=excel") << QByteArray("orlavid-calls-2026-12-13-excel.csv")
            << QByteArray(
                   "\xEF\xBB\xBF"
                   "agent;desk;site;line;start;end;talk_s;hold_s;holds;name;team;place\r\n"
                   "\"AB\";\"10.0.0.7\";\"Gent\";\"1\";\"2026-12-13 08:59:00\";\"2026-12-13 09:00:00\";"
                   "\"60\";\"0\";\"0\";\"\";\"\";\"\"\r\n"
                   "\"AB\";\"10.0.0.8\";\"Gent\";\"4\";\"2026-12-13 09:04:20\";\"2026-12-13 09:05:00\";"
                   "\"40\";\"0\";\"0\";\"\";\"\";\"\"\r\n"
                   "\"AB\";\"10.0.0.7\";\"Gent\";\"2\";\"2026-12-13 09:06:10\";\"2026-12-13 09:10:00\";"
                   "\"200\";\"30\";\"2\";\"\";\"\";\"\"\r\n"
                   "\"AB\";\"10.0.0.8\";\"Gent\";\"4\";\"2026-12-13 10:59:30\";\"2026-12-13 11:00:30\";"
                   "\"50\";\"10\";\"1\";\"\";\"\";\"\"\r\n");
    }

    void listsTheCallsThatCount()
    {
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, body);
        QString askedDay;
        m_readDay = [&askedDay](const QString &day, const QString &, BoardSources::RecordSink sink) {
            askedDay = day;
            for (const StoredRecord &record : twoAgentsDay())
                sink(record);
            return QtFuture::makeReadyFuture();
        };
        const QByteArray path = "/api/calls.csv?date=2026-12-13" + query;
        QCOMPARE(get(path, QByteArray()).status, 401);

        const Exchange csv = get(path);
        QCOMPARE(csv.status, 200);
        QCOMPARE(askedDay, Today);
        QVERIFY2(csv.hasHeader("Content-Type: text/csv; charset=utf-8"), csv.head.constData());
        QVERIFY2(csv.hasHeader("Content-Disposition: attachment; filename=\"" + file + "\""),
                 csv.head.constData());
        QCOMPARE(csv.body, body);
    }

    void namesTheDesksAndShowsOneTeam()
    {
        // Desk 7 in team Noord (AB is Anna there), desk 8 in team Zuid (AB is Arjen there);
        // desk 9 is not in the roster.
        QList<RosterTable::Problem> problems;
        m_board->setRoster(
            std::make_shared<const RosterTable>(RosterTable::parse("desk,10.0.0.7,Raam 1,Noord\n"
                                                                   "desk,10.0.0.8,Hoek 4,Zuid\n"
                                                                   "agent,Noord,AB,Anna Bakker\n"
                                                                   "agent,Zuid,ab,Arjen Brouwer\n",
                                                                   &problems)));
        QVERIFY(problems.isEmpty());
        const QList<StoredRecord> records = twoAgentsDay();
        holdTheDay(records);
        m_board->connectionOpened(QStringLiteral("Gent"), QStringLiteral("10.0.0.9"), m_now);
        const auto byDesk = [](const QJsonArray &list) {
            QHash<QString, QJsonObject> found;
            for (const QJsonValue &v : list)
                found.insert(v.toObject().value(QStringLiteral("desk")).toString(), v.toObject());
            return found;
        };
        const auto fields = [](const QJsonObject &o) {
            return QStringList{o.value(QStringLiteral("name")).toString(QStringLiteral("(none)")),
                               o.value(QStringLiteral("team")).toString(QStringLiteral("(none)")),
                               o.value(QStringLiteral("place")).toString(QStringLiteral("(none)"))};
        };
        const QStringList anna{QStringLiteral("Anna Bakker"), QStringLiteral("Noord"),
                               QStringLiteral("Raam 1")};
        const QStringList arjen{QStringLiteral("Arjen Brouwer"), QStringLiteral("Zuid"),
                                QStringLiteral("Hoek 4")};
        const QStringList nobody{QString(), QString(), QString()};

        // The cards, from the API and from a live board's first message.
        const auto cards = byDesk(json(get("/api/desks")).value(QStringLiteral("desks")).toArray());
        QCOMPARE(cards.size(), 3);
        QCOMPARE(fields(cards.value(QStringLiteral("10.0.0.7"))), anna);
        QCOMPARE(fields(cards.value(QStringLiteral("10.0.0.8"))), arjen);
        QCOMPARE(fields(cards.value(QStringLiteral("10.0.0.9"))), nobody);
        QWebSocket live;
        QJsonObject snapshot;
        connect(&live, &QWebSocket::textMessageReceived, this,
                [&snapshot](const QString &m) { snapshot = QJsonDocument::fromJson(m.toUtf8()).object(); });
        live.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws?token=%2&team=zuid").arg(port()).arg(Token)));
        QTRY_VERIFY_WITH_TIMEOUT(!snapshot.isEmpty(), Patience);
        const auto liveCards = byDesk(snapshot.value(QStringLiteral("desks")).toArray());
        QCOMPARE(liveCards.keys(), QStringList{QStringLiteral("10.0.0.8")});
        QCOMPARE(fields(liveCards.value(QStringLiteral("10.0.0.8"))), arjen);
        // The team's own figures: desk 8's three calls.
        QCOMPARE(snapshot.value(QStringLiteral("centre")).toObject().value(QStringLiteral("calls")).toInt(),
                 3);

        // An update of a desk of another team is no news to that board; one of its own team is.
        snapshot = {};
        m_board->takeChanged();
        m_board->connectionOpened(QStringLiteral("Gent"), QStringLiteral("10.0.0.7"), m_now);
        m_server->boardChanged();
        QTRY_VERIFY_WITH_TIMEOUT(!snapshot.isEmpty(), Patience);
        QCOMPARE(snapshot.value(QStringLiteral("type")).toString(), QStringLiteral("update"));
        QVERIFY(snapshot.value(QStringLiteral("desks")).toArray().isEmpty());

        const auto noord =
            byDesk(json(get("/api/desks?team=Noord")).value(QStringLiteral("desks")).toArray());
        QCOMPARE(noord.keys(), QStringList{QStringLiteral("10.0.0.7")});

        // The day and the call list carry the names and teams, and show one team when asked.
        const auto agents = byDesk(json(get("/api/day")).value(QStringLiteral("agents")).toArray());
        QCOMPARE(agents.size(), 2);
        QCOMPARE(fields(agents.value(QStringLiteral("10.0.0.7"))), anna);
        QCOMPARE(fields(agents.value(QStringLiteral("10.0.0.8"))), arjen);
        const auto zuid = byDesk(json(get("/api/day?team=Zuid")).value(QStringLiteral("agents")).toArray());
        QCOMPARE(zuid.keys(), QStringList{QStringLiteral("10.0.0.8")});
        const QList<QByteArray> calls = get("/api/calls.csv?team=Noord").body.trimmed().split('\n');
        QCOMPARE(calls.size(), 3); // the header and desk 7's two calls that count
        QVERIFY2(calls.at(0).startsWith("agent,desk,site,") &&
                     calls.at(0).trimmed().endsWith(",name,team,place"),
                 calls.at(0).constData());
        for (const QByteArray &line : calls.mid(1))
            QVERIFY2(line.trimmed().endsWith(",\"Anna Bakker\",\"Noord\",\"Raam 1\""), line.constData());
        const QList<QByteArray> log = get("/api/records.csv?team=zuid").body.trimmed().split('\n');
        QCOMPARE(log.size(), 3); // the header and desk 8's two records
        QVERIFY2(log.at(1).contains("\"10.0.0.8\"") && log.at(2).contains("\"10.0.0.8\""),
                 log.at(1).constData());
        // A team the roster does not know shows nobody.
        QVERIFY(json(get("/api/desks?team=Oost")).value(QStringLiteral("desks")).toArray().isEmpty());
    }

    void reportsTheDayPerAgentPerTeamAndInTotal()
    {
        // Two teams: Noord has desk 7 (AB, Anna) and desk 9 (CD, Carla), Zuid has desk 8 (AB, Arjen).
        m_board->setRoster(std::make_shared<const RosterTable>(
            RosterTable::parse("desk,10.0.0.7,Raam 1,Noord\ndesk,10.0.0.9,Raam 2,Noord\n"
                               "desk,10.0.0.8,Hoek 4,Zuid\nagent,Noord,AB,Anna Bakker\n"
                               "agent,Noord,CD,Carla Dekker\nagent,Zuid,AB,Arjen Brouwer\n",
                               nullptr)));
        QList<StoredRecord> records = twoAgentsDay();
        // Desk 9: one call of 90 s with 20 s on hold, ended at 9:30.
        StoredRecord carla = numbered(9, QTime(9, 30),
                                      "\x1b"
                                      "e 1 0 0 90 20 1 1 90\n",
                                      1, 90);
        carla.initials = QStringLiteral("CD");
        records.append(carla);
        holdTheDay(records);

        const QJsonObject day = json(get("/api/day"));
        const QJsonArray agents = day.value(QStringLiteral("agents")).toArray();
        QStringList order;
        for (const QJsonValue &a : agents)
            order.append(a.toObject().value(QStringLiteral("name")).toString());
        QCOMPARE(order, (QStringList{QStringLiteral("Anna Bakker"), QStringLiteral("Carla Dekker"),
                                     QStringLiteral("Arjen Brouwer")}));
        // Each sum of the total and of a team is its rows added up; the longest and the
        // first and last call are the rows' longest, first and last.
        const QJsonObject total = day.value(QStringLiteral("total")).toObject();
        const QJsonArray teams = day.value(QStringLiteral("teams")).toArray();
        QCOMPARE(teams.size(), 2);
        const auto check = [](const QJsonObject &sum, const QList<QJsonObject> &rows) {
            for (const char *key : {"calls", "unseen", "seconds", "measuredCalls", "talk", "hold", "holds"}) {
                qint64 added = 0;
                for (const QJsonObject &row : rows)
                    added += row.value(QLatin1String(key)).toInteger();
                QVERIFY2(sum.value(QLatin1String(key)).toInteger() == added, key);
            }
            for (const char *key : {"hours", "quarters"}) {
                const QJsonArray counts = sum.value(QLatin1String(key)).toArray();
                for (qsizetype i = 0; i < counts.size(); ++i) {
                    qint64 added = 0;
                    for (const QJsonObject &row : rows)
                        added += row.value(QLatin1String(key)).toArray().at(i).toInteger();
                    QVERIFY2(counts.at(i).toInteger() == added, key);
                }
            }
            qint64 longest = -1, first = std::numeric_limits<qint64>::max(), last = 0;
            for (const QJsonObject &row : rows) {
                longest = std::max(longest, row.value(QStringLiteral("longest")).toInteger());
                first = std::min(first, row.value(QStringLiteral("first")).toInteger());
                last = std::max(last, row.value(QStringLiteral("last")).toInteger());
            }
            QCOMPARE(sum.value(QStringLiteral("longest")).toInteger(), longest);
            QCOMPARE(sum.value(QStringLiteral("first")).toInteger(), first);
            QCOMPARE(sum.value(QStringLiteral("last")).toInteger(), last);
        };
        check(total, {agents.at(0).toObject(), agents.at(1).toObject(), agents.at(2).toObject()});
        check(total, {teams.at(0).toObject(), teams.at(1).toObject()});
        check(teams.at(0).toObject(), {agents.at(0).toObject(), agents.at(1).toObject()});
        QCOMPARE(teams.at(0).toObject().value(QStringLiteral("team")).toString(), QStringLiteral("Noord"));
        QCOMPARE(teams.at(0).toObject().value(QStringLiteral("agents")).toInt(), 2);
        // A call counts in the quarter of the hour it ended in, within its hour.
        const QJsonArray quarters = total.value(QStringLiteral("quarters")).toArray();
        QCOMPARE(quarters.at(9 * 4).toInt(), 3);
        QCOMPARE(quarters.at(9 * 4 + 2).toInt(), 1);
        QCOMPARE(quarters.at(11 * 4).toInt(), 1);

        // The total is the live board's: its calls, its average, its calls per hour.
        const QJsonObject board = json(get("/api/desks"));
        const QJsonObject centre = board.value(QStringLiteral("centre")).toObject();
        QCOMPARE(total.value(QStringLiteral("calls")), centre.value(QStringLiteral("calls")));
        QCOMPARE(total.value(QStringLiteral("average")), centre.value(QStringLiteral("average")));
        QCOMPARE(total.value(QStringLiteral("unseen")), board.value(QStringLiteral("unseen")));
        QCOMPARE(total.value(QStringLiteral("hours")), board.value(QStringLiteral("hours")));
        // So is one team's.
        const QJsonObject zuid = json(get("/api/desks?team=Zuid")).value(QStringLiteral("centre")).toObject();
        QCOMPARE(teams.at(1).toObject().value(QStringLiteral("calls")), zuid.value(QStringLiteral("calls")));
        QCOMPARE(teams.at(1).toObject().value(QStringLiteral("average")),
                 zuid.value(QStringLiteral("average")));

        // The table as a spreadsheet, per half hour: the rows, each team's, and the total.
        const Exchange sheet = get("/api/day.csv?interval=30");
        QCOMPARE(sheet.status, 200);
        QVERIFY2(sheet.hasHeader("Content-Disposition: attachment; filename=\"orlavid-day-2026-12-13.csv\""),
                 sheet.head.constData());
        // Each row's cells (between |), quoted, as a spreadsheet file holds them.
        const auto lines = [](const QList<QByteArray> &rows) {
            QByteArray csv;
            for (const QByteArray &row : rows)
                csv += '"' + row.split('|').join("\",\"") + "\"\r\n";
            return csv;
        };
        QCOMPARE(
            sheet.body,
            lines({
                "medewerker|initialen|team|werkplek|calls|buiten beeld|gem. gespreksduur|gem. "
                "wachttijd|keer in de wacht|gem. afhandeltijd|langste|eerste gesprek|laatste "
                "gesprek|09:00|09:30|10:00|10:30|11:00|11:30",
                "Anna Bakker|AB|Noord|Raam 1|2||0:02:11|0:00:15|2|0:02:26|0:03:20|08:59|09:10|2|0|0|0|0|0",
                "Carla Dekker|CD|Noord|Raam 2|1||0:01:30|0:00:20|1|0:01:50|0:01:30|09:28|09:30|0|1|0|0|0|0",
                "team Noord||Noord||3||0:01:57|0:00:17|3|0:02:14|0:03:20|08:59|09:30|2|1|0|0|0|0",
                "Arjen Brouwer|AB|Zuid|Hoek 4|3|1|0:00:50|0:00:05|1|0:00:55|0:00:50|09:04|11:00|1|0|0|0|1|0",
                "team Zuid||Zuid||3|1|0:00:50|0:00:05|1|0:00:55|0:00:50|09:04|11:00|1|0|0|0|1|0",
                "totaal||||6|1|0:01:24|0:00:12|4|0:01:36|0:03:20|08:59|11:00|3|1|0|0|1|0",
            }));
        // For a Dutch spreadsheet: semicolons after a byte-order mark; one team when asked.
        const QList<QByteArray> excel = get("/api/day.csv?format=excel&team=Zuid").body.split('\n');
        QCOMPARE(excel.size(), 5); // the header, Arjen, his team, the total and the end of the last line
        QVERIFY2(excel.at(0).startsWith("\xEF\xBB\xBF\"medewerker\";\"initialen\";"),
                 excel.at(0).constData());
        QVERIFY2(excel.at(0).trimmed().endsWith(";\"09:00\";\"10:00\";\"11:00\""), excel.at(0).constData());
        QVERIFY2(excel.at(3).startsWith("\"totaal\";\"\";\"\";\"\";\"3\";\"1\";"), excel.at(3).constData());
    }

    void saysWhenTheStoreCannotAnswer()
    {
        m_readDay = failedRead;
        for (const QByteArray &path :
             {QByteArray("/api/hours?date=2026-12-01"), QByteArray("/api/records.csv?date=2026-12-01")}) {
            const Exchange answer = get(path);
            QCOMPARE(answer.status, 503);
            QVERIFY(answer.hasHeader("Content-Security-Policy"));
        }
        QCOMPARE(get("/api/desks").status, 200);
    }

    void closesABoardThatDoesNotRead_data()
    {
        QTest::addColumn<int>("desks");
        QTest::newRow("a whole board of a few hundred KB") << 2000;
        // Larger than what may wait for a page: the page still gets it, to start with.
        QTest::newRow("a whole board beyond the bound") << 12000;
    }

    void closesABoardThatDoesNotRead()
    {
        QFETCH(int, desks);
        for (int i = 0; i < desks; ++i)
            m_board->connectionOpened(QStringLiteral("Gent"),
                                      QStringLiteral("10.1.%1.%2").arg(i / 250).arg(i % 250), m_now);
        m_board->takeChanged();

        QWebSocket reader;
        qint64 readerBytes = 0;
        QString first;
        connect(&reader, &QWebSocket::textMessageReceived, this, [&readerBytes, &first](const QString &m) {
            if (first.isEmpty())
                first = m;
            readerBytes += m.size();
        });
        QElapsedTimer opened;
        opened.start();
        reader.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws?token=%2").arg(port()).arg(Token)));
        QTRY_VERIFY_WITH_TIMEOUT(readerBytes > 0, Patience);
        qInfo("a board of %d desks: its first message %lld KB, %lld ms after the page opened", desks,
              readerBytes / 1024, opened.elapsed());
        QVERIFY(desks < 12000 || readerBytes > BoardHub::MaxUnsentBytes);
        // Every desk is in the first message, however large the floor.
        const QJsonObject snapshot = QJsonDocument::fromJson(first.toUtf8()).object();
        QCOMPARE(snapshot.value(QStringLiteral("type")).toString(), QStringLiteral("snapshot"));
        QCOMPARE(snapshot.value(QStringLiteral("desks")).toArray().size(), desks);

        // The other board shakes hands and never reads again.
        QTcpSocket stuck;
        stuck.setReadBufferSize(1);
        stuck.connectToHost(QHostAddress::LocalHost, port());
        QVERIFY(stuck.waitForConnected(Patience));
        stuck.write("GET /ws HTTP/1.1\r\nHost: " + host() +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                    "Authorization: Bearer " +
                    Token.toUtf8() + "\r\n\r\n");
        auto boards = [this] {
            return json(get("/api/health", QByteArray())).value(QStringLiteral("boards")).toInt();
        };
        QTRY_COMPARE_WITH_TIMEOUT(boards(), 2, Patience);

        // Far more than any socket buffer holds; the reader takes it all.
        qint64 sent = 0;
        const qint64 snapshotBytes = readerBytes;
        QElapsedTimer clock;
        clock.start();
        while (boards() == 2 && sent < 200 * 1024 * 1024 && clock.elapsed() < Patience) {
            m_server->sendSnapshots();
            sent += snapshotBytes;
            QTest::qWait(5);
        }
        QCOMPARE(boards(), 1);
        qInfo("a board that does not read closed after %lld MB sent to it", sent / (1024 * 1024));
        // Its sockets are gone with everything that waited in them; the reader is served on.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->findChildren<QWebSocket *>().size(), 1, Patience);
        QCOMPARE(reader.state(), QAbstractSocket::ConnectedState);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->findChildren<QTcpSocket *>().size(), 1, Patience);
        const qint64 before = readerBytes;
        m_server->sendSnapshots();
        QTRY_VERIFY_WITH_TIMEOUT(readerBytes > before, Patience);
    }

    void resumesAcceptingAfterRunningOutOfDescriptors()
    {
        BoardListener::Timeouts timeouts;
        timeouts.acceptPause = 20ms;
        m_server = std::make_unique<BoardServer>(sources());
        m_server->setTimeouts(timeouts);
        QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
        LogCapture log;

        // A board connects (the kernel takes it) while the process has no descriptor left.
        QTcpSocket board;
        board.connectToHost(QHostAddress::LocalHost, port());
        QVERIFY(board.waitForConnected(Patience));
        DescriptorsHeld held;
        QVERIFY(held.full());
        board.write("GET /api/health HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(!LogCapture::lines(QStringLiteral("cannot accept connections")).isEmpty(),
                                 Patience);
        QTest::qWait(100); // some tries more, each failing
        QCOMPARE(board.bytesAvailable(), 0);
        QCOMPARE(LogCapture::lines(QStringLiteral("cannot accept connections")).size(), 1);

        // Descriptors free again: the waiting board is answered, and new ones are.
        held.release();
        QByteArray buffer;
        QCOMPARE(readAnswer(board, buffer).status, 200);
        QCOMPARE(get("/api/desks").status, 200);
        const QStringList again = LogCapture::lines(QStringLiteral("accepting connections again"));
        QVERIFY2(again.size() == 1, qPrintable(LogCapture::all().join(u'\n')));
    }

    void boundsTheTimeOfAConnection_data()
    {
        QTest::addColumn<QByteArray>("head"); // sent a byte at a time, then the connection waits
        QTest::addColumn<bool>("answered");   // the head is whole and answered before the wait
        QTest::addColumn<bool>("closed");
        const QByteArray health = "GET /api/health HTTP/1.1\r\nHost: HOST\r\n\r\n";
        QTest::newRow("says nothing") << QByteArray() << false << true;
        QTest::newRow("dribbles its head")
            << QByteArray(health).replace("\r\n\r\n", "\r\nX-Slow: ") << false << true;
        QTest::newRow("kept alive, idle") << health << true << true;
        QTest::newRow("live board")
            << "GET /ws HTTP/1.1\r\nHost: HOST\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
               "Authorization: Bearer " +
                   Token.toUtf8() + "\r\n\r\n"
            << true << false;
    }

    void boundsTheTimeOfAConnection()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, answered);
        QFETCH(bool, closed);
        BoardListener::Timeouts timeouts;
        timeouts.head = 1500ms;
        timeouts.idle = 1000ms;
        m_server = std::make_unique<BoardServer>(sources());
        m_server->setTimeouts(timeouts);
        QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));

        QTcpSocket slow;
        slow.connectToHost(QHostAddress::LocalHost, port());
        QVERIFY(slow.waitForConnected(Patience));
        head.replace("HOST", host());
        if (answered) {
            slow.write(head);
            QByteArray buffer;
            const Exchange answer = readAnswer(slow, buffer);
            QVERIFY(answer.status == 200 || answer.status == 101);
        }
        // Meanwhile a board's request is answered as ever.
        QCOMPARE(get("/api/desks").status, 200);
        // A byte every 50 ms, far more often than the head's time, and more of the
        // header's value once the head is sent: the head's time still runs out.
        QElapsedTimer clock;
        clock.start();
        for (qsizetype sent = 0;
             !answered && !head.isEmpty() && slow.state() == QAbstractSocket::ConnectedState &&
             clock.elapsed() < Patience;
             ++sent) {
            slow.write(sent < head.size() ? head.mid(sent, 1) : QByteArray("a"));
            QTest::qWait(50);
        }
        if (closed) {
            QTRY_COMPARE_WITH_TIMEOUT(slow.state(), QAbstractSocket::UnconnectedState, Patience);
            QVERIFY2(clock.elapsed() < Patience, "closed only once it stopped sending");
            return;
        }
        // A live board outlives both times, and is pushed to.
        QTest::qWait(3000);
        QCOMPARE(slow.state(), QAbstractSocket::ConnectedState);
        m_board->connectionOpened(QStringLiteral("Gent"), QStringLiteral("10.0.0.9"), m_now);
        m_server->boardChanged();
        QTRY_VERIFY_WITH_TIMEOUT(slow.bytesAvailable() > 0, Patience);
    }

    void takesOnlyAWholeDate_data()
    {
        QTest::addColumn<QByteArray>("date");
        QTest::addColumn<int>("status");
        QTest::newRow("plain") << QByteArray("2026-12-01") << 200;
        QTest::newRow("a line feed after") << QByteArray("2026-01-01%0A") << 400;
        QTest::newRow("a header after") << QByteArray("2026-01-01%0D%0ASet-Cookie:%20a=b") << 400;
        QTest::newRow("a line feed before") << QByteArray("%0A2026-01-01") << 400;
        QTest::newRow("other digits") << QByteArray("%D9%A2%D9%A0%D9%A2%D9%A6-01-01") << 400;
        QTest::newRow("a quote after") << QByteArray("2026-01-01%22") << 400;
    }

    void takesOnlyAWholeDate()
    {
        QFETCH(QByteArray, date);
        QFETCH(int, status);
        for (const QByteArray &path :
             {QByteArray("/api/records.csv"), QByteArray("/api/calls.csv"), QByteArray("/api/hours")}) {
            const Exchange answer = get(path + "?date=" + date);
            QVERIFY2(answer.status == status, answer.head.constData());
            // Every line of the head ends in CR LF, and no line came from the request.
            QCOMPARE(answer.head.count('\n'), answer.head.count("\r\n"));
            QVERIFY2(!answer.hasHeader("Set-Cookie"), answer.head.constData());
            if (status == 200 && path.endsWith(".csv"))
                QVERIFY2(answer.hasHeader("-2026-12-01.csv\""), answer.head.constData());
        }
    }

    void slowsTheGuessingOfTheToken_data()
    {
        QTest::addColumn<QByteArray>("guess"); // a wrong token, as a request carries it
        QTest::addColumn<bool>("counts");
        QTest::newRow("bearer") << QByteArray("Authorization: Bearer board-server-test-tokem\r\n") << true;
        QTest::newRow("query") << QByteArray("X-Via: query\r\n") << true;
        QTest::newRow("cookie") << QByteArray("Cookie: orlavid_token=board-server-test-tokem\r\n") << true;
        QTest::newRow("no token at all") << QByteArray() << false;
    }

    void slowsTheGuessingOfTheToken()
    {
        QFETCH(QByteArray, guess);
        QFETCH(bool, counts);
        LogCapture log;
        const QHostAddress guesser(QStringLiteral("127.0.0.1"));
        const QHostAddress other(QStringLiteral("127.0.0.2"));
        const QByteArray path =
            guess.startsWith("X-Via: query") ? "/api/desks?token=board-server-test-tokem" : "/api/desks";
        const QByteArray wrong = "GET " + path + " HTTP/1.1\r\nHost: HOST\r\n" + guess;
        const QByteArray right =
            "GET /api/desks HTTP/1.1\r\nHost: HOST\r\nAuthorization: Bearer " + Token.toUtf8() + "\r\n";
        for (int i = 0; i < TokenThrottle::MaxWrong; ++i)
            QCOMPARE(send(wrong, guesser).status, 401);
        const Exchange refused = send(right, guesser);
        if (!counts) {
            QCOMPARE(refused.status, 200);
            QVERIFY(LogCapture::lines(QStringLiteral("token")).isEmpty());
            return;
        }
        // Refused for a while, the right token too; told when it may try again.
        QCOMPARE(refused.status, 429);
        QCOMPARE(refused.header("Retry-After"), QByteArray("300"));
        QCOMPARE(send(wrong, guesser).status, 429);
        QCOMPARE(send("GET /api/health HTTP/1.1\r\nHost: HOST\r\n", guesser).status, 200); // no token needed
        // Another address is not held up.
        QCOMPARE(send(right, other).status, 200);
        // One line for all of it within a minute, naming the address, never the token.
        const QStringList lines = LogCapture::lines(QStringLiteral("board: "));
        QVERIFY2(lines.size() == 1 && lines.first().contains(QStringLiteral("from 127.0.0.1")),
                 qPrintable(lines.join(u'\n')));
        QVERIFY(LogCapture::lines(QStringLiteral("tokem")).isEmpty());

        // Time passes: the address may ask again.
        m_now += TokenThrottle::BlockMs - 1000;
        QCOMPARE(send(right, guesser).header("Retry-After"), QByteArray("1"));
        const QStringList later = LogCapture::lines(QStringLiteral("board: "));
        QVERIFY2(later.size() == 2 && later.last().contains(QStringLiteral("(12 refused")) &&
                     later.last().contains(QStringLiteral("429")),
                 qPrintable(later.join(u'\n')));
        m_now += 1000;
        QCOMPARE(send(right, guesser).status, 200);
    }

    void tellsOfRefusalsOnceAMinute_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("told"); // what each line says
        const QByteArray upgrade =
            "GET /ws HTTP/1.1\r\nHost: HOST\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
        QTest::newRow("live board of a foreign page")
            << upgrade + "Origin: http://attacker.example\r\nAuthorization: Bearer " + Token.toUtf8() + "\r\n"
            << QStringLiteral("refused: a foreign Origin");
        QTest::newRow("live board without token") << upgrade << QStringLiteral("refused: no token");
        QTest::newRow("wrong token")
            << QByteArray("GET /api/desks HTTP/1.1\r\nHost: HOST\r\nAuthorization: Bearer x\r\n")
            << QStringLiteral("wrong token");
    }

    void tellsOfRefusalsOnceAMinute()
    {
        QFETCH(QByteArray, request);
        QFETCH(QString, told);
        LogCapture log;
        const QHostAddress from(QStringLiteral("127.0.0.3"));
        for (int i = 0; i < 5; ++i)
            QVERIFY(send(request, from).status >= 400);
        QCOMPARE(LogCapture::lines(told).size(), 1);
        QVERIFY(LogCapture::lines(told).first().contains(QStringLiteral("from 127.0.0.3")));
        m_now += 59000;
        QVERIFY(send(request, from).status >= 400);
        QCOMPARE(LogCapture::lines(told).size(), 1);
        // A minute on, the next line counts what was held back.
        m_now += 1000;
        QVERIFY(send(request, from).status >= 400);
        QCOMPARE(LogCapture::lines(told).size(), 2);
        QVERIFY2(LogCapture::lines(told).last().contains(QStringLiteral("(6 refused")),
                 qPrintable(LogCapture::lines(told).last()));
        // Only the board's own lines: not one of QHttpServer's per refused WebSocket.
        QCOMPARE(LogCapture::lines(QStringLiteral("qt.httpserver")).size(), 0);
    }
};

QTEST_GUILESS_MAIN(BoardServerTest)
#include "board_server_test.moc"
