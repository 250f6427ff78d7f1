// SPDX-License-Identifier: MIT
#include "web/board_listener.h"

#include <QTcpSocket>

#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/socket.h>
#include <unistd.h>

namespace {
/// Counts what a board's connection sends until the server answers, times its
/// request's head and its idle time, and forgets its address when it closes.
/// A child of the socket: it goes with it, also after the socket became a WebSocket.
class ConnectionGuard : public QObject
{
public:
    enum class Phase { Head, Answering, Idle, Upgraded };

    template <typename Shared>
    ConnectionGuard(QTcpSocket *socket, std::shared_ptr<Shared> shared, QString address)
        : QObject(socket)
        , m_socket(socket)
        , m_address(std::move(address))
        , m_head(shared->timeouts.head)
        , m_idle(shared->timeouts.idle)
        , m_forget([shared, address = m_address] {
            --shared->open;
            auto it = shared->perAddress.find(address);
            if (it != shared->perAddress.end() && --*it <= 0)
                shared->perAddress.erase(it);
        })
        , m_log(
              [shared](const QString &peer) { return shared->closedLog.note(peer, shared->clock.elapsed()); })
    {
        ++shared->open;
        ++shared->perAddress[m_address];
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &ConnectionGuard::timedOut);
        // A connection that says nothing is waiting for its head too.
        m_timer.start(m_head);
        // Connected before the HTTP server's own slot, so this runs first.
        connect(socket, &QTcpSocket::readyRead, this, [this] {
            m_unanswered += m_socket->bytesAvailable();
            if (m_unanswered > BoardListener::MaxRequestBytes) {
                close(QStringLiteral("sent more than %1 bytes without an answer")
                          .arg(BoardListener::MaxRequestBytes));
                return;
            }
            if (m_phase == Phase::Idle && m_socket->bytesAvailable() > 0)
                enter(Phase::Head);
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            m_unanswered = 0;
            // A long answer read slowly is no idle connection.
            if (m_phase == Phase::Idle)
                m_timer.start(m_idle);
        });
    }
    ~ConnectionGuard() override { m_forget(); }

    static ConnectionGuard *of(QTcpSocket *socket)
    {
        if (!socket)
            return nullptr;
        for (QObject *child : socket->children()) {
            if (auto *guard = dynamic_cast<ConnectionGuard *>(child))
                return guard;
        }
        return nullptr;
    }

    void enter(Phase phase)
    {
        if (m_phase == Phase::Upgraded)
            return;
        m_phase = phase;
        switch (phase) {
        case Phase::Head:
            m_timer.start(m_head);
            break;
        case Phase::Idle:
            m_timer.start(m_idle);
            break;
        case Phase::Answering:
        case Phase::Upgraded:
            m_timer.stop();
            break;
        }
    }

private:
    void timedOut()
    {
        if (m_phase == Phase::Head)
            close(QStringLiteral("sent no whole request within %1 s").arg(m_head.count() / 1000.0));
        else if (m_phase == Phase::Idle)
            m_socket->disconnectFromHost(); // a browser opens another when it needs one
    }
    void close(const QString &why)
    {
        if (const int count = m_log(m_address))
            qInfo("board connection from %s %s: closed (%d closed so from there since the last report)",
                  qUtf8Printable(m_address), qUtf8Printable(why), count);
        m_timer.stop();
        m_socket->abort();
    }

    QTcpSocket *m_socket;
    QString m_address;
    std::chrono::milliseconds m_head;
    std::chrono::milliseconds m_idle;
    std::function<void()> m_forget;
    std::function<int(const QString &peer)> m_log;
    QTimer m_timer;
    Phase m_phase = Phase::Head;
    qint64 m_unanswered = 0;
};

/// Connections taken per wake-up of the listening socket, so that many boards
/// coming back at once do not starve the connected ones.
constexpr int AcceptsPerWakeUp = 64;
} // namespace

BoardListener::BoardListener(Timeouts timeouts, QObject *parent)
    : QTcpServer(parent)
{
    m_shared->timeouts = timeouts;
    m_shared->clock.start();
    // QTcpServer switches its own accepting on again when the HTTP server takes a
    // connection from a pending list it deems full; accepting is done here alone.
    setMaxPendingConnections(std::numeric_limits<int>::max());
    m_acceptPause.setSingleShot(true);
    m_acceptPause.setInterval(timeouts.acceptPause);
    connect(&m_acceptPause, &QTimer::timeout, this, [this] {
        if (m_accepting)
            m_accepting->setEnabled(true);
    });
}

bool BoardListener::listen(const QHostAddress &address, quint16 port)
{
    if (!QTcpServer::listen(address, port))
        return false;
    // QTcpServer binds and listens; accepting is done here, so that running out
    // of descriptors pauses it instead of stopping it for good.
    pauseAccepting();
    m_accepting = std::make_unique<QSocketNotifier>(socketDescriptor(), QSocketNotifier::Read);
    connect(m_accepting.get(), &QSocketNotifier::activated, this, &BoardListener::acceptPending);
    return true;
}

void BoardListener::requestHeard(QTcpSocket *socket)
{
    if (ConnectionGuard *guard = ConnectionGuard::of(socket))
        guard->enter(ConnectionGuard::Phase::Answering);
}

void BoardListener::answered(QTcpSocket *socket)
{
    if (ConnectionGuard *guard = ConnectionGuard::of(socket))
        guard->enter(ConnectionGuard::Phase::Idle);
}

void BoardListener::upgraded(QTcpSocket *socket)
{
    if (ConnectionGuard *guard = ConnectionGuard::of(socket))
        guard->enter(ConnectionGuard::Phase::Upgraded);
}

void BoardListener::acceptPending()
{
    for (int i = 0; i < AcceptsPerWakeUp; ++i) {
        const int fd = ::accept4(int(socketDescriptor()), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == EINTR || error == ECONNABORTED || error == EPROTO)
                continue; // that one connection is gone; others may wait
            if (error == EAGAIN || error == EWOULDBLOCK)
                return; // none waits
            // Out of descriptors (or buffers, or memory): only time frees them.
            if (m_failingSinceMs < 0) {
                m_failingSinceMs = m_shared->clock.elapsed();
                m_acceptTries = 0;
                qWarning("board: cannot accept connections: %s; trying again every %lld ms (%d board "
                         "connections open)",
                         std::strerror(error), qint64(m_shared->timeouts.acceptPause.count()),
                         m_shared->open);
            }
            ++m_acceptTries;
            m_accepting->setEnabled(false);
            m_acceptPause.start();
            return;
        }
        take(fd);
    }
}

void BoardListener::incomingConnection(qintptr descriptor)
{
    // It was switched on from elsewhere: off again, this connection taken as any other.
    pauseAccepting();
    take(int(descriptor));
}

void BoardListener::take(int descriptor)
{
    if (m_failingSinceMs >= 0) {
        qInfo("board: accepting connections again after %lld s (%lld tries)",
              (m_shared->clock.elapsed() - m_failingSinceMs) / 1000, m_acceptTries);
        m_failingSinceMs = -1;
    }
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(descriptor);
        return;
    }
    const QString address = peerText(socket->peerAddress());
    if (m_shared->perAddress.value(address) >= MaxConnectionsPerAddress) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    new ConnectionGuard(socket, m_shared, address);
    addPendingConnection(socket);
    Q_EMIT newConnection();
}
