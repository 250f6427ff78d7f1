// SPDX-License-Identifier: MIT
#include "desks/desk_server.h"

#include "desks/desk_connection.h"

#include <QDateTime>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
/// Connections taken per wake-up of the listening socket, so that ten thousand
/// desks coming back at once do not starve the connected ones.
constexpr int AcceptsPerWakeUp = 64;
/// A replaced connection is logged at most this often per address.
constexpr qint64 ReplacementLogIntervalMs = 60000;

/// TCP keepalive finds a desk that vanished (switched off, cable pulled) in
/// about a minute: first probe after 30 s of silence, then every 10 s, given
/// up after 3 unanswered. Echo the desk does not acknowledge is given up after
/// the same minute.
void keepAlive(int fd)
{
    const int one = 1, idle = 30, interval = 10, count = 3;
    const unsigned userTimeoutMs = 60000;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

/// Whether accept failed because the process or the system ran out of something
/// that only frees up with time.
bool isOutOfResources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

/// Ends @p budget's episode above its limit if it is full again, and logs it.
void endEpisodeIfFull(const QString &address, RateBucket &budget, double tokens, double burst, qint64 nowMs,
                      const char *limit)
{
    if (!budget.isLimited() || tokens < burst)
        return;
    qInfo("desk %s is below the %s limit again: reading it waited %lld times in %lld s",
          qUtf8Printable(address), limit, budget.waitCount(), budget.limitedSeconds(nowMs));
    budget.endEpisode();
}
} // namespace

DeskServer::DeskServer(QObject *parent)
    : QObject(parent)
{
    m_clock.start();
    // Ten thousand desks may all connect at once when the central PC comes back.
    m_listener.setListenBacklogSize(4096);
    m_acceptPause.setSingleShot(true);
    m_acceptPause.setInterval(AcceptPause);
    connect(&m_acceptPause, &QTimer::timeout, this, &DeskServer::resumeAccepting);
    connect(&m_tidy, &QTimer::timeout, this, &DeskServer::tidy);
    m_tidy.start(ReplacementLogIntervalMs);
}

DeskServer::~DeskServer()
{
    close();
    // Deleted here, while the lists they are in still exist; none reports any more.
    const auto lists = std::exchange(m_perAddress, {});
    for (const QList<DeskConnection *> &connections : lists)
        qDeleteAll(connections);
}

bool DeskServer::listen(const QHostAddress &address, quint16 port)
{
    close();
    if (!m_listener.listen(address, port))
        return false;
    // QTcpServer binds and listens; accepting is done here, so that running out
    // of file descriptors pauses it instead of failing at once again and again.
    m_listener.pauseAccepting();
    m_accepting = std::make_unique<QSocketNotifier>(m_listener.socketDescriptor(), QSocketNotifier::Read);
    connect(m_accepting.get(), &QSocketNotifier::activated, this, &DeskServer::acceptPending);
    return true;
}

void DeskServer::close()
{
    m_acceptPause.stop();
    m_accepting.reset();
    m_listener.close();
}

