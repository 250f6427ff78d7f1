// SPDX-License-Identifier: MIT
#pragma once

#include "central_link.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

/// A central PC on 127.0.0.1 that the test holds: it accepts connections and
/// keeps every byte they send, sends them straight back, or reads nothing.
class LoopbackPeer : public QObject
{
public:
    enum class Mode {
        Collect, ///< keeps what arrives
        Echo,    ///< keeps what arrives and sends it back
        Stalled, ///< reads nothing until resume(), so the sender's data backs up
    };

    /// Listens on @p port, or on a port the system picks.
    explicit LoopbackPeer(Mode mode = Mode::Collect, quint16 port = 0)
        : m_mode(mode)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
        listen(port);
    }

    bool listen(quint16 port) { return m_server.listen(QHostAddress::LocalHost, port); }
    /// Stops listening and drops every connection, as a central PC that shuts down.
    void goAway()
    {
        m_server.close();
        for (const QPointer<QTcpSocket> &client : std::as_const(m_clients)) {
            if (client)
                client->close();
        }
    }

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    /// The connection accepted last, if any.
    QTcpSocket *client() const { return m_clients.isEmpty() ? nullptr : m_clients.last().data(); }
    qsizetype connectionCount() const { return m_clients.size(); }
    QByteArray received() const { return m_received; }

    /// A stalled peer starts reading again.
    void resume()
    {
        m_mode = Mode::Collect;
        for (const QPointer<QTcpSocket> &client : std::as_const(m_clients)) {
            if (!client)
                continue;
            client->setReadBufferSize(0);
            collect(client);
        }
    }

    /// Waits until @p count bytes have arrived.
    bool waitForBytes(qsizetype count)
    {
        return QTest::qWaitFor([&] { return m_received.size() >= count; }, 20000);
    }

    /// Waits until the accepted connection has been closed from the other side.
    bool waitForClientGone()
    {
        return QTest::qWaitFor(
            [&] { return client() && client()->state() == QAbstractSocket::UnconnectedState; }, 20000);
    }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            m_clients.append(socket);
            if (m_mode == Mode::Stalled) {
                // The smallest buffer Qt allows: it stops reading once one byte is held.
                socket->setReadBufferSize(1);
                continue;
            }
            collect(socket);
        }
    }

    void collect(QTcpSocket *socket)
    {
        auto take = [this, socket] {
            const QByteArray bytes = socket->readAll();
            m_received += bytes;
            if (m_mode == Mode::Echo)
                socket->write(bytes);
        };
        connect(socket, &QTcpSocket::readyRead, this, take);
        take();
    }

    Mode m_mode;
    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_clients;
    QByteArray m_received;
};

/// Points @p link at @p peer and opens it; true once both ends see the
/// connection and the link has emitted connected().
inline bool openTo(CentralLink &link, LoopbackPeer &peer)
{
    bool connected = false;
    QObject watch;
    QObject::connect(&link, &CentralLink::connected, &watch, [&connected] { connected = true; });
    link.setPeer(QStringLiteral("127.0.0.1"), peer.port());
    link.open();
    return QTest::qWaitFor([&] { return connected && peer.client() != nullptr; }, 20000);
}

/// A port on 127.0.0.1 where nothing listens: taken from the system, then let go.
inline quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

/// The link's own socket, to look at what the system holds for it.
inline QTcpSocket *socketOf(const CentralLink &link)
{
    const auto sockets = link.findChildren<QTcpSocket *>();
    return sockets.size() == 1 ? sockets.first() : nullptr;
}
