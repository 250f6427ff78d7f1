// SPDX-License-Identifier: MIT
#include "desk_server.h"

#include <QDateTime>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

/// One desk's connection: echoes, splits, reports. Works on the descriptor
/// itself with one QSocketNotifier: a QTcpSocket keeps a 16 KB read and a 32 KB
/// write buffer for every connection that ever carried a byte, which at ten
/// thousand desks is most of the program's memory. Here an idle desk holds no
/// buffer at all; only echo the kernel cannot take yet is kept, up to the cap.
class DeskConnection : public QObject
{
public:
    DeskConnection(qintptr descriptor, DeskServer *server, QString address, quint16 port)
        : QObject(server)
        , m_descriptor(int(descriptor))
        , m_server(server)
        , m_address(std::move(address))
        , m_port(port)
        , m_readable(descriptor, QSocketNotifier::Read, this)
        , m_writable(descriptor, QSocketNotifier::Write, this)
    {
        m_writable.setEnabled(false);
        connect(&m_readable, &QSocketNotifier::activated, this, &DeskConnection::receive);
        connect(&m_writable, &QSocketNotifier::activated, this, &DeskConnection::sendUnsent);
        Q_EMIT m_server->deskConnected(m_address, m_port);
    }
    ~DeskConnection() override
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }

private:
    void receive()
    {
        // One buffer for all connections: the event loop runs one at a time.
        static char buffer[DeskServer::ReadChunk];
        for (int round = 0; round < 16; ++round) {
            const ssize_t got = ::recv(m_descriptor, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                const QByteArrayView bytes(buffer, got);
                echo(bytes);
                report(m_splitter.feed(bytes));
                if (got < ssize_t(sizeof buffer))
                    return;
                continue; // more may wait; other desks get their turn after 16 rounds
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return;
            close(); // 0: the desk closed; < 0: the connection broke
            return;
        }
    }

    /// Sends the bytes back as the echo service does, as far as the cap allows.
    void echo(QByteArrayView bytes)
    {
        qsizetype sent = 0;
        if (m_unsent.isEmpty()) {
            const ssize_t n =
                ::send(m_descriptor, bytes.data(), size_t(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
            sent = n > 0 ? n : 0;
        }
        const qsizetype rest = bytes.size() - sent;
        if (rest == 0)
            return;
        const qsizetype room = std::max<qsizetype>(0, DeskServer::MaxUnsentEcho - m_unsent.size());
        m_unsent.append(bytes.sliced(sent, std::min(rest, room)));
        if (!m_unsent.isEmpty())
            m_writable.setEnabled(true);
        if (rest > room) {
            if (m_echoDropped == 0)
                qInfo("desk %s port %u does not read its echo: echo beyond %lld unsent bytes is dropped "
                      "(its records are still taken)",
                      qUtf8Printable(m_address), m_port, DeskServer::MaxUnsentEcho);
            m_echoDropped += rest - room;
        }
    }

    void sendUnsent()
    {
        const ssize_t n =
            ::send(m_descriptor, m_unsent.constData(), size_t(m_unsent.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
            m_unsent.remove(0, n);
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            m_unsent.clear(); // broken: the read side will see it and close
        if (m_unsent.isEmpty()) {
            m_unsent = QByteArray(); // give the memory back
            m_writable.setEnabled(false);
        }
    }

    void report(const QList<WireRecord> &records)
    {
        if (records.isEmpty())
            return;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (const WireRecord &record : records) {
            if (record.kind == WireRecord::Kind::NoRecord) {
                if (m_skipped == 0)
                    qInfo("desk %s port %u sent bytes that are no record, skipped: %s "
                          "(further ones on this connection are counted, not logged)",
                          qUtf8Printable(m_address), m_port, qUtf8Printable(record.text().left(200)));
                m_skipped += record.bytes.size();
            }
            Q_EMIT m_server->recordReceived(m_address, record, now);
        }
    }

    void close()
    {
        m_readable.setEnabled(false);
        m_writable.setEnabled(false);
        report(m_splitter.flush());
        if (m_skipped > 0 || m_echoDropped > 0)
            qInfo("desk %s port %u closed: %lld bytes skipped as no record, %lld bytes of echo dropped",
                  qUtf8Printable(m_address), m_port, m_skipped, m_echoDropped);
        ::close(m_descriptor);
        m_descriptor = -1;
        Q_EMIT m_server->deskDisconnected(m_address, m_port);
        m_server->connectionClosed(m_address);
        deleteLater();
    }

    int m_descriptor;
    DeskServer *m_server;
    QString m_address;
    quint16 m_port;
    QSocketNotifier m_readable;
    QSocketNotifier m_writable;
    RecordSplitter m_splitter;
    QByteArray m_unsent;
    qint64 m_skipped = 0;
    qint64 m_echoDropped = 0;
};

DeskServer::DeskServer(QObject *parent)
    : QTcpServer(parent)
{
    // Ten thousand desks may all connect at once when the central PC comes back.
    setListenBacklogSize(4096);
    setMaxPendingConnections(4096);
}

void DeskServer::incomingConnection(qintptr descriptor)
{
    const int fd = int(descriptor);
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0) {
        ::close(fd);
        return;
    }
    const QHostAddress peerAddress(reinterpret_cast<const sockaddr *>(&peer));
    const quint16 peerPort =
        ntohs(peer.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6 *>(&peer)->sin6_port
                                         : reinterpret_cast<const sockaddr_in *>(&peer)->sin_port);
    bool ok = false;
    const QHostAddress v4(peerAddress.toIPv4Address(&ok));
    const QString address = ok ? v4.toString() : peerAddress.toString();
    int &count = m_perAddress[address];
    if (count >= MaxConnectionsPerAddress) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        qint64 &logged = m_refusalLogged[address];
        if (now - logged > 60000) {
            qWarning("desk %s already has %d connections open: further ones are closed at once",
                     qUtf8Printable(address), MaxConnectionsPerAddress);
            logged = now;
        }
        ::close(fd);
        return;
    }
    ++count;
    ++m_connections;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    new DeskConnection(descriptor, this, address, peerPort);
}

void DeskServer::connectionClosed(const QString &address)
{
    --m_connections;
    auto it = m_perAddress.find(address);
    if (it != m_perAddress.end() && --*it <= 0)
        m_perAddress.erase(it);
}