void DeskServer::acceptPending()
{
    const int listening = int(m_listener.socketDescriptor());
    for (int i = 0; i < AcceptsPerWakeUp; ++i) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd =
            ::accept4(listening, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == EINTR || error == ECONNABORTED || error == EPROTO)
                continue; // that one connection is gone; others may wait
            if (isOutOfResources(error)) {
                if (m_outOfDescriptorsSinceMs < 0) {
                    m_outOfDescriptorsSinceMs = nowMs();
                    m_acceptPauses = 0;
                    qWarning("cannot accept desks: %s; trying again every %lld ms (%d desk connections open)",
                             std::strerror(error), qint64(AcceptPause.count()), m_connections);
                }
                ++m_acceptPauses;
                m_accepting->setEnabled(false);
                m_acceptPause.start();
            }
            return; // EAGAIN: none waits
        }
        if (m_outOfDescriptorsSinceMs >= 0) {
            qInfo("accepting desks again after %lld s (%lld attempts)",
                  (nowMs() - m_outOfDescriptorsSinceMs) / 1000, m_acceptPauses);
            m_outOfDescriptorsSinceMs = -1;
        }

        const QHostAddress peerAddress(reinterpret_cast<const sockaddr *>(&peer));
        const quint16 peerPort =
            ntohs(peer.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6 *>(&peer)->sin6_port
                                             : reinterpret_cast<const sockaddr_in *>(&peer)->sin_port);
        bool ok = false;
        const QHostAddress v4(peerAddress.toIPv4Address(&ok));
        const QString address = ok ? v4.toString() : peerAddress.toString();
        if (m_perAddress.value(address).size() >= MaxConnectionsPerAddress)
            makeRoom(address);
        keepAlive(fd);
        ++m_connections;
        auto *connection = new DeskConnection(fd, *this, address, peerPort, this);
        connect(connection, &DeskConnection::recordReceived, this,
                [this, connection](const WireRecord &record) {
                    Q_EMIT recordReceived(connection->address(), connection->port(), record);
                });
        connect(connection, &DeskConnection::closed, this,
                [this, connection] { connectionClosed(connection); });
        Q_EMIT deskConnected(address, peerPort);
        m_perAddress[address].append(connection);
    }
}

void DeskServer::resumeAccepting()
{
    if (m_accepting)
        m_accepting->setEnabled(true);
}

void DeskServer::makeRoom(const QString &address)
{
    // A desk whose connections vanished without a word (a pulled cable, a
    // switched-off PC) must still get through: the oldest connection of an
    // address is the likeliest to be dead.
    const qint64 now = nowMs();
    auto logged = m_replacementLogged.find(address);
    if (logged == m_replacementLogged.end() || now - *logged >= ReplacementLogIntervalMs) {
        qWarning("desk %s has %d connections open: the oldest is closed for each new one",
                 qUtf8Printable(address), MaxConnectionsPerAddress);
        m_replacementLogged.insert(address, now);
    }
    m_perAddress.value(address).first()->close();
}

void DeskServer::connectionClosed(DeskConnection *connection)
{
    Q_EMIT deskDisconnected(connection->address(), connection->port());
    --m_connections;
    auto it = m_perAddress.find(connection->address());
    if (it == m_perAddress.end())
        return;
    it->removeOne(connection);
    if (it->isEmpty())
        m_perAddress.erase(it);
}

void DeskServer::setReading(bool reading)
{
    if (reading == m_reading)
        return;
    m_reading = reading;
    for (const QList<DeskConnection *> &connections : std::as_const(m_perAddress)) {
        for (DeskConnection *connection : connections)
            connection->updateReading();
    }
}

void DeskServer::setRecordRate(int perSecond, int burst)
{
    m_recordsPerSecond = std::max(1, perSecond);
    m_recordBurst = std::max(1, burst);
}

bool DeskServer::write(const QString &desk, quint16 port, QByteArrayView bytes)
{
    for (DeskConnection *connection : m_perAddress.value(desk)) {
        if (connection->port() == port)
            return connection->write(bytes);
    }
    return false;
}

void DeskServer::tidy()
{
    // What a burst of desks left behind (their tails, their echo, their records on the
    // way to the store) goes back to the system, not only to the heap.
    ::malloc_trim(0);
    const qint64 now = nowMs();
    for (auto it = m_replacementLogged.begin(); it != m_replacementLogged.end();)
        it = now - *it >= ReplacementLogIntervalMs ? m_replacementLogged.erase(it) : std::next(it);
    // The budgets of an address without connections, once full, are what a new one gets anyway.
    for (auto it = m_budgets.begin(); it != m_budgets.end();) {
        bool forget = false;
        if (!m_perAddress.contains(it.key())) {
            const double records = it->records.fill(now, m_recordsPerSecond, m_recordBurst);
            const double bytes = it->bytes.fill(now, double(m_bytesPerSecond), double(m_byteBurst));
            endEpisodeIfFull(it.key(), it->records, records, m_recordBurst, now, "record");
            endEpisodeIfFull(it.key(), it->bytes, bytes, double(m_byteBurst), now, "byte");
            forget = records >= m_recordBurst && bytes >= double(m_byteBurst);
        }
        it = forget ? m_budgets.erase(it) : std::next(it);
    }
}

