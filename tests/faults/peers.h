// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QMutex>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <atomic>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

/// A central PC on 127.0.0.1 that misbehaves in one way. It runs in a thread
/// of its own, so that what it does costs the desk's user-interface thread
/// nothing and every hold-up measured there is the program's.
class FaultyCentralPc
{
public:
    enum class Behaviour {
        Collect,          ///< keeps every byte that arrives
        CloseAtOnce,      ///< accepts the connection and closes it straight away
        ResetAfterRecord, ///< keeps the first record, then resets the connection (RST)
        Echo,             ///< sends every byte back
        Flood,            ///< keeps what arrives and sends a stream of bytes for as long as it is connected
        StopReading,      ///< reads nothing, with a small receive buffer, until told to read again
    };

    explicit FaultyCentralPc(Behaviour behaviour)
        : m_behaviour(behaviour)
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context, [this] { listen(); }, Qt::BlockingQueuedConnection);
    }

    ~FaultyCentralPc()
    {
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                delete m_server;
                m_server = nullptr;
                for (const QPointer<QTcpSocket> &socket : std::as_const(m_sockets))
                    delete socket.data();
                m_context.moveToThread(QCoreApplication::instance()->thread());
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    FaultyCentralPc(const FaultyCentralPc &) = delete;
    FaultyCentralPc &operator=(const FaultyCentralPc &) = delete;

    quint16 port() const { return m_port; }
    int connections() const { return m_connections.load(); }
    /// Every byte that arrived.
    QByteArray received() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_received;
    }
    /// Bytes handed to the system for the desk: the echo or the flood.
    qint64 bytesSent() const { return m_sent.load(); }

    bool waitForBytes(qsizetype count, int timeoutMs = 20000) const
    {
        return QTest::qWaitFor([&] { return received().size() >= count; }, timeoutMs);
    }

    /// A central PC that stopped reading starts again and takes what waited.
    void resumeReading()
    {
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                m_reading = true;
                for (const QPointer<QTcpSocket> &socket : std::as_const(m_sockets)) {
                    if (!socket)
                        continue;
                    socket->setReadBufferSize(0);
                    keep(socket->readAll());
                }
            },
            Qt::BlockingQueuedConnection);
    }

    /// The receive buffer a central PC that stops reading has: small, so that
    /// the desk's own sending side fills up soon.
    static constexpr int StalledReceiveBuffer = 4096;
    /// The bytes the flood sends at a time, and how many may wait unsent.
    static constexpr qint64 FloodChunk = 256 * 1024;

private:
    void listen()
    {
        m_server = new QTcpServer(&m_context);
        m_server->listen(QHostAddress::LocalHost, 0);
        m_port = m_server->serverPort();
        if (m_behaviour == Behaviour::StopReading) {
            // Taken over by every connection it accepts.
            const int size = StalledReceiveBuffer;
            ::setsockopt(int(m_server->socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        QObject::connect(m_server, &QTcpServer::newConnection, &m_context, [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection())
                accepted(socket);
        });
    }

    void accepted(QTcpSocket *socket)
    {
        ++m_connections;
        m_sockets.append(socket);
        switch (m_behaviour) {
        case Behaviour::CloseAtOnce:
            socket->disconnectFromHost();
            return;
        case Behaviour::StopReading:
            // A read buffer that is full makes Qt stop reading from the system.
            socket->setReadBufferSize(1);
            break;
        case Behaviour::Flood:
            QObject::connect(socket, &QTcpSocket::bytesWritten, &m_context, [this, socket](qint64 written) {
                m_sent += written;
                flood(socket);
            });
            flood(socket);
            break;
        default:
            break;
        }
        QObject::connect(socket, &QTcpSocket::readyRead, &m_context, [this, socket] {
            if (m_behaviour == Behaviour::StopReading && !m_reading)
                return;
            const QByteArray bytes = socket->readAll();
            keep(bytes);
            if (m_behaviour == Behaviour::Echo) {
                socket->write(bytes);
                m_sent += bytes.size();
            }
            if (m_behaviour == Behaviour::ResetAfterRecord && received().size() >= 10) {
                const linger reset{1, 0};
                ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                socket->abort();
            }
        });
    }

    void flood(QTcpSocket *socket)
    {
        if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < FloodChunk)
            socket->write(QByteArray(FloodChunk, 'F'));
    }

    void keep(const QByteArray &bytes)
    {
        const QMutexLocker lock(&m_mutex);
        m_received += bytes;
    }

    const Behaviour m_behaviour;
    QThread m_thread;
    QObject m_context;
    QTcpServer *m_server = nullptr;
    QList<QPointer<QTcpSocket>> m_sockets;
    quint16 m_port = 0;
    bool m_reading = false;
    std::atomic<int> m_connections{0};
    std::atomic<qint64> m_sent{0};
    mutable QMutex m_mutex;
    QByteArray m_received;
};

/// A central PC that never answers: a listener on 127.0.0.1 whose queue of
/// connections waiting to be accepted is full and is never emptied, so the
/// system drops every further attempt to connect without a word.
class UnansweringCentralPc
{
public:
    UnansweringCentralPc()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::listen(m_listener, 0) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // Connections that fill the queue, until one is left without an answer.
        for (int n = 0; n < 16 && !m_full; ++n) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            m_fillers.push_back(filler);
            if (::connect(filler, reinterpret_cast<sockaddr *>(&address), length) == 0)
                continue;
            pollfd waiting{filler, POLLOUT, 0};
            m_full = errno == EINPROGRESS && ::poll(&waiting, 1, 500) == 0;
        }
    }

    ~UnansweringCentralPc()
    {
        for (const int filler : m_fillers)
            ::close(filler);
        if (m_listener >= 0)
            ::close(m_listener);
    }

    UnansweringCentralPc(const UnansweringCentralPc &) = delete;
    UnansweringCentralPc &operator=(const UnansweringCentralPc &) = delete;

    /// True once an attempt to connect went unanswered.
    bool isSilent() const { return m_full; }
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    bool m_full = false;
    std::vector<int> m_fillers;
};

/// A port on 127.0.0.1 where nothing listens: taken from the system, then let go.
inline quint16 refusingPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}
