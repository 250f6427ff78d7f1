// SPDX-License-Identifier: MIT
#pragma once

#include "record_splitter.h"
#include "wire_record.h"

#include <QBasicTimer>
#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

/// One desk's TCP connection to the central PC: echoes what the desk sends,
/// cuts it into records and hands them on, all connections of its address
/// together at most at the record and byte rates its Limits keep. Works on the descriptor itself with
/// two QSocketNotifiers: a QTcpSocket keeps a 16 KB read and a 32 KB write buffer for every connection that
/// ever carried a byte, which at ten thousand desks is most of the program's memory. Here an idle desk holds
/// no buffer at all; only echo the kernel cannot take yet is kept, up to the cap.
///
/// Reading stops (and TCP holds the desk's bytes) while the desks are not
/// read or while its address is above its rates; nothing is dropped. Only
/// when all connections together hold what they may is a long record still
/// coming cut off (its bytes reported as no record), and echo dropped.
///
/// A desk that offers the numbered link gets the central's answer at once;
/// from then on only numbered records (and pieces that are none) are reported.
class DeskConnection : public QObject
{
    Q_OBJECT

public:
    /// Echo not yet taken by a desk beyond this is dropped; its records are still taken.
    static constexpr qint64 MaxUnsentEcho = 64 * 1024;
    /// Bytes read at a time, once each turn of the event loop: a burst of records
    /// from many desks is taken in turns, and a board's request waits no longer than a turn.
    static constexpr qint64 ReadChunk = 2 * 1024;
    /// What a connection reads of a record while all connections hold what they may.
    static constexpr qint64 TailWhenFull = 4 * 1024;

    /// What all connections share, kept by whoever owns them: whether the desks
    /// are read, each address's rates, and the bytes all connections hold.
    class Limits
    {
    public:
        /// What an address may be read now, all its connections together (below 1: it must wait).
        struct Allowance
        {
            qint64 records = 0;
            qint64 bytes = 0;
        };
        virtual bool isReading() const = 0;
        virtual Allowance allowance(const QString &address) = 0;
        /// @p records and @p bytes were read from @p address.
        virtual void spend(const QString &address, qint64 records, qint64 bytes) = 0;
        /// Counts a wait of @p address for its rates; the milliseconds until it may be read again.
        virtual int waitForBudget(const QString &address) = 0;
        /// The bytes all connections hold now (tails and unsent echo), their limit and the room left.
        virtual qint64 heldBytes() const = 0;
        virtual qint64 heldLimit() const = 0;
        virtual qint64 heldRoom() const = 0;
        /// The bytes held by a connection changed by @p delta.
        virtual void heldChanged(qint64 delta) = 0;
        /// A tail of @p bytes from @p address was cut off for the limit.
        virtual void tailCut(const QString &address, qint64 bytes) = 0;

    protected:
        ~Limits() = default;
    };

    /// Takes over @p descriptor, a connected non-blocking TCP socket, and starts
    /// reading it within @p limits, which outlive it.
    DeskConnection(int descriptor, Limits &limits, QString address, quint16 port, QObject *parent);
    ~DeskConnection() override;

    /// The desk's address as records name it (an IPv4 address without its IPv6 form).
    const QString &address() const { return m_address; }
    quint16 port() const { return m_port; }
    /// Writes the central's own @p bytes between the echoes; false once closed.
    bool write(QByteArrayView bytes);

    /// Reads again, or stops, as the limits' reading switch and the rate allow.
    void updateReading();
    /// Ends the connection: what is left of the stream is reported, closed() is
    /// emitted, and the object is deleted later.
    void close();

Q_SIGNALS:
    /// One record (or a piece that is no record) arrived.
    void recordReceived(const WireRecord &record);
    /// The connection is closed; it is deleted later.
    void closed();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void receive();
    /// Bytes the record and byte limits allow to be read now; 0 when the desk must wait.
    qint64 readBudget();
    void echo(QByteArrayView bytes);
    void sendUnsent();
    void report(const QList<WireRecord> &records);
    /// Tells the limits how many bytes this connection holds now (its tail and unsent echo).
    void updateHeld();

    int m_descriptor;
    Limits &m_limits;
    QString m_address;
    quint16 m_port;
    QSocketNotifier m_readable;
    QSocketNotifier m_writable;
    RecordSplitter m_splitter;
    QByteArray m_unsent;
    qint64 m_skipped = 0;
    qint64 m_echoDropped = 0;
    /// The desk offered the numbered link and was answered: what it sends in the
    /// old form until its run record comes is sent again numbered, so it is left out.
    bool m_numbered = false;

    /// Runs while reading waits for its address's budgets to fill; how often it did.
    QBasicTimer m_rateWait;
    qint64 m_rateWaits = 0;
    /// Bytes held as the limits last heard.
    qint64 m_held = 0;
    bool m_closed = false;
};
