// SPDX-License-Identifier: MIT
#pragma once

#include "web/board_sources.h"

#include <QList>
#include <QObject>
#include <QTimer>

class QWebSocket;

/// The live boards: each open page holds a WebSocket, gets the whole board
/// when it opens and then only the desks that changed, gathered for
/// BroadcastDelayMs. A page that does not take what it is sent is closed
/// once more than MaxUnsentBytes beyond its last whole board wait for it; it
/// reconnects and starts again.
class BoardHub : public QObject
{
    Q_OBJECT

public:
    static constexpr int BroadcastDelayMs = 40;
    static constexpr qint64 MaxUnsentBytes = 1024 * 1024;

    /// @p sources outlives the hub.
    explicit BoardHub(const BoardSources &sources, QObject *parent = nullptr);
    ~BoardHub() override;

    /// Takes an accepted WebSocket (its request already checked) showing @p filter's view.
    void add(QWebSocket *socket, const Board::Filter &filter);
    /// How many boards are open.
    int count() const { return int(m_clients.size()); }

public Q_SLOTS:
    /// The board changed: the open boards hear of it within BroadcastDelayMs.
    void boardChanged();
    /// Sends every open board the whole board again (a new day began).
    void sendSnapshots();

private:
    struct Client
    {
        QWebSocket *socket;
        Board::Filter filter;
        qint64 snapshotBytes = 0; ///< the size of the whole board it was sent last
    };

    void broadcast();
    QByteArray snapshotOf(const Board::Filter &filter, qint64 now) const;
    static QByteArray withLocalTime(QJsonObject message, qint64 now);
    void send(const Client &client, const QByteArray &message);
    void remove(QWebSocket *socket);

    const BoardSources &m_sources;
    QList<Client> m_clients;
    QTimer m_broadcast;
};
