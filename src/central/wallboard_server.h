// SPDX-License-Identifier: MIT
#pragma once

#include "board.h"

#include <QHash>
#include <QHostAddress>
#include <QHttpServer>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTimer>

#include <memory>

class QHttpServerRequest;
class QHttpServerResponse;
class QWebSocket;
class RecordStore;

/// The TCP side of the board's server: at most MaxConnectionsPerAddress
/// connections from one address, and at most MaxRequestBytes received on a
/// connection before the server answers (every request of the board is a small GET).
class BoardListener : public QTcpServer
{
public:
    static constexpr int MaxConnectionsPerAddress = 64;
    static constexpr qint64 MaxRequestBytes = 64 * 1024;

    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    std::shared_ptr<QHash<QString, int>> m_perAddress = std::make_shared<QHash<QString, int>>();
};

/// The wallboard: the page, the JSON and CSV API (QHttpServer) and the live
/// updates over WebSockets. Everything a desk sent reaches the page as data;
/// the page shows it as text.
class WallboardServer : public QObject
{
    Q_OBJECT

public:
    /// Changes are gathered this long and then sent to every open board at once.
    static constexpr int BroadcastDelayMs = 40;
    /// A board that takes its updates slower than this much unsent data is closed; it reconnects.
    static constexpr qint64 MaxUnsentUpdates = 8 * 1024 * 1024;

    /// @p token empty: no token needed (only allowed on a loopback address).
    WallboardServer(Board &board, RecordStore &store, QString site, QString token, QObject *parent = nullptr);
    ~WallboardServer() override;

    bool listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 port() const { return m_listener ? m_listener->serverPort() : 0; }
    int boardCount() const { return int(m_clients.size()); }

    /// The board changed: the open boards hear of it within BroadcastDelayMs.
    void boardChanged();
    /// Sends every open board the whole board again (a new day began).
    void sendSnapshots();

private:
    struct Client
    {
        QWebSocket *socket;
        Board::Filter filter;
    };
    enum class Access { Granted, GrantedFromQuery, Refused };

    void route();
    Access access(const QHttpServerRequest &request) const;
    bool tokenMatches(const QByteArray &given) const;
    QHttpServerResponse refused() const;
    Board::Filter filterFor(const QString &site) const;
    void acceptWebSockets();
    void broadcast();
    void send(QWebSocket *socket, const QByteArray &message);

    Board &m_board;
    RecordStore &m_store;
    QString m_site;
    QByteArray m_tokenHash;
    QHttpServer m_http;
    /// Owned by m_http once bound.
    BoardListener *m_listener = nullptr;
    QList<Client> m_clients;
    QTimer m_broadcast;
};
