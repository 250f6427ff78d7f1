// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <linux/sockios.h>
#include <sys/ioctl.h>

/// A central PC on 127.0.0.1, at a port the system picks unless given, in the
/// test's own thread. It opens every connection with the bytes of its
/// opening, each piece a write of its own some milliseconds after the one
/// before, then sends back every byte that arrives, as orlavid-central does
/// after its greeting. An empty opening makes it the plain echo service. It
/// keeps what arrives on each connection.
class GreetingPeer : public QObject
{
public:
    explicit GreetingPeer(QList<QByteArray> opening, quint16 port = 0)
        : m_opening(std::move(opening))
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
        m_server.listen(QHostAddress::LocalHost, port);
    }

    /// The opening of the connections still to come.
    void setOpening(QList<QByteArray> opening) { m_opening = std::move(opening); }

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    qsizetype connectionCount() const { return m_connections.size(); }
    /// The connection accepted last, if any.
    QTcpSocket *client() const
    {
        return m_connections.isEmpty() ? nullptr : m_connections.last().socket.data();
    }
    /// What arrived on connection @p index (0 the first), or on the last one.
    QByteArray received(qsizetype index = -1) const
    {
        if (m_connections.isEmpty())
            return {};
        return m_connections.at(index < 0 ? m_connections.size() - 1 : index).received;
    }
    /// Whether the last connection's opening has been handed to the system whole.
    bool openingSent() const
    {
        return !m_connections.isEmpty() && m_connections.last().openingLeft.isEmpty();
    }

    /// Waits until the last connection has received @p count bytes.
    bool waitForBytes(qsizetype count)
    {
        return QTest::qWaitFor([&] { return received().size() >= count; }, 20000);
    }
    /// Waits for connection number @p count to come, and for its opening to be sent.
    bool waitForConnection(qsizetype count)
    {
        return QTest::qWaitFor([&] { return connectionCount() >= count && openingSent(); }, 20000);
    }

    /// Writes @p bytes on the last connection amid its echo, as orlavid-central
    /// writes its messages to the desk.
    void tell(const QByteArray &bytes)
    {
        if (QTcpSocket *socket = client()) {
            socket->write(bytes);
            socket->flush();
        }
    }

    /// Closes the last connection, as a central PC that restarts.
    void dropClient()
    {
        if (QTcpSocket *socket = client())
            socket->close();
    }

private:
    struct Connection
    {
        QPointer<QTcpSocket> socket;
        QList<QByteArray> openingLeft;
        QByteArray received;
        QByteArray echoHeld; ///< what arrived before the opening was sent whole
    };

    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            const qsizetype index = m_connections.size();
            m_connections.append({socket, m_opening, {}, {}});
            connect(socket, &QTcpSocket::readyRead, this, [this, index] { take(index); });
            sendOpening(index);
        }
    }

    /// Sends the next piece of connection @p index's opening, and plans the one after.
    void sendOpening(qsizetype index)
    {
        Connection &connection = m_connections[index];
        if (!connection.socket)
            return;
        if (!connection.openingLeft.isEmpty()) {
            connection.socket->write(connection.openingLeft.takeFirst());
            connection.socket->flush();
        }
        if (!connection.openingLeft.isEmpty()) {
            QTimer::singleShot(PieceGapMs, this, [this, index] { sendOpening(index); });
            return;
        }
        connection.socket->write(std::exchange(connection.echoHeld, {}));
    }

    void take(qsizetype index)
    {
        Connection &connection = m_connections[index];
        const QByteArray bytes = connection.socket->readAll();
        connection.received += bytes;
        // Nothing of the echo goes before the opening.
        if (connection.openingLeft.isEmpty())
            connection.socket->write(bytes);
        else
            connection.echoHeld += bytes;
    }

    static constexpr int PieceGapMs = 30;
    QList<QByteArray> m_opening;
    QTcpServer m_server;
    QList<Connection> m_connections;
};

/// Whether every byte @p sender wrote has been read out of @p receiver by its
/// user: none waits in @p sender's buffer or system queue, in @p receiver's
/// system queue or in its buffer. On the loopback that tells when the reader
/// has handled what was sent, without waiting on a clock.
inline bool allReadBy(QTcpSocket *receiver, QTcpSocket *sender)
{
    if (!receiver || !sender)
        return false;
    int unsent = 0;
    int unread = 0;
    if (::ioctl(static_cast<int>(sender->socketDescriptor()), SIOCOUTQ, &unsent) != 0 ||
        ::ioctl(static_cast<int>(receiver->socketDescriptor()), SIOCINQ, &unread) != 0)
        return false;
    return sender->bytesToWrite() == 0 && unsent == 0 && unread == 0 && receiver->bytesAvailable() == 0;
}
