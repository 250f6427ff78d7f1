// SPDX-License-Identifier: MIT
#include "wallboard_server.h"

#include "clock.h"
#include "record_store.h"

#include <QCryptographicHash>
#include <QDate>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

namespace {
// One name for three places: the cookie access() and acceptWebSockets() read, and the one the
// guarded routes set after a token comes in the query.
const QByteArray CookieName = QByteArrayLiteral("orlavid_token");

/// Counts what a board's connection sends until the server answers, and forgets
/// its address when it closes. A child of the socket: it goes with it, also
/// after the socket became a WebSocket. It shares the count table, since the
/// sockets can outlive the listener (they are deleted as its children, after
/// its members are gone).
class ConnectionGuard : public QObject
{
public:
    ConnectionGuard(QTcpSocket *socket, std::shared_ptr<QHash<QString, int>> perAddress, QString address)
        : QObject(socket)
        , m_perAddress(std::move(perAddress))
        , m_address(std::move(address))
    {
        // Counted here and uncounted in the destructor. BoardListener::incomingConnection()
        // refuses an address whose count has reached MaxConnectionsPerAddress.
        ++(*m_perAddress)[m_address];
        // Connected before the HTTP server's own slot, so this runs first.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            // The bytes received since the server last wrote to this socket. Any write resets the
            // tally, so only a client that keeps sending with no answer passes MaxRequestBytes.
            m_unanswered += socket->bytesAvailable();
            if (m_unanswered > BoardListener::MaxRequestBytes) {
                qInfo("board connection from %s sent more than %lld bytes without an answer: closed",
                      qUtf8Printable(m_address), BoardListener::MaxRequestBytes);
                // abort() drops the connection at once, without flushing what is queued.
                socket->abort();
            }
        });
        // Any bytes written count as an answer.
        connect(socket, &QTcpSocket::bytesWritten, this, [this] { m_unanswered = 0; });
    }
    ~ConnectionGuard() override
    {
        // The count drops as the socket goes, and the entry is erased at zero. The table then
        // holds only addresses with open connections.
        auto it = m_perAddress->find(m_address);
        if (it != m_perAddress->end() && --*it <= 0)
            m_perAddress->erase(it);
    }

private:
    std::shared_ptr<QHash<QString, int>> m_perAddress;
    QString m_address;
    qint64 m_unanswered = 0;
};

// An IPv4-mapped IPv6 peer (::ffff:a.b.c.d) is shown as plain a.b.c.d, so both forms of one client
// share one count.
QString addressText(const QHostAddress &address)
{
    bool ok = false;
    const QHostAddress v4(address.toIPv4Address(&ok));
    return ok ? v4.toString() : address.toString();
}

