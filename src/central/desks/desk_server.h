// SPDX-License-Identifier: MIT
#pragma once

#include "desks/desk_connection.h"
#include "desks/rate_bucket.h"
#include "wire_record.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>

#include <chrono>
#include <memory>

/// The desks' side of orlavid-central: listens like the echo service the desks
/// expect, echoes what each desk sends (up to a cap of unsent echo), and splits
/// each connection's stream into records.
///
/// It stays bounded whatever the peers do: dead peers are found by TCP
/// keepalive (a silent desk stays: an agent may sit free for an hour), one
/// address holds at most MaxConnectionsPerAddress connections (a new one
/// replaces its oldest), all connections of one address together are read at
/// most at a record rate and at a byte rate (the bytes the store takes of a
/// record count, see charge()), all connections together hold at most
/// heldLimit() bytes of tails and echo, and running out of file descriptors
/// pauses accepting instead of spinning.
///
/// It keeps the limits its connections share, and hands on what each one reports.
class DeskServer : public QObject, private DeskConnection::Limits
{
    Q_OBJECT

public:
    /// Echo not yet taken by a desk beyond this is dropped; its records are still taken.
    static constexpr qint64 MaxUnsentEcho = DeskConnection::MaxUnsentEcho;
    /// Connections at once from one address; one desk makes one.
    static constexpr int MaxConnectionsPerAddress = 16;
    /// Bytes read from a connection at a time, once each turn of the event loop.
    static constexpr qint64 ReadChunk = DeskConnection::ReadChunk;
    /// How long accepting waits when the process is out of file descriptors.
    static constexpr std::chrono::milliseconds AcceptPause = std::chrono::seconds(1);
    /// Records a second one address (a desk) is read at on average, all its
    /// connections together, and how many it may send at once: far above any
    /// agent, far below a flood. A desk that comes back with 10,000 kept records
    /// has them all read within a minute.
    static constexpr int DefaultRecordsPerSecond = 200;
    static constexpr int DefaultRecordBurst = 1000;
    /// Bytes a second all connections of one address are read at on average, and
    /// how many at once: a desk's records are 10 to 60 bytes, so this is far above
    /// any agent, while a record of long initials costs its length here.
    static constexpr qint64 DefaultBytesPerSecond = 64 * 1024;
    static constexpr qint64 DefaultByteBurst = 256 * 1024;
    /// Bytes all connections together hold for their desks: the tails of records
    /// not yet whole and the echo not yet taken. Beyond it, echo the kernel cannot
    /// take is dropped, a connection reads no more than TailWhenFull of a record,
    /// and a longer tail still coming is cut off as no record (logged), so
    /// ten thousand hostile desks cost no more than this plus TailWhenFull each.
    static constexpr qint64 DefaultHeldLimit = 32 * 1024 * 1024;
    static constexpr qint64 TailWhenFull = DeskConnection::TailWhenFull;

    explicit DeskServer(QObject *parent = nullptr);
    ~DeskServer() override;

    /// Listens on @p address and @p port (0: one the system picks); false with
    /// errorString() set when it cannot.
    bool listen(const QHostAddress &address, quint16 port);
    /// Stops accepting; open connections stay.
    void close();
    bool isListening() const { return m_listener.isListening(); }
    quint16 serverPort() const { return m_listener.serverPort(); }
    QString errorString() const { return m_listener.errorString(); }

    /// Connections open now, all addresses together.
    int connectionCount() const { return m_connections; }

    /// Whether the desks are read. While not, TCP holds what they send (and
    /// nothing is echoed); connections are still accepted and kept.
    void setReading(bool reading);
    bool isReading() const override { return m_reading; }

    /// Writes @p bytes to the desk's connection from @p port (between its echoes,
    /// under the same cap); false when that connection is gone.
    bool write(const QString &desk, quint16 port, QByteArrayView bytes);
    /// The record limit of each address: @p perSecond records on average, @p burst at once.
    void setRecordRate(int perSecond, int burst);
    int recordsPerSecond() const { return m_recordsPerSecond; }
    int recordBurst() const { return m_recordBurst; }
    /// The byte limit of each address: @p perSecond bytes on average, @p burst at once.
    void setByteRate(qint64 perSecond, qint64 burst);
    qint64 bytesPerSecond() const { return m_bytesPerSecond; }
    qint64 byteBurst() const { return m_byteBurst; }
    /// What the store takes of a record from @p address beyond the bytes it came
    /// in (its bytes escaped, its initials beside them): spent from the address's
    /// byte budget too, so the store takes no more of an address than its byte rate.
    void charge(const QString &address, qint64 bytes);
    /// The bytes all connections hold now (tails and unsent echo), and their limit.
    qint64 heldBytes() const override { return m_held; }
    qint64 heldLimit() const override { return m_heldLimit; }
    void setHeldLimit(qint64 bytes) { m_heldLimit = std::max<qint64>(1, bytes); }

Q_SIGNALS:
    /// A desk's connection opened; @p port is the desk's own port.
    void deskConnected(const QString &desk, quint16 port);
    /// A desk's connection closed.
    void deskDisconnected(const QString &desk, quint16 port);
    /// One record (or a piece that is no record) arrived on the connection from @p port.
    void recordReceived(const QString &desk, quint16 port, const WireRecord &record);

private:
    /// Monotonic milliseconds, for silence and rates.
    qint64 nowMs() const { return m_clock.elapsed(); }
    void acceptPending();
    void resumeAccepting();
    /// Makes room for one more connection from @p address by closing its oldest.
    void makeRoom(const QString &address);
    /// Tells of @p connection's end and forgets it.
    void connectionClosed(DeskConnection *connection);
    /// Forgets the replacements logged long enough ago, and the budgets of
    /// addresses without connections that are full again.
    void tidy();
    // The limits every connection reads within.
    Allowance allowance(const QString &address) override;
    void spend(const QString &address, qint64 records, qint64 bytes) override;
    /// Each wait is logged once per episode above a rate.
    int waitForBudget(const QString &address) override;
    void heldChanged(qint64 delta) override { m_held += delta; }
    qint64 heldRoom() const override { return std::max<qint64>(0, m_heldLimit - m_held); }
    /// Logged at most once a minute.
    void tailCut(const QString &address, qint64 bytes) override;

    QTcpServer m_listener;
    std::unique_ptr<QSocketNotifier> m_accepting;
    QTimer m_acceptPause;
    /// Out of file descriptors: since when (-1: not now), and how many pauses.
    qint64 m_outOfDescriptorsSinceMs = -1;
    qint64 m_acceptPauses = 0;
    /// Each address's connections, the oldest first.
    QHash<QString, QList<DeskConnection *>> m_perAddress;
    QHash<QString, qint64> m_replacementLogged;
    int m_connections = 0;
    bool m_reading = true;
    QTimer m_tidy;
    int m_recordsPerSecond = DefaultRecordsPerSecond;
    int m_recordBurst = DefaultRecordBurst;
    qint64 m_bytesPerSecond = DefaultBytesPerSecond;
    qint64 m_byteBurst = DefaultByteBurst;
    /// Each address's budgets. They outlive the address's connections until
    /// they are full again, so connecting anew does not refill them.
    struct Budget
    {
        RateBucket records;
        RateBucket bytes;
    };
    QHash<QString, Budget> m_budgets;
    qint64 m_held = 0;
    qint64 m_heldLimit = DefaultHeldLimit;
    /// Tails cut off for the limit since it was last logged, and when that was (-1: never).
    qint64 m_tailsCut = 0;
    qint64 m_tailsCutLoggedMs = -1;
    QElapsedTimer m_clock;
};
