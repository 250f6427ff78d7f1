// SPDX-License-Identifier: MIT
#pragma once

#include "web/board_peers.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSocketNotifier>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <chrono>
#include <memory>

class QTcpSocket;

/// The TCP side of the board's server: at most MaxConnectionsPerAddress
/// connections from one address, at most MaxRequestBytes received on a
/// connection before the server answers (every request of the board is a small
/// GET), a request's head within Timeouts::head, and a kept-alive connection
/// with no request at most Timeouts::idle. A WebSocket, once upgraded, is not timed.
/// When the process runs out of descriptors, it pauses accepting and tries again
/// every Timeouts::acceptPause: it accepts itself, QTcpServer only binds and listens.
class BoardListener : public QTcpServer
{
public:
    static constexpr int MaxConnectionsPerAddress = 64;
    static constexpr qint64 MaxRequestBytes = 64 * 1024;

    struct Timeouts
    {
        /// From a connection's first byte (or its opening) to its request's whole head.
        std::chrono::milliseconds head = std::chrono::seconds(30);
        /// A kept-alive connection with no request under way.
        std::chrono::milliseconds idle = std::chrono::seconds(120);
        /// Between two tries to accept when the process or the system ran out of something.
        std::chrono::milliseconds acceptPause = std::chrono::seconds(1);
    };

    explicit BoardListener(Timeouts timeouts, QObject *parent = nullptr);

    /// Listens on @p address and @p port (0: any free port) and starts accepting.
    bool listen(const QHostAddress &address, quint16 port);

    /// The server read a whole request on @p socket: its answer is awaited, untimed.
    static void requestHeard(QTcpSocket *socket);
    /// The server answered on @p socket: it waits for the next request, for Timeouts::idle.
    static void answered(QTcpSocket *socket);
    /// @p socket becomes a WebSocket: no longer timed.
    static void upgraded(QTcpSocket *socket);

protected:
    /// QTcpServer's own accepting (which it may switch on again by itself) hands its
    /// connections here too, so that every one is bounded as those accepted here.
    void incomingConnection(qintptr descriptor) override;

private:
    void acceptPending();
    void take(int descriptor);

    /// What every connection of this listener shares: a connection can end after
    /// the listener (the sockets are its children, deleted after its members are gone).
    struct Shared
    {
        QHash<QString, int> perAddress;
        int open = 0;
        Timeouts timeouts;
        /// Closed connections, logged at most once a minute per address.
        PeerLog closedLog;
        QElapsedTimer clock;
    };
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::unique_ptr<QSocketNotifier> m_accepting;
    QTimer m_acceptPause;
    /// Since when accepting fails, on the shared clock; -1 while it works.
    qint64 m_failingSinceMs = -1;
    qint64 m_acceptTries = 0;
};
