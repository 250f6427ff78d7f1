// SPDX-License-Identifier: MIT
#pragma once

#include "board_api.h"
#include "board_auth.h"
#include "board_hub.h"
#include "board_sources.h"
#include "board_texts.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QObject>
#include <QSet>

class BoardListener;
class QHttpServerRequest;
class QHttpServerResponder;
class QHttpServerResponse;

/// The wallboard's web server: the page, the API and the live boards over
/// one QHttpServer. Every request passes one gate before any answer is made
/// (its framing, its method, then BoardAuth), and every answer leaves through
/// one door that adds the security headers and honours Connection: close.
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

    void serve(const QString &path, Answer answer);
    bool tokenNeeded(const QHttpServerRequest &request) const;
    std::optional<QHttpServerResponse> refusal(const QHttpServerRequest &request) const;
    void answerMissing(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    void acceptWebSockets();
    void respond(QHttpServerResponder &&responder, BoardReply reply, Delivery delivery) const;
    static void deliver(QHttpServerResponder &&responder, QHttpServerResponse &&response,
                        const Delivery &delivery);

    BoardSources m_sources;
    /// What a refusal or an error says, in the board's language.
    BoardTexts m_texts;
    BoardAuth m_auth;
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
