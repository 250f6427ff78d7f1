#pragma once

#include "socket_control.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

/// A peer on 127.0.0.1 that the test holds: it accepts connections and keeps
/// every byte they send, or sends them straight back.
class LoopbackPeer : public QObject
{
public:
    enum class Mode {
        Collect, ///< keeps what arrives
        Echo,    ///< keeps what arrives and sends it back
        Stalled, ///< reads nothing, so the sender's data backs up
    };

    explicit LoopbackPeer(Mode mode = Mode::Collect)
        : m_mode(mode)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                m_clients.append(socket);
                if (m_mode == Mode::Stalled) {
                    socket->setReadBufferSize(1);
                    continue;
                }
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    const QByteArray bytes = socket->readAll();
                    m_received += bytes;
                    if (m_mode == Mode::Echo)
                        socket->write(bytes);
                });
            }
        });
    }

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    /// The connection accepted last, if any.
    QTcpSocket *client() const { return m_clients.isEmpty() ? nullptr : m_clients.last().data(); }
    qsizetype connectionCount() const { return m_clients.size(); }
    QByteArray received() const { return m_received; }
    /// What arrived so far; the next call starts afresh.
    QByteArray takeReceived() { return std::exchange(m_received, {}); }

    /// Waits until @p count bytes have arrived since the last take.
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
    Mode m_mode;
    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_clients;
    QByteArray m_received;
};

/// Points @p control at @p peer through the address and port members and
/// connects; true once both ends see the connection.
inline bool connectTo(SocketControl &control, LoopbackPeer &peer)
{
    control.set(SocketMember::HostAddress, QStringLiteral("127.0.0.1"));
    control.set(SocketMember::ServicePort, static_cast<double>(peer.port()));
    if (control.connectToPeer().toInt() != 0)
        return false;
    return QTest::qWaitFor(
        [&] { return control.get(SocketMember::Connected).toBool() && peer.client() != nullptr; }, 20000);
}

/// A port on 127.0.0.1 where nothing listens: taken from the system, then let go.
inline quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}
