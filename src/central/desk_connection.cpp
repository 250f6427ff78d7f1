// SPDX-License-Identifier: MIT
#include "desk_connection.h"

#include "desk_server.h"
#include "records.h"

#include <QTimerEvent>

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {
/// Bytes read per record the rate allows: a record is ten bytes, and more only
/// with long initials (those just take more reads). Reading no further than
/// the rate allows is what makes a flood wait in the desk's TCP buffers, not
/// in the central's memory.
constexpr qint64 BytesPerRecord = 10;
/// Reading rounds per wake-up, so that one busy desk lets the others have their turn.
constexpr int RoundsPerWakeUp = 16;
} // namespace

// Takes over the descriptor, which is closed by close() or, if that never ran, by the destructor;
// the server is the QObject parent, so it owns the connection.
DeskConnection::DeskConnection(int descriptor, DeskServer *server, QString address, quint16 port)
    : QObject(server)
    , m_descriptor(descriptor)
    , m_server(server)
    , m_address(std::move(address))
    , m_port(port)
    , m_readable(descriptor, QSocketNotifier::Read, this)
    , m_writable(descriptor, QSocketNotifier::Write, this)
    , m_records(server->recordBurst(), server->nowMs())
{
    // The write notifier stays off until echo leaves bytes unsent, since a writable socket would
    // otherwise wake the event loop constantly.
    m_writable.setEnabled(false);
    connect(&m_readable, &QSocketNotifier::activated, this, &DeskConnection::receive);
    connect(&m_writable, &QSocketNotifier::activated, this, &DeskConnection::sendUnsent);
    updateReading();
    // Before any echo: the desk learns it speaks to an orlavid-central.
    echo(Records::Greeting);
    Q_EMIT m_server->deskConnected(m_address, m_port);
}