void DeskServer::setByteRate(qint64 perSecond, qint64 burst)
{
    m_bytesPerSecond = std::max<qint64>(1, perSecond);
    m_byteBurst = std::max<qint64>(1, burst);
}

DeskConnection::Limits::Allowance DeskServer::allowance(const QString &address)
{
    const qint64 now = nowMs();
    auto it = m_budgets.find(address);
    if (it == m_budgets.end())
        it =
            m_budgets.insert(address, {RateBucket(m_recordBurst, now), RateBucket(double(m_byteBurst), now)});
    const double records = it->records.fill(now, m_recordsPerSecond, m_recordBurst);
    const double bytes = it->bytes.fill(now, double(m_bytesPerSecond), double(m_byteBurst));
    endEpisodeIfFull(address, it->records, records, m_recordBurst, now, "record");
    endEpisodeIfFull(address, it->bytes, bytes, double(m_byteBurst), now, "byte");
    return {qint64(records), qint64(bytes)};
}

void DeskServer::spend(const QString &address, qint64 records, qint64 bytes)
{
    auto it = m_budgets.find(address);
    if (it == m_budgets.end())
        return;
    it->records.spend(double(records));
    it->bytes.spend(double(bytes));
}

void DeskServer::charge(const QString &address, qint64 bytes)
{
    if (bytes <= 0)
        return;
    allowance(address); // the address's budgets, filled up to now
    m_budgets.find(address)->bytes.spend(double(bytes));
}

int DeskServer::waitForBudget(const QString &address)
{
    const auto it = m_budgets.find(address);
    if (it == m_budgets.end())
        return 1;
    const qint64 now = nowMs();
    int waitMs = 1;
    const double records = it->records.fill(now, m_recordsPerSecond, m_recordBurst);
    if (records < 1) {
        if (it->records.waits(now))
            qWarning("desk %s sends more than %d records a second: its connections are read at that rate "
                     "together (TCP holds the rest; nothing is dropped)",
                     qUtf8Printable(address), m_recordsPerSecond);
        waitMs = std::max(waitMs, it->records.waitMs(m_recordsPerSecond, m_recordBurst));
    }
    const double bytes = it->bytes.fill(now, double(m_bytesPerSecond), double(m_byteBurst));
    if (bytes < 1) {
        if (it->bytes.waits(now))
            qWarning("desk %s sends more than %lld bytes a second: its connections are read at that rate "
                     "together (TCP holds the rest; nothing is dropped)",
                     qUtf8Printable(address), m_bytesPerSecond);
        waitMs = std::max(waitMs, it->bytes.waitMs(double(m_bytesPerSecond), double(m_byteBurst)));
    }
    return waitMs;
}

void DeskServer::tailCut(const QString &address, qint64 bytes)
{
    ++m_tailsCut;
    const qint64 now = nowMs();
    if (m_tailsCutLoggedMs >= 0 && now - m_tailsCutLoggedMs < ReplacementLogIntervalMs)
        return;
    qWarning(
        "desk connections hold %lld bytes of records not yet whole and echo not yet taken, the most "
        "they may (%lld): the %lld bytes of a record still coming from desk %s are cut off and skipped as "
        "no record (%lld records cut so since the last report); echo beyond is dropped",
        m_held, m_heldLimit, bytes, qUtf8Printable(address), m_tailsCut);
    m_tailsCut = 0;
    m_tailsCutLoggedMs = now;
}
