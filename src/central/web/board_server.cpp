// SPDX-License-Identifier: MIT
#include "web/board_server.h"

#include "web/board_listener.h"
#include "web/board_page.h"

#include <QFutureWatcher>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QHttpServerRouterRule>
#include <QLoggingCategory>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

#include <memory>

namespace {
// The one path where a WebSocket handshake is admitted: refusal() turns an Upgrade away elsewhere,
// and acceptWebSockets() checks the path again.
const QString LivePath = QStringLiteral("/ws");

/// A route that a request only matches once the gate let it through; a request
/// it does not match goes to the server's missing handler, which says why. So
/// a WebSocket is refused before its handshake is answered.
class AdmittedRule : public QHttpServerRouterRule
{
public:
    using Admit = std::function<bool(const QHttpServerRequest &request)>;

    AdmittedRule(Admit admit, const QString &path, RouterHandler handler)
        : QHttpServerRouterRule(path, std::move(handler))
        , m_admit(std::move(admit))
    {
    }

protected:
    // Because && stops early, the gate runs only when the path matches; a refused request then
    // matches no rule and reaches answerMissing(), which runs refusal() again to build the answer
    // it sends.
    bool matches(const QHttpServerRequest &request, QRegularExpressionMatch *match) const override
    {
        return QHttpServerRouterRule::matches(request, match) && m_admit(request);
    }

private:
    Admit m_admit;
};

bool asksForWebSocket(const QHttpServerRequest &request)
{
    // The whole value must equal "websocket" in any case; a value with more tokens in it does not
    // count.
    return request.value(QByteArrayLiteral("Upgrade")).compare("websocket", Qt::CaseInsensitive) == 0;
}

bool asksToClose(const QHttpServerRequest &request)
{
    // Connection is a comma-separated list, so "keep-alive, close" also asks to close; each option
    // is trimmed before it is compared.
    for (const QByteArray &option : request.value(QByteArrayLiteral("Connection")).split(',')) {
        if (option.trimmed().compare("close", Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

/// A body framed two ways at once is read differently by different servers
/// (request smuggling): such a request is answered 400 and its connection closed.
bool framedTwice(const QHttpServerRequest &request)
{
    // Both headers must carry a non-empty value; either one alone is ordinary framing and passes.
    return !request.value(QByteArrayLiteral("Transfer-Encoding")).isEmpty() &&
           !request.value(QByteArrayLiteral("Content-Length")).isEmpty();
}

QHttpServerResponse textAnswer(const QString &text, QHttpServerResponse::StatusCode status)
{
    return QHttpServerResponse(QByteArrayLiteral("text/plain; charset=utf-8"), text.toUtf8(), status);
}

/// The headers whose value holds text of a request (a date, a query, a token).
const QByteArray RequestTextHeaders[] = {
    QByteArrayLiteral("Location"), QByteArrayLiteral("Content-Disposition"), QByteArrayLiteral("Set-Cookie")};

/// Whether every value of those headers is one line of visible ASCII: a request
/// can then neither split the answer nor add a header to it.
bool headersHold(const QHttpServerResponse &response)
{
    // Only these three names are checked. Tab passes; other bytes below 0x20, DEL and every byte
    // from 0x80 up fail, so UTF-8 text fails too. Example: a Location holding "\r\nX: y" fails at
    // '\r', 0x0d.
    for (const QByteArray &name : RequestTextHeaders) {
        for (const QByteArray &value : response.headers(name)) {
            for (const char c : value) {
                const auto u = static_cast<unsigned char>(c);
                if ((u < 0x20 && c != '\t') || u >= 0x7f)
                    return false;
            }
        }
    }
    return true;
}

// The filter installed before quietHttpServerWarnings; set once by the constructor and called
// first, so its settings keep working.
QLoggingCategory::CategoryFilter previousFilter = nullptr;

/// QHttpServer warns of every refused WebSocket under qt.httpserver, which a
/// page of elsewhere can make as often as it likes: the board logs those itself,
/// at most once a minute per address.
void quietHttpServerWarnings(QLoggingCategory *category)
{
    // Chained first, so this filter has the last word on qt.httpserver's warnings while every
    // other category keeps what the previous filter decided.
    if (previousFilter)
        previousFilter(category);
    if (qstrcmp(category->categoryName(), "qt.httpserver") == 0)
        category->setEnabled(QtWarningMsg, false);
}

// setHeader replaces any value the answer set. deliver() calls this after headersHold(), so
// refusals, 404s and a 500 put in place of an answer carry these headers too.
void addSecurityHeaders(QHttpServerResponse &response)
{
    // No caching, no framing, no sniffing, and only the page's own script and style.
    response.setHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
    response.setHeader(QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff"));
    response.setHeader(QByteArrayLiteral("Referrer-Policy"), QByteArrayLiteral("no-referrer"));
    response.setHeader(QByteArrayLiteral("Content-Security-Policy"),
                       QByteArrayLiteral("default-src 'none'; script-src 'self'; style-src 'self'; "
                                         "img-src 'self'; connect-src 'self'; frame-ancestors 'none'; "
                                         "base-uri 'none'; form-action 'none'"));
}
} // namespace

// Registers every route before the server listens: the page's files, the API's routes and /ws;
// whatever matches none of them, including a request the gate refused, goes to answerMissing().
BoardServer::BoardServer(BoardSources sources, QObject *parent)
    : QObject(parent)
    , m_sources(std::move(sources))
    , m_texts(m_sources.pageConfig.value(QStringLiteral("language")).toString())
    , m_auth(m_sources.token, m_sources.hostNames)
    , m_hub(m_sources, this)
    , m_api(m_sources, m_texts, [this] { return m_hub.count(); })
{
    // Installed once for the process (a static's first use, not std::call_once,
    // which would bring thread-local storage and the dynamic loader into the program).
    [[maybe_unused]] static const bool quiet = [] {
        // installFilter returns the filter it replaces; the static's initializer runs once,
        // however many BoardServers are made.
        previousFilter = QLoggingCategory::installFilter(quietHttpServerWarnings);
        return true;
    }();
    // Page paths are never put into m_openOnLoopback, so tokenNeeded() asks a token for them even
    // from loopback.
    for (const QString &path : BoardPage::paths())
        serve(path, [](const QHttpServerRequest &r) { return BoardReply::now(BoardPage::answer(r)); });
    for (const BoardApi::Route &route : m_api.routes()) {
        serve(route.path, route.answer);
        // A route marked tokenOnLoopback false answers a loopback peer without a token;
        // tokenNeeded() looks the path up in this set.
        if (!route.tokenOnLoopback)
            m_openOnLoopback.insert(route.path);
    }
    // The live updates: the handshake must find a route that writes nothing;
    // the socket then goes to acceptWebSockets().
    serve(LivePath, [this](const QHttpServerRequest &request) {
        // Returning none writes nothing, so the HTTP server can finish the handshake itself and
        // emit newWebSocketConnection; a plain GET of /ws is answered 400.
        if (asksForWebSocket(request))
            return BoardReply::none();
        return BoardReply::now(textAnswer(m_texts.text(BoardTexts::Text::WebSocketOnly),
                                          QHttpServerResponse::StatusCode::BadRequest));
    });
    m_http.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        answerMissing(request, std::move(responder));
    });
    connect(&m_http, &QAbstractHttpServer::newWebSocketConnection, this, &BoardServer::acceptWebSockets);
}

BoardServer::~BoardServer() = default;

bool BoardServer::listen(const QHostAddress &address, quint16 port)
{
    // A short token is refused only when m_auth reports one; the message gives its length and the
    // minimum.
    if (m_auth.hasToken() && m_sources.token.size() < BoardAuth::MinTokenLength) {
        m_errorString =
            QStringLiteral("the token has %1 characters, too few to keep the board safe: give one "
                           "of at least %2 (for example from: openssl rand -hex 24)")
                .arg(m_sources.token.size())
                .arg(BoardAuth::MinTokenLength);
        return false;
    }
    // A listener is made per call with m_timeouts; if listening fails, the unique_ptr deletes it
    // and nothing is bound.
    auto listener = std::make_unique<BoardListener>(m_timeouts);
    if (!listener->listen(address, port)) {
        m_errorString = listener->errorString();
        return false;
    }
    m_auth.setListeningAddress(address);
    // Released only after listening succeeded; from then on m_http owns it, and m_listener serves
    // port().
    m_listener = listener.release();
    m_http.bind(m_listener); // takes it as its child
    m_errorString.clear();
    return true;
}

quint16 BoardServer::port() const
{
    // 0 before a successful listen(); after listening on port 0, the port the system chose.
    return m_listener ? m_listener->serverPort() : 0;
}

void BoardServer::serve(const QString &path, Answer answer)
{
    // Every route goes through AdmittedRule with refusal() as its gate, so the handler below runs
    // only for a request that passed it.
    m_http.route<AdmittedRule>(
        AdmittedRule::Admit([this](const QHttpServerRequest &request) { return !refusal(request); }), path,
        [this, answer](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            // Stops the head timer before the answer may wait for the store, so a slow store does
            // not close the connection as if the board were slow.
            BoardListener::requestHeard(responder.socket());
            BoardReply reply = answer(request);
            if (reply.isNone()) {
                BoardListener::upgraded(responder.socket()); // a WebSocket's handshake
                return;
            }
            Delivery delivery;
            delivery.close = asksToClose(request);
            // check() runs again to learn where the token came from: only a grant taken from the
            // query adds a Set-Cookie.
            if (m_auth.check(request, tokenNeeded(request)) == BoardAuth::Verdict::GrantedFromQuery)
                delivery.cookie = BoardAuth::cookieFor(request);
            respond(std::move(responder), std::move(reply), delivery);
        });
}

bool BoardServer::tokenNeeded(const QHttpServerRequest &request) const
{
    // Example: a loopback peer asking a route in m_openOnLoopback needs no token; the same route
    // from another address, or a page path from loopback, needs one.
    return !(request.remoteAddress().isLoopback() && m_openOnLoopback.contains(request.url().path()));
}

std::optional<BoardServer::Refusal> BoardServer::refusal(const QHttpServerRequest &request) const
{
    // The checks run in this order: framing, method, WebSocket path, throttle, then Host, Origin
    // and token; the first that fails gives the answer.
    if (framedTwice(request))
        return Refusal{textAnswer(m_texts.text(BoardTexts::Text::FramedTwice),
                                  QHttpServerResponse::StatusCode::BadRequest),
                       "a body framed twice"};
    if (request.method() != QHttpServerRequest::Method::Get) {
        QHttpServerResponse response = textAnswer(m_texts.text(BoardTexts::Text::OnlyGet),
                                                  QHttpServerResponse::StatusCode::MethodNotAllowed);
        response.addHeader(QByteArrayLiteral("Allow"), QByteArrayLiteral("GET"));
        return Refusal{std::move(response), "not a GET"};
    }
    if (asksForWebSocket(request) && request.url().path() != LivePath)
        return Refusal{textAnswer(m_texts.text(BoardTexts::Text::NoWebSocketHere),
                                  QHttpServerResponse::StatusCode::BadRequest),
                       "not at /ws"};
    const bool needed = tokenNeeded(request);
    if (needed && m_auth.hasToken()) {
        // The throttle is asked before the token is checked, so a blocked address is answered 429
        // even when it gives the right token.
        const qint64 waitMs = m_throttle.refusedFor(peerText(request.remoteAddress()), m_sources.now());
        if (waitMs > 0) {
            // Rounded up, so Retry-After never says 0 while still blocked: 1500 ms gives 2 s and 1
            // ms gives 1 s.
            const qint64 seconds = (waitMs + 999) / 1000;
            QHttpServerResponse response =
                textAnswer(m_texts.text(BoardTexts::Text::TooManyWrongTokens).arg(seconds),
                           QHttpServerResponse::StatusCode::TooManyRequests);
            response.setHeader(QByteArrayLiteral("Retry-After"), QByteArray::number(seconds));
            // Marked throttled, so noteRefusedToken() logs it without counting it as one more
            // wrong token.
            return Refusal{std::move(response), "too many wrong tokens", BoardAuth::Verdict::Granted, true};
        }
    }
    const BoardAuth::Verdict verdict = m_auth.check(request, needed);
    const char *why = nullptr;
    switch (verdict) {
    case BoardAuth::Verdict::Granted:
    case BoardAuth::Verdict::GrantedFromQuery:
        // No refusal: the request is admitted.
        return std::nullopt;
    case BoardAuth::Verdict::UnknownHost:
        why = "an unknown Host";
        break;
    case BoardAuth::Verdict::ForeignOrigin:
        why = "a foreign Origin";
        break;
    case BoardAuth::Verdict::NoToken:
        why = "no token";
        break;
    case BoardAuth::Verdict::WrongToken:
        why = "a wrong token";
        break;
    }
    // The verdict travels with the refusal so that answerMissing() and noteRefusedToken() can tell
    // a wrong token from other refusals.
    return Refusal{BoardAuth::refusal(verdict, m_texts), why, verdict};
}

void BoardServer::answerMissing(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    // This answer is written at once, yet the head timer is stopped the same way as on a routed
    // request.
    BoardListener::requestHeard(responder.socket());
    std::optional<Refusal> refused = refusal(request);
    if (refused) {
        const QString address = peerText(request.remoteAddress());
        noteRefusedToken(address, *refused);
        // A refused WebSocket is retried by its page; those of a token are told above.
        if (asksForWebSocket(request) && !refused->throttled &&
            refused->verdict != BoardAuth::Verdict::WrongToken) {
            if (const int count = m_webSocketLog.note(address, m_sources.now()))
                qWarning("board: a live board from %s refused: %s (%d refused from there since the "
                         "last report)",
                         qUtf8Printable(address), refused->why, count);
        }
    }
    Delivery delivery;
    // A request framed twice always closes its connection, as where its body ends cannot be relied
    // on.
    delivery.close = asksToClose(request) || framedTwice(request);
    deliver(std::move(responder),
            refused ? std::move(refused->response)
                    : QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound),
            delivery);
}

void BoardServer::noteRefusedToken(const QString &address, const Refusal &refusal)
{
    // Only wrong tokens and requests refused by the throttle are counted and logged; every other
    // refusal returns here.
    if (!refusal.throttled && refusal.verdict != BoardAuth::Verdict::WrongToken)
        return;
    const qint64 now = m_sources.now();
    // A request refused while blocked is logged but not fed to the throttle as a new wrong token.
    if (!refusal.throttled)
        m_throttle.wrongToken(address, now);
    // The token given is never logged.
    const int count = m_tokenLog.note(address, now);
    if (count == 0)
        return;
    // The line says whether the address is blocked now, with the seconds left rounded up, or else
    // how many wrong tokens lead to a block.
    if (const qint64 waitMs = m_throttle.refusedFor(address, now); waitMs > 0)
        qWarning("board: wrong tokens from %s (%d refused since the last report): its requests are "
                 "answered 429 for %lld s more",
                 qUtf8Printable(address), count, (waitMs + 999) / 1000);
    else
        qWarning("board: a wrong token from %s (%d refused since the last report; %d within %lld s "
                 "are answered 429 for %lld s)",
                 qUtf8Printable(address), count, TokenThrottle::MaxWrong, TokenThrottle::WindowMs / 1000,
                 TokenThrottle::BlockMs / 1000);
}

void BoardServer::respond(QHttpServerResponder &&responder, BoardReply reply, Delivery delivery) const
{
    // Captures the reply and the text by value, so it can run later from the watcher; a store that
    // finished cancelled gives 503 and make() is not called.
    auto outcome = [reply, unavailable = m_texts.text(BoardTexts::Text::StoreCannotAnswer)] {
        // A store that failed or gave up finishes its future cancelled.
        if (reply.store.isValid() && reply.store.isCanceled())
            return textAnswer(unavailable, QHttpServerResponse::StatusCode::ServiceUnavailable);
        return reply.make();
    };
    // An answer made at once, or one whose store is already done, is delivered here without a
    // watcher.
    if (!reply.store.isValid() || reply.store.isFinished()) {
        deliver(std::move(responder), outcome(), delivery);
        return;
    }
    // Watched on the connection's own thread, and only while the connection is there.
    auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
    // The watcher is the socket's child: if the connection goes away first, the watcher is deleted
    // with it and nothing is delivered to it.
    auto *watcher = new QFutureWatcher<void>(held->socket());
    connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, held, outcome, delivery] {
        deliver(std::move(*held), outcome(), delivery);
        watcher->deleteLater();
    });
    // Set after the connection, so a store that finishes in between still emits finished.
    watcher->setFuture(reply.store);
}