QByteArray resource(const QString &name)
{
    // Read from the Qt resource folder :/wallboard/. A missing resource gives an empty body rather
    // than an error.
    QFile file(QStringLiteral(":/wallboard/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Splits the Cookie header on ';' and trims each part; the first item starting with "name=" wins.
// For example, "a=1; orlavid_token=xyz" gives "xyz". The '=' in the test keeps a longer name with
// the same prefix from matching. The result is empty when the cookie is absent.
QByteArray cookieValue(const QByteArray &header, const QByteArray &name)
{
    for (const QByteArray &part : header.split(';')) {
        const QByteArray item = part.trimmed();
        if (item.startsWith(name + '='))
            return item.mid(name.size() + 1);
    }
    return {};
}

/// A spreadsheet cell: always quoted; a cell a spreadsheet would take for a
/// formula gets a leading apostrophe.
QString csvCell(const QString &text)
{
    QString cell = text;
    // For example, =SUM(A1) becomes '=SUM(A1) before quoting; tab and carriage return count as
    // formula starts too.
    if (!cell.isEmpty() && QStringLiteral("=+-@\t\r").contains(cell.front()))
        cell.prepend(QLatin1Char('\''));
    // Embedded quotes are doubled: a"b becomes "a""b".
    cell.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + cell + QLatin1Char('"');
}

/// The date of ?date=, today when absent; nullopt-like empty string with @p error when malformed.
QString requestedDay(const QUrlQuery &query, QString *error)
{
    // No date asked: today by the central clock.
    if (!query.hasQueryItem(QStringLiteral("date")))
        return CentralClock::day(CentralClock::nowMs());
    const QString text = query.queryItemValue(QStringLiteral("date"), QUrl::FullyDecoded);
    // The pattern checks the shape and QDate checks the calendar, so 2023-02-30 fits the pattern
    // but is refused. The bad text is echoed cut to 40 characters.
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (!form.match(text).hasMatch() || !QDate::fromString(text, Qt::ISODate).isValid()) {
        *error = QStringLiteral("malformed date \"%1\": give it as YYYY-MM-DD, for example %2")
                     .arg(text.left(40), CentralClock::day(CentralClock::nowMs()));
        // An empty string is the failure signal: callers test day.isEmpty() and answer with
        // *error.
        return {};
    }
    return text;
}

QHttpServerResponse badRequest(const QString &message)
{
    return QHttpServerResponse(QJsonObject{{QStringLiteral("error"), message}},
                               QHttpServerResponse::StatusCode::BadRequest);
}
} // namespace

// Runs for each accepted descriptor. A peer already at MaxConnectionsPerAddress is cut off before
// it is counted. Otherwise the guard is attached before the socket reaches the HTTP server, so the
// guard's readyRead slot is connected first.
void BoardListener::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    const QString address = addressText(socket->peerAddress());
    if (m_perAddress->value(address) >= MaxConnectionsPerAddress) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Owned by the socket, so it needs no delete of its own.
    new ConnectionGuard(socket, m_perAddress, address);
    addPendingConnection(socket);
    Q_EMIT newConnection();
}

WallboardServer::WallboardServer(Board &board, RecordStore &store, QString site, QString token,
                                 QObject *parent)
    : QObject(parent)
    , m_board(board)
    , m_store(store)
    , m_site(std::move(site))
{
    // Only the SHA-256 of the token is kept. An empty token leaves m_tokenHash empty, and access()
    // then grants every request.
    if (!token.isEmpty())
        m_tokenHash = QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
    // Single-shot: the changes that come within BroadcastDelayMs go out as one broadcast (see
    // boardChanged()).
    m_broadcast.setSingleShot(true);
    m_broadcast.setInterval(BroadcastDelayMs);
    connect(&m_broadcast, &QTimer::timeout, this, &WallboardServer::broadcast);
    // Upgraded requests leave the HTTP server here as sockets, and acceptWebSockets() checks them.
    connect(&m_http, &QAbstractHttpServer::newWebSocketConnection, this, &WallboardServer::acceptWebSockets);
    route();
}

WallboardServer::~WallboardServer()
{
    // The boards' sockets go first: their disconnected handlers use m_clients.
    for (const Client &client : std::as_const(m_clients)) {
        // Disconnected first, so deleting the socket cannot run its disconnected handler, which
        // edits m_clients during this loop.
        disconnect(client.socket, nullptr, this, nullptr);
        delete client.socket;
    }
}

// On failure the unique_ptr deletes the listener and *error says why. On success m_http owns it.
bool WallboardServer::listen(const QHostAddress &address, quint16 port, QString *error)
{
    auto listener = std::make_unique<BoardListener>();
    if (!listener->listen(address, port)) {
        *error = listener->errorString();
        return false;
    }
    m_listener = listener.release();
    m_http.bind(m_listener); // takes it as its child
    return true;
}

// XORs every byte of the two 32-byte digests and ORs the results, so the answer is true only when
// all are equal. It needs a non-empty m_tokenHash, and each caller tests that first.
bool WallboardServer::tokenMatches(const QByteArray &given) const
{
    // Compared as hashes, every byte, so the time taken says nothing about the token.
    const QByteArray hash = QCryptographicHash::hash(given, QCryptographicHash::Sha256);
    unsigned char difference = 0;
    for (qsizetype i = 0; i < hash.size(); ++i)
        difference |= static_cast<unsigned char>(hash[i] ^ m_tokenHash[i]);
    return difference == 0;
}

// The checks go in order: no token set, then ?token=, then Authorization: Bearer, then the cookie.
// Only the query form gives GrantedFromQuery, which makes the guarded wrapper set the cookie.
WallboardServer::Access WallboardServer::access(const QHttpServerRequest &request) const
{
    if (m_tokenHash.isEmpty())
        return Access::Granted;
    const QUrlQuery query = request.query();
    if (query.hasQueryItem(QStringLiteral("token")) &&
        tokenMatches(query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8()))
        return Access::GrantedFromQuery;
    const QByteArray authorization = request.value(QByteArrayLiteral("Authorization"));
    // "Bearer " is 7 characters; the rest, trimmed, is the token.
    if (authorization.startsWith("Bearer ") && tokenMatches(authorization.mid(7).trimmed()))
        return Access::Granted;
    const QByteArray cookie = cookieValue(request.value(QByteArrayLiteral("Cookie")), CookieName);
    if (!cookie.isEmpty() && tokenMatches(cookie))
        return Access::Granted;
    return Access::Refused;
}

// A 401 with a two-language text body and a Bearer challenge.
QHttpServerResponse WallboardServer::refused() const
{
    QHttpServerResponse response(
        QByteArrayLiteral("text/plain; charset=utf-8"),
        QStringLiteral(
            "Geen toegang: open het bord één keer met de link die het token bevat (/?token=...).\n"
            "Access refused: this board needs its token (?token=..., or Authorization: Bearer ...).\n")
            .toUtf8(),
        QHttpServerResponse::StatusCode::Unauthorized);
    response.addHeader(QByteArrayLiteral("WWW-Authenticate"), QByteArrayLiteral("Bearer realm=\"orlavid\""));
    return response;
}

// "all" means every site, empty means this server's own site, and anything else is that site's
// name.
Board::Filter WallboardServer::filterFor(const QString &site) const
{
    Board::Filter filter;
    if (site == QLatin1String("all"))
        filter.all = true;
    else
        filter.site = site.isEmpty() ? m_site : site;
    return filter;
}

void WallboardServer::route()
{
    // Every answer: no caching, no framing, no sniffing, and only the page's own script and style.
    m_http.afterRequest([](QHttpServerResponse &&response) {
        response.setHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
        response.setHeader(QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff"));
        response.setHeader(QByteArrayLiteral("Referrer-Policy"), QByteArrayLiteral("no-referrer"));
        response.setHeader(QByteArrayLiteral("Content-Security-Policy"),
                           QByteArrayLiteral("default-src 'none'; script-src 'self'; style-src 'self'; "
                                             "img-src 'self'; connect-src 'self'; frame-ancestors 'none'; "
                                             "base-uri 'none'; form-action 'none'"));
        return std::move(response);
    });

    // Wraps a handler: a refused request gets refused() and never reaches it. A token given in the
    // query comes back as a cookie valid for a year (31,536,000 s = 365 days). The cookie is
    // HttpOnly, and SameSite=Strict keeps it off requests other sites start.
    auto guarded = [this](auto handler) {
        return [this, handler](const QHttpServerRequest &request) -> QHttpServerResponse {
            const Access granted = access(request);
            if (granted == Access::Refused)
                return refused();
            QHttpServerResponse response = handler(request);
            if (granted == Access::GrantedFromQuery) {
                response.addHeader(
                    QByteArrayLiteral("Set-Cookie"),
                    CookieName + '=' +
                        request.query().queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8() +
                        "; Path=/; HttpOnly; SameSite=Strict; Max-Age=31536000");
            }
            return response;
        };
    };

    // Serves one resource with a fixed MIME type; it runs through guarded() like every page.
    auto page = [](const char *mime, const QString &name) {
        return [mime, name](const QHttpServerRequest &) {
            return QHttpServerResponse(QByteArray(mime), resource(name));
        };
    };

    m_http.route(QStringLiteral("/"), guarded([](const QHttpServerRequest &request) {
                     // For example, /?token=abc&site=x answers 303 to /?site=x, keeping every
                     // other query item. guarded() adds Set-Cookie to this redirect, so the
                     // browser follows it with the cookie.
                     if (request.query().hasQueryItem(QStringLiteral("token"))) {
                         // Keep the token out of the address bar: the cookie carries it from now on.
                         QUrlQuery rest = request.query();
                         rest.removeAllQueryItems(QStringLiteral("token"));
                         QHttpServerResponse response(QHttpServerResponse::StatusCode::SeeOther);
                         QString location = QStringLiteral("/");
                         if (!rest.isEmpty())
                             location += QLatin1Char('?') + rest.toString(QUrl::FullyEncoded);
                         response.addHeader(QByteArrayLiteral("Location"), location.toUtf8());
                         return response;
                     }
                     return QHttpServerResponse(QByteArrayLiteral("text/html; charset=utf-8"),
                                                resource(QStringLiteral("index.html")));
                 }));
    m_http.route(QStringLiteral("/board.js"),
                 guarded(page("text/javascript; charset=utf-8", QStringLiteral("board.js"))));
    m_http.route(QStringLiteral("/board.css"),
                 guarded(page("text/css; charset=utf-8", QStringLiteral("board.css"))));

    // The live updates: the WebSocket's handshake must find a route that writes
    // nothing, then the socket goes to acceptWebSockets(), which checks the token.
    m_http.route(
        QStringLiteral("/ws"), [](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            // Only a request without Upgrade: websocket gets an answer (400). For a handshake
            // nothing is written, so the server can finish the upgrade.
            if (request.value(QByteArrayLiteral("Upgrade")).compare("websocket", Qt::CaseInsensitive) != 0)
                responder.write(QByteArrayLiteral("a WebSocket only\n"), QByteArrayLiteral("text/plain"),
                                QHttpServerResponder::StatusCode::BadRequest);
        });

    // The same snapshot the WebSocket sends, with its "type" field taken out.
    m_http.route(QStringLiteral("/api/desks"), guarded([this](const QHttpServerRequest &request) {
                     const QString site = request.query().queryItemValue(QStringLiteral("site"));
                     QJsonObject board = m_board.snapshot(filterFor(site), CentralClock::nowMs());
                     board.remove(QStringLiteral("type"));
                     return QHttpServerResponse(board);
                 }));

    m_http.route(
        QStringLiteral("/api/hours"), guarded([this](const QHttpServerRequest &request) {
            QString error;
            const QString day = requestedDay(request.query(), &error);
            if (day.isEmpty())
                return badRequest(error);
            const Board::Filter filter = filterFor(request.query().queryItemValue(QStringLiteral("site")));
            // Today comes from the live board. Any other day is folded anew from the store, with
            // an empty site meaning all sites.
            if (day == m_board.day())
                return QHttpServerResponse(m_board.hours(filter));
            // Another day: the same fold as the live board, over that day's stored records.
            Board past(day);
            for (const StoredRecord &record : m_store.recordsOfDay(day, filter.all ? QString() : filter.site))
                past.apply(record, CentralClock::hour(record.arrivedMs));
            return QHttpServerResponse(past.hours(filter));
        }));

    m_http.route(
        QStringLiteral("/api/records.csv"), guarded([this](const QHttpServerRequest &request) {
            QString error;
            const QString day = requestedDay(request.query(), &error);
            // The error goes out as plain text, unlike the JSON of /api/hours, since a CSV is
            // asked for.
            if (day.isEmpty())
                return QHttpServerResponse(QByteArrayLiteral("text/plain; charset=utf-8"),
                                           (error + QLatin1Char('\n')).toUtf8(),
                                           QHttpServerResponse::StatusCode::BadRequest);
            const Board::Filter filter = filterFor(request.query().queryItemValue(QStringLiteral("site")));
            // Lines end in CRLF. The first column is UTC ISO with milliseconds, and the second is
            // the local time of the same instant.
            QString csv =
                QStringLiteral("arrived_utc,local_time,site,desk,kind,line,initials,calls,average_s,raw\r\n");
            for (const StoredRecord &r : m_store.recordsOfDay(day, filter.all ? QString() : filter.site)) {
                const QDateTime at = QDateTime::fromMSecsSinceEpoch(r.arrivedMs);
                const QStringList cells{
                    at.toUTC().toString(Qt::ISODateWithMs),
                    at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
                    r.site,
                    r.desk,
                    StoredRecord::kindName(r.kind),
                    r.line > 0 ? QString::number(r.line) : QString(),
                    r.initials,
                    r.count >= 0 ? QString::number(r.count) : QString(),
                    r.averageSeconds >= 0 ? QString::number(r.averageSeconds) : QString(),
                    r.raw,
                };
                QStringList quoted;
                for (const QString &cell : cells)
                    quoted.append(csvCell(cell));
                csv += quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
            }
            QHttpServerResponse response(QByteArrayLiteral("text/csv; charset=utf-8"), csv.toUtf8());
            // The day has passed the date pattern, so only digits and dashes reach the header; for
            // example, orlavid-2024-05-01.csv.
            response.addHeader(QByteArrayLiteral("Content-Disposition"),
                               QStringLiteral("attachment; filename=\"orlavid-%1.csv\"").arg(day).toUtf8());
            return response;
        }));
}

void WallboardServer::acceptWebSockets()
{
    // Takes every socket waiting, since one signal may stand for several.
    while (m_http.hasPendingWebSocketConnections()) {
        // release() hands over ownership, and the server then parents the socket.
        QWebSocket *socket = m_http.nextPendingWebSocketConnection().release();
        socket->setParent(this);
        // Incoming frames and messages are capped at 4096 bytes.
        socket->setMaxAllowedIncomingFrameSize(4096);
        socket->setMaxAllowedIncomingMessageSize(4096);
        const QNetworkRequest request = socket->request();
        const QUrl url = request.url();
        const QUrlQuery query(url);
        bool allowed = url.path() == QLatin1String("/ws");
        // Only the cookie or ?token= are accepted here; an Authorization header is not checked on
        // this path.
        if (allowed && !m_tokenHash.isEmpty()) {
            const QByteArray cookie = cookieValue(request.rawHeader("Cookie"), CookieName);
            const QString fromQuery = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
            allowed = (!cookie.isEmpty() && tokenMatches(cookie)) ||
                      (!fromQuery.isEmpty() && tokenMatches(fromQuery.toUtf8()));
        }
        // A page of another site may not open the board's updates with this browser's cookie.
        const QString origin = socket->origin();
        if (allowed && !origin.isEmpty()) {
            const QUrl originUrl(origin);
            const QByteArray host = request.rawHeader("Host");
            allowed =
                originUrl.authority().toUtf8() == host ||
                (originUrl.host() + QLatin1Char(':') + QString::number(originUrl.port(80))).toUtf8() == host;
        }
        if (!allowed) {
            // Close code 1008, policy violated. A wrong path, token or origin all give the same
            // reason text.
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("token"));
            socket->deleteLater();
            continue;
        }
        // A board's view is fixed when it connects, by its ?site=.
        const Board::Filter filter = filterFor(query.queryItemValue(QStringLiteral("site")));
        m_clients.append({socket, filter});
        // When the board leaves, it is dropped from m_clients and deleted later.
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            m_clients.removeIf([socket](const Client &c) { return c.socket == socket; });
            socket->deleteLater();
        });
        // The first message is a full snapshot; broadcast() sends only changes after it.
        send(socket,
             QJsonDocument(m_board.snapshot(filter, CentralClock::nowMs())).toJson(QJsonDocument::Compact));
    }
}