DeskConnection::~DeskConnection()
{
    // close() sets the descriptor to -1, so it is never closed twice.
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void DeskConnection::updateReading()
{
    // The rounds loop in receive tests isEnabled, so turning reading off here also ends the
    // current wake-up.
    m_readable.setEnabled(!m_closed && m_server->isReading() && !m_rateWait.isActive());
}

bool DeskConnection::write(QByteArrayView bytes)
{
    if (m_closed)
        return false;
    echo(bytes);
    return true;
}

// Returns how many bytes may be read now: the least of ReadChunk, whole records in the bucket
// times ten, and the address's byte allowance; e.g. 2.7 records and an allowance of 1000 give 20
// bytes when ReadChunk is larger. On zero it starts the wait timer and turns reading off.
qint64 DeskConnection::readBudget()
{
    const qint64 now = m_server->nowMs();
    const double rate = m_server->recordsPerSecond();
    const double burst = m_server->recordBurst();
    const double records = m_records.fill(now, rate, burst);
    // A full bucket after a limited stretch ends that episode, with a summary logged once.
    if (m_records.isLimited() && records >= burst) {
        // The bucket filled up again: the desk kept below the rate for a while.
        qInfo("desk %s port %u is below the rate limit again: reading it waited %lld times in %lld s",
              qUtf8Printable(m_address), m_port, m_records.waitCount(), m_records.limitedSeconds(now));
        m_records.endEpisode();
    }
    const qint64 bytes = m_server->byteAllowance(m_address);
    if (records >= 1 && bytes >= 1)
        return std::min({DeskServer::ReadChunk, qint64(records) * BytesPerRecord, bytes});

    int waitMs = 0;
    if (records < 1) {
        if (m_records.waits(now))
            qWarning("desk %s port %u sends more than %d records a second: it is read at that rate "
                     "(TCP holds the rest; nothing is dropped)",
                     qUtf8Printable(m_address), m_port, m_server->recordsPerSecond());
        waitMs = m_records.waitMs(rate, burst);
    }
    // When both limits are out, reading waits for whichever frees up later.
    if (bytes < 1)
        waitMs = std::max(waitMs, m_server->waitForBytes(m_address));
    m_rateWait.start(waitMs, Qt::PreciseTimer, this);
    updateReading();
    return 0;
}

void DeskConnection::timerEvent(QTimerEvent *event)
{
    // Timer events other than the rate wait go to QObject.
    if (event->timerId() != m_rateWait.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    // The timer repeats until stopped, so it is stopped here; re-enabling the notifier lets it
    // fire again if data is still waiting.
    m_rateWait.stop();
    updateReading();
}

void DeskConnection::receive()
{
    // One buffer for all connections: the event loop runs one at a time.
    static char buffer[DeskServer::ReadChunk];
    // At most sixteen rounds per wake-up; the loop also ends once reading is turned off.
    for (int round = 0; round < RoundsPerWakeUp && m_readable.isEnabled(); ++round) {
        const qint64 budget = readBudget();
        if (budget == 0)
            return;
        const ssize_t got = ::recv(m_descriptor, buffer, size_t(budget), MSG_DONTWAIT);
        if (got > 0) {
            const QByteArrayView bytes(buffer, got);
            // Bytes are echoed as received, before the splitter sees them.
            echo(bytes);
            // The splitter keeps a partial record between reads, so a record may come out of a
            // later read than its first byte; every record it returns is spent from the bucket,
            // skipped ones included.
            const QList<WireRecord> records = m_splitter.feed(bytes);
            m_records.spend(double(records.size()));
            m_server->spendBytes(m_address, got);
            report(records);
            // A short read means the socket is drained for now.
            if (got < budget)
                return;
            continue; // more may wait
        }
        // On EINTR or no data the notifier simply wakes this again later.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        close(); // 0: the desk closed; < 0: the connection broke
        return;
    }
}

void DeskConnection::echo(QByteArrayView bytes)
{
    // Sending directly only when nothing is queued keeps the echo in order.
    qsizetype sent = 0;
    if (m_unsent.isEmpty()) {
        const ssize_t n =
            ::send(m_descriptor, bytes.data(), size_t(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        sent = n > 0 ? n : 0;
    }
    const qsizetype rest = bytes.size() - sent;
    if (rest == 0)
        return;
    // The queue holds at most MaxUnsentEcho bytes; what does not fit is dropped and counted in
    // m_echoDropped.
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

void DeskConnection::sendUnsent()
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

void DeskConnection::report(const QList<WireRecord> &records)
{
    if (records.isEmpty())
        return;
    for (const WireRecord &record : records) {
        // Only the first non-record is logged; the sizes of all of them are added to m_skipped.
        if (record.kind == WireRecord::Kind::NoRecord) {
            if (m_skipped == 0)
                qInfo("desk %s port %u sent bytes that are no record, skipped: %s "
                      "(further ones on this connection are counted, not logged)",
                      qUtf8Printable(m_address), m_port, qUtf8Printable(record.text().left(200)));
            m_skipped += record.bytes.size();
        } else if (record.kind == WireRecord::Kind::Offer) {
            if (m_numbered)
                continue;
            m_numbered = true;
            echo(Records::NumberedAnswer);
        } else if (m_numbered && !record.isNumbered() && record.kind != WireRecord::Kind::Run &&
                   record.kind != WireRecord::Kind::Present) {
            continue; // comes again numbered
        }
        Q_EMIT m_server->recordReceived(m_address, m_port, record);
    }
}

void DeskConnection::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_rateWait.stop();
    m_readable.setEnabled(false);
    m_writable.setEnabled(false);
    // Records still held by the splitter are reported before the connection goes.
    report(m_splitter.flush());
    if (m_skipped > 0 || m_echoDropped > 0 || m_records.isLimited())
        qInfo("desk %s port %u closed: %lld bytes skipped as no record, %lld bytes of echo dropped, "
              "reading waited %lld times for the rate limit",
              qUtf8Printable(m_address), m_port, m_skipped, m_echoDropped, m_records.waitCount());
    ::close(m_descriptor);
    // Marks the descriptor closed for the destructor.
    m_descriptor = -1;
    Q_EMIT m_server->deskDisconnected(m_address, m_port);
    m_server->connectionClosed(this);
    // close may run from within receive on this object, so it is deleted later rather than at
    // once.
    deleteLater();
}
