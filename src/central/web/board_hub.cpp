// SPDX-License-Identifier: MIT
#include "web/board_hub.h"

#include "web/board_api.h"
#include "web/board_json.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QMap>
#include <QWebSocket>

#include <tuple>

BoardHub::BoardHub(const BoardSources &sources, QObject *parent)
    : QObject(parent)
    , m_sources(sources)
{
    m_broadcast.setSingleShot(true);
    m_broadcast.setInterval(BroadcastDelayMs);
    connect(&m_broadcast, &QTimer::timeout, this, &BoardHub::broadcast);
}

BoardHub::~BoardHub()
{
    // The sockets go before the list that tracks them.
    for (const Client &client : std::as_const(m_clients)) {
        disconnect(client.socket, nullptr, this, nullptr);
        delete client.socket;
    }
}

void BoardHub::add(QWebSocket *socket, const Board::Filter &filter)
{
    socket->setParent(this);
    socket->setMaxAllowedIncomingFrameSize(4096);
    socket->setMaxAllowedIncomingMessageSize(4096);
    const QByteArray snapshot = snapshotOf(filter, m_sources.now());
    m_clients.append({socket, filter, snapshot.size()});
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { remove(socket); });
    send(m_clients.constLast(), snapshot);
}

void BoardHub::remove(QWebSocket *socket)
{
    if (m_clients.removeIf([socket](const Client &c) { return c.socket == socket; }) > 0)
        socket->deleteLater();
}

void BoardHub::boardChanged()
{
    if (!m_broadcast.isActive())
        m_broadcast.start();
}

void BoardHub::send(const Client &client, const QByteArray &message)
{
    // What the system's socket buffer cannot take waits in the socket's own
    // buffer, in this process: bounded, so a page that stopped reading costs
    // at most this much until it is closed. A whole board is always let
    // through, however large the floor: a page must get one to start.
    QWebSocket *socket = client.socket;
    if (socket->bytesToWrite() > MaxUnsentBytes + client.snapshotBytes) {
        qInfo("a board does not take its updates (%lld bytes waiting): closed, it will reconnect",
              static_cast<long long>(socket->bytesToWrite()));
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        remove(socket);
        return;
    }
    socket->sendTextMessage(QString::fromUtf8(message));
}

void BoardHub::broadcast()
{
    const QSet<QString> changed = m_sources.board->takeChanged();
    if (changed.isEmpty() || m_clients.isEmpty())
        return;
    const qint64 now = m_sources.now();
    // One message per view: a site (or all) and a team (or all).
    QMap<std::tuple<bool, QString, QString>, QByteArray> messages;
    const QList<Client> clients = m_clients;
    for (const Client &client : clients) {
        const std::tuple<bool, QString, QString> view{client.filter.all, client.filter.site,
                                                      client.filter.team.toCaseFolded()};
        auto it = messages.find(view);
        if (it == messages.end())
            it = messages.insert(
                view, withLocalTime(BoardJson::update(*m_sources.board, client.filter, changed, now), now));
        send(client, *it);
    }
}

void BoardHub::sendSnapshots()
{
    m_sources.board->takeChanged();
    const qint64 now = m_sources.now();
    // send() takes a page it closes out of the list: the loop walks a copy.
    const QList<Client> clients = m_clients;
    for (Client client : clients) {
        const QByteArray snapshot = snapshotOf(client.filter, now);
        client.snapshotBytes = snapshot.size();
        send(client, snapshot);
        for (Client &open : m_clients) {
            if (open.socket == client.socket)
                open.snapshotBytes = client.snapshotBytes;
        }
    }
}

QByteArray BoardHub::snapshotOf(const Board::Filter &filter, qint64 now) const
{
    QJsonObject message = BoardJson::snapshot(*m_sources.board, filter, now);
    message.insert(QStringLiteral("config"), BoardApi::pageContext(m_sources, now));
    return withLocalTime(std::move(message), now);
}

QByteArray BoardHub::withLocalTime(QJsonObject message, qint64 now)
{
    // The page shows every time as the central's clock says it, whatever the TV's zone.
    message.insert(QStringLiteral("utcOffsetMinutes"),
                   QDateTime::fromMSecsSinceEpoch(now).offsetFromUtc() / 60);
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}