// The timer starts only when idle, so the first change sets when the broadcast goes. Changes that
// follow within BroadcastDelayMs join it.
void WallboardServer::boardChanged()
{
    if (!m_broadcast.isActive())
        m_broadcast.start();
}

void WallboardServer::send(QWebSocket *socket, const QByteArray &message)
{
    // A board whose unsent bytes pass MaxUnsentUpdates is cut off rather than let its queue grow.
    if (socket->bytesToWrite() > MaxUnsentUpdates) {
        qInfo("a board does not take its updates: closed, it will reconnect");
        socket->abort();
        return;
    }
    socket->sendTextMessage(QString::fromUtf8(message));
}

void WallboardServer::broadcast()
{
    // The changed set is taken even when no board listens, so changes do not pile up for later.
    const QSet<QString> changed = m_board.takeChanged();
    if (changed.isEmpty() || m_clients.isEmpty())
        return;
    const qint64 now = CentralClock::nowMs();
    QHash<QString, QByteArray> messages; // one message per view
    // Walks a copy, since send() may abort a socket, and its disconnected handler removes that
    // client from m_clients.
    const QList<Client> clients = m_clients;
    for (const Client &client : clients) {
        // The key is a control character for the all-sites view and the site name otherwise.
        // Boards with the same view share one encoded update: ten boards of two sites build two
        // messages.
        const QString view = client.filter.all ? QStringLiteral("\x01") : client.filter.site;
        auto it = messages.find(view);
        if (it == messages.end())
            it = messages.insert(
                view,
                QJsonDocument(m_board.update(client.filter, changed, now)).toJson(QJsonDocument::Compact));
        send(client.socket, *it);
    }
}

void WallboardServer::sendSnapshots()
{
    // Clears the changed set, since every board now gets a full snapshot; the next broadcast()
    // then does not send those changes again.
    m_board.takeChanged();
    const qint64 now = CentralClock::nowMs();
    const QList<Client> clients = m_clients;
    for (const Client &client : clients)
        send(client.socket,
             QJsonDocument(m_board.snapshot(client.filter, now)).toJson(QJsonDocument::Compact));
}