void BoardServer::deliver(QHttpServerResponder &&responder, QHttpServerResponse &&response,
                          const Delivery &delivery)
{
    // Added before headersHold(), so the cookie is checked like the other headers.
    if (!delivery.cookie.isEmpty())
        response.addHeader(QByteArrayLiteral("Set-Cookie"), delivery.cookie);
    if (!headersHold(response)) {
        qWarning("board: an answer whose headers would carry a line break or a control character "
                 "is answered 500 instead");
        // The new answer keeps nothing of the old one, the cookie included.
        response = QHttpServerResponse(QHttpServerResponse::StatusCode::InternalServerError);
    }
    addSecurityHeaders(response);
    if (delivery.close)
        response.setHeader(QByteArrayLiteral("Connection"), QByteArrayLiteral("close"));
    // Taken before write() consumes the responder, for the two uses below.
    QTcpSocket *socket = responder.socket();
    response.write(std::move(responder));
    // Starts the idle timer; bytesWritten restarts it while a long answer is still being read.
    BoardListener::answered(socket);
    if (delivery.close)
        socket->disconnectFromHost(); // once the answer is written
}

void BoardServer::acceptWebSockets()
{
    // Takes every handshake that finished since the signal, not just one.
    while (m_http.hasPendingWebSocketConnections()) {
        // release() hands the socket over: it is either deleted below or given to m_hub.
        QWebSocket *socket = m_http.nextPendingWebSocketConnection().release();
        // Only /ws lets a handshake through (AdmittedRule); anything else is closed unheard.
        const QUrl url = socket->requestUrl();
        if (url.path() != LivePath) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The board's filter is made from the /ws URL's query and m_sources.site.
        m_hub.add(socket, boardFilter(QUrlQuery(url), m_sources.site));
    }
}
