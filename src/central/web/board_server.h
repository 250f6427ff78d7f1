// SPDX-License-Identifier: MIT
#pragma once

#include "web/board_api.h"
#include "web/board_auth.h"
#include "web/board_hub.h"
#include "web/board_listener.h"
#include "web/board_peers.h"
#include "web/board_sources.h"
#include "web/board_texts.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QObject>
#include <QSet>

class QHttpServerRequest;
class QHttpServerResponder;
class QHttpServerResponse;

/// The wallboard's web server: the page, the API and the live boards over
/// one QHttpServer. Every request passes one gate before any answer is made
/// (its framing, its method, an address refused for wrong tokens, then
/// BoardAuth), and every answer leaves through one door that adds the security
/// headers, checks the headers a request's text reaches, and honours Connection: close.
/// Refused tokens and refused WebSockets are logged at most once a minute per address.
class BoardServer : public QObject
{
    Q_OBJECT

public:
    explicit BoardServer(BoardSources sources, QObject *parent = nullptr);
    ~BoardServer() override;

    /// Starts serving on @p address and @p port (0: any free port). False, with
    /// errorString() saying why, when it cannot (the port, or a token too short).
    bool listen(const QHostAddress &address, quint16 port);
    QString errorString() const { return m_errorString; }
    quint16 port() const;
    /// The bounds on the time of a connection; the next listen() takes them.
    void setTimeouts(const BoardListener::Timeouts &timeouts) { m_timeouts = timeouts; }

public Q_SLOTS:
    /// The board changed: the open boards hear of it.
    void boardChanged() { m_hub.boardChanged(); }
    /// A new day began: every open board gets the whole board again.
    void sendSnapshots() { m_hub.sendSnapshots(); }

private:
    using Answer = std::function<BoardReply(const QHttpServerRequest &request)>;
    /// What the door does besides writing the answer.
    struct Delivery
    {
        QByteArray cookie;
        bool close = false;
    };
    /// Why a request is not let through: the answer, and a few words for the log.
    struct Refusal
    {
        QHttpServerResponse response;
        const char *why;
        /// The verdict of BoardAuth, when it refused the request.
        BoardAuth::Verdict verdict = BoardAuth::Verdict::Granted;
        /// Refused for the wrong tokens its address gave before.
        bool throttled = false;
    };

    void serve(const QString &path, Answer answer);
    bool tokenNeeded(const QHttpServerRequest &request) const;
    std::optional<Refusal> refusal(const QHttpServerRequest &request) const;
    /// Counts and logs a refused request that carried a wrong token or came from a refused address.
    void noteRefusedToken(const QString &address, const Refusal &refusal);
    void answerMissing(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    void acceptWebSockets();
    void respond(QHttpServerResponder &&responder, BoardReply reply, Delivery delivery) const;
    static void deliver(QHttpServerResponder &&responder, QHttpServerResponse &&response,
                        const Delivery &delivery);

    BoardSources m_sources;
    /// What a refusal or an error says, in the board's language.
    BoardTexts m_texts;
    BoardAuth m_auth;
    TokenThrottle m_throttle;
    PeerLog m_tokenLog;
    PeerLog m_webSocketLog;
    BoardListener::Timeouts m_timeouts;
    QHttpServer m_http{this};
    /// After m_http, so the live boards' sockets go before the listener's.
    BoardHub m_hub;
    BoardApi m_api;
    /// Paths a request from this machine may ask without the token.
    QSet<QString> m_openOnLoopback;
    /// Owned by m_http once bound.
    BoardListener *m_listener = nullptr;
    QString m_errorString;
};
