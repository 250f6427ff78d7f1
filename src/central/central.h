// SPDX-License-Identifier: MIT
#pragma once

#include "model/board.h"
#include "central_options.h"
#include "model/clock.h"
#include "desks/desk_server.h"
#include "store/record_store.h"
#include "model/roster.h"
#include "web/board_server.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

/// Wires orlavid-central together: the desks' server feeds the store and the
/// board, the store feeds the board with what is stored and what other sites
/// send, the board feeds the wallboard. main() and the tests build the same one.
class Central : public QObject
{
    Q_OBJECT

public:
    /// Receives each line of --print output.
    using LineSink = std::function<void(const QString &line)>;
    /// Records of this run kept for the board until the stored day is read back;
    /// beyond this many the board may miss some (the store never does).
    static constexpr qsizetype UnseededLimit = 500000;
    /// The same in characters of their bytes and initials: long records fill it first.
    static constexpr qint64 UnseededCharacters = 32 * 1024 * 1024;

    /// @p clock: the time to run on (a test's); null for the system's.
    explicit Central(CentralOptions options, LineSink print = {}, Clock *clock = nullptr,
                     QObject *parent = nullptr);
    ~Central() override;

    /// Opens the store (the database may come later) and starts listening.
    /// False (and nothing left listening) when it cannot; errorString() says why.
    bool start();
    QString errorString() const { return m_error; }
    /// Makes every record taken durable and ends the store; for a clean end.
    /// False when a database that does not answer holds the store (see RecordStore::stop()).
    bool stop();

    quint16 deskPort() const { return m_desks.serverPort(); }
    quint16 httpPort() const { return m_wallboard->port(); }
    const Board &board() const { return m_board; }
    const RecordStore &store() const { return m_store; }
    /// Whether the stored day has been read back onto the board.
    bool seeded() const { return m_seeded; }

private:
    void deskConnected(const QString &desk, quint16 port);
    void deskDisconnected(const QString &desk, quint16 port);
    void recordReceived(const QString &desk, quint16 port, const WireRecord &record);
    /// A numbered record: stored once, in the hour it happened; acknowledged once durable.
    void numberedReceived(const QString &desk, quint16 port, const WireRecord &record, StoredRecord stored);
    /// The spool holds every record up to @p spoolSeq: the desks learn which of theirs.
    void acknowledge(qint64 spoolSeq);
    /// Keeps @p stored for the read-back of the day, until it has come.
    void keepUntilSeeded(const StoredRecord &stored);
    void todayRead(const QString &day, const QList<StoredRecord> &records, const QList<StoredRecord> &before,
                   const QList<StoredRecord> &waiting, qint64 storedSeq);
    void otherSitesArrived(const QList<StoredRecord> &records);
    void applyOtherSite(const StoredRecord &record);
    /// The other sites' records of @p day as the database holds them now, in the place of those on the board.
    void otherSitesReread(const QString &day, const QList<StoredRecord> &records,
                          const QList<StoredRecord> &before);
    void planMidnight();
    void checkDay();
    void print(qint64 ms, const QString &desk, const QString &text);

    CentralOptions m_options;
    LineSink m_print;
    Clock m_systemClock;
    Clock &m_clock;
    QString m_error;
    Board m_board;
    RecordStore m_store;
    DeskServer m_desks;
    std::unique_ptr<BoardServer> m_wallboard;
    /// Null without a roster file.
    std::unique_ptr<Roster> m_roster;
    QTimer m_midnight;
    /// A desk connection on the numbered link: its run, and its records waiting
    /// for the spool (spool number, the desk's number), oldest first.
    struct NumberedLink
    {
        QString run;
        QList<std::pair<qint64, qint64>> unacknowledged;
        qint64 acknowledged = 0;
    };
    /// By desk and port.
    QHash<std::pair<QString, quint16>, NumberedLink> m_numbered;
    /// This run's records on the board before the stored day was read back.
    QList<StoredRecord> m_unseeded;
    qint64 m_unseededCharacters = 0;
    bool m_unseededFull = false;
    bool m_seeded = false;
};
