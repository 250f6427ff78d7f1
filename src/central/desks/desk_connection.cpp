// SPDX-License-Identifier: MIT
#include "desks/desk_connection.h"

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

} // namespace

DeskConnection::DeskConnection(int descriptor, Limits &limits, QString address, quint16 port, QObject *parent)
    : QObject(parent)
    , m_descriptor(descriptor)
    , m_limits(limits)
    , m_address(std::move(address))
    , m_port(port)
    , m_readable(descriptor, QSocketNotifier::Read, this)
    , m_writable(descriptor, QSocketNotifier::Write, this)
{
    m_writable.setEnabled(false);
    connect(&m_readable, &QSocketNotifier::activated, this, &DeskConnection::receive);
    connect(&m_writable, &QSocketNotifier::activated, this, &DeskConnection::sendUnsent);
    updateReading();
    // Before any echo: the desk learns it speaks to an orlavid-central.
    echo(Records::Greeting);
}

DeskConnection::~DeskConnection()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void DeskConnection::updateReading()
{
    m_readable.setEnabled(!m_closed && m_limits.isReading() && !m_rateWait.isActive());
}

bool DeskConnection::write(QByteArrayView bytes)
{
    if (m_closed)
        return false;
    echo(bytes);
    return true;
}

qint64 DeskConnection::readBudget()
{
    const Limits::Allowance allowed = m_limits.allowance(m_address);
    if (allowed.records < 1 || allowed.bytes < 1) {
        ++m_rateWaits;
        m_rateWait.start(m_limits.waitForBudget(m_address), Qt::PreciseTimer, this);
        updateReading();
        return 0;
    }
    // All connections together hold what they may: no tail grows long any more,
    // and a long one still coming is given up.
    qint64 room = ReadChunk;
    if (m_limits.heldBytes() >= m_limits.heldLimit()) {
        if (m_splitter.pendingBytes() >= TailWhenFull) {
            m_limits.tailCut(m_address, m_splitter.pendingBytes());
            report(m_splitter.flush());
            updateHeld();
        }
        room = std::min(room, TailWhenFull - m_splitter.pendingBytes());
    }
    return std::min({room, allowed.records * BytesPerRecord, allowed.bytes});
}

void DeskConnection::updateHeld()
{
    const qint64 held = m_splitter.pendingMemory() + m_unsent.capacity();
    if (held == m_held)
        return;
    const qint64 delta = held - m_held;
    m_held = held;
    m_limits.heldChanged(delta);
}

void DeskConnection::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_rateWait.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    m_rateWait.stop();
    updateReading();
}

void DeskConnection::receive()
{
    // One buffer for all connections: the event loop runs one at a time. One read a
    // wake-up: what is left waits for the next turn of the loop, after every other
    // desk and board had theirs.
    static char buffer[ReadChunk];
    const qint64 budget = readBudget();
    if (budget == 0)
        return;
    const ssize_t got = ::recv(m_descriptor, buffer, size_t(budget), MSG_DONTWAIT);
    if (got > 0) {
        const QByteArrayView bytes(buffer, got);
        echo(bytes);
        const QList<WireRecord> records = m_splitter.feed(bytes);
        m_limits.spend(m_address, records.size(), got);
        updateHeld();
        report(records);
        return;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    close(); // 0: the desk closed; < 0: the connection broke
}

void DeskConnection::echo(QByteArrayView bytes)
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
    const qsizetype room = std::clamp<qsizetype>(MaxUnsentEcho - m_unsent.size(), 0, m_limits.heldRoom());
    m_unsent.append(bytes.sliced(sent, std::min(rest, room)));
    if (!m_unsent.isEmpty())
        m_writable.setEnabled(true);
    if (rest > room) {
        if (m_echoDropped == 0)
            qInfo("desk %s port %u does not read its echo: what the central cannot hold of it is dropped, "
                  "beyond %lld bytes a desk and %lld all desks together (its records are still taken)",
                  qUtf8Printable(m_address), m_port, MaxUnsentEcho, m_limits.heldLimit());
        m_echoDropped += rest - room;
    }
    updateHeld();
}

void DeskConnection::sendUnsent()
{
    const ssize_t n =
        ::send(m_descriptor, m_unsent.constData(), size_t(m_unsent.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
        m_unsent.remove(0, n);
        if (m_unsent.capacity() > 2 * m_unsent.size() + 4096)
            m_unsent =
                QByteArray(m_unsent.constData(), m_unsent.size()); // the room of what went is given back
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        m_unsent.clear(); // broken: the read side will see it and close
    if (m_unsent.isEmpty()) {
        m_unsent = QByteArray(); // give the memory back
        m_writable.setEnabled(false);
    }
    updateHeld();
}

void DeskConnection::report(const QList<WireRecord> &records)
{
    if (records.isEmpty())
        return;
    for (const WireRecord &record : records) {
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
        Q_EMIT recordReceived(record);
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
    report(m_splitter.flush());
    m_unsent = QByteArray();
    updateHeld();
    if (m_skipped > 0 || m_echoDropped > 0 || m_rateWaits > 0)
        qInfo("desk %s port %u closed: %lld bytes skipped as no record, %lld bytes of echo dropped, "
              "reading waited %lld times for the rate limits",
              qUtf8Printable(m_address), m_port, m_skipped, m_echoDropped, m_rateWaits);
    ::close(m_descriptor);
    m_descriptor = -1;
    Q_EMIT closed();
    deleteLater();
}
