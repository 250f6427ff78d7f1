// SPDX-License-Identifier: MIT
#pragma once

#include "desks/rate_bucket.h"
#include "record_splitter.h"

#include <QBasicTimer>
#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

class DeskServer;

/// One desk's TCP connection to the central PC: echoes what the desk sends,
/// cuts it into records and hands them to its DeskServer, all connections of
/// its address together at most at the server's record and byte rates. Works on the descriptor itself with
/// two QSocketNotifiers: a QTcpSocket keeps a 16 KB read and a 32 KB write buffer for every connection that
/// ever carried a byte, which at ten thousand desks is most of the program's memory. Here an idle desk holds
/// no buffer at all; only echo the kernel cannot take yet is kept, up to the cap.
///
/// Reading stops (and TCP holds the desk's bytes) while the server is not
/// reading or while its address is above its rates; nothing is dropped. Only
/// when all connections together hold what they may is a long record still
/// coming cut off (its bytes reported as no record), and echo dropped.
///
/// A desk that offers the numbered link gets the central's answer at once;
/// from then on only numbered records (and pieces that are none) are reported.
class DeskConnection : public QObject
{
public:
    /// Takes over @p descriptor, a connected non-blocking TCP socket, and starts reading it.
    DeskConnection(int descriptor, DeskServer *server, QString address, quint16 port);
    ~DeskConnection() override;

    /// The desk's address as records name it (an IPv4 address without its IPv6 form).
    const QString &address() const { return m_address; }
    quint16 port() const { return m_port; }
    /// Writes the central's own @p bytes between the echoes; false once closed.
    bool write(QByteArrayView bytes);

    /// Reads again, or stops, as the server's reading switch and the rate allow.
    void updateReading();
    /// Ends the connection: what is left of the stream is reported, the server is told, and
    /// the object is deleted later.
    void close();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void receive();
    /// Bytes the record and byte limits allow to be read now; 0 when the desk must wait.
    qint64 readBudget();
    void echo(QByteArrayView bytes);
    void sendUnsent();
    void report(const QList<WireRecord> &records);
    /// Tells the server how many bytes this connection holds now (its tail and unsent echo).
    void updateHeld();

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
    /// The desk offered the numbered link and was answered: what it sends in the
    /// old form until its run record comes is sent again numbered, so it is left out.
    bool m_numbered = false;

    /// Runs while reading waits for its address's budgets to fill; how often it did.
    QBasicTimer m_rateWait;
    qint64 m_rateWaits = 0;
    /// Bytes held as the server last heard.
    qint64 m_held = 0;
    bool m_closed = false;
};
