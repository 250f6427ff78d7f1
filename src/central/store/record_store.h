// SPDX-License-Identifier: MIT
#pragma once

#include "model/stored_record.h"
#include "store/record_database.h"
#include "store/record_spool.h"

#include <QException>
#include <QFuture>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

class Clock;

/// Why a read of the store failed: the future of RecordStore::readDay() carries it.
class StoreReadError : public QException
{
public:
    explicit StoreReadError(QString message)
        : m_message(std::move(message))
    {
    }
    QString message() const { return m_message; }
    void raise() const override { throw *this; }
    StoreReadError *clone() const override { return new StoreReadError(*this); }

private:
    QString m_message;
};

/// How far the store is: for the log, the health answer and the tests.
struct StoreStatus
{
    /// The database is away, or has taken nothing for a while though records wait.
    bool behind = false;
    /// Records received and not yet in the database (in the spool or on their way to it).
    qint64 queued = 0;
    /// The last commit, UTC ms; 0 before the first.
    qint64 lastCommitMs = 0;
    /// Since when it is behind, UTC ms; 0 when it is not.
    qint64 behindSinceMs = 0;
};

/// Keeps every record in SQLite or PostgreSQL through QtSql, without ever
/// making the caller wait: add() hands the record to the spool's thread, which
/// appends it to the spool on local disk (synced every SyncIntervalMs); the
/// store's thread, with a database connection of its own, takes the spool in
/// order and commits it in batches of at most BatchLimit. When the database is
/// away the spool grows, up to the limit given to open(), and is drained when
/// it is back; reconnects back off from 1 s to 30 s. Reads run on the store's
/// thread too and never commit.
///
/// On PostgreSQL, every committed batch is announced (LISTEN/NOTIFY) and the
/// records of other sites are read as their announcements come.
class RecordStore : public QObject
{
    Q_OBJECT

public:
    static constexpr int BatchLimit = 5000;
    /// A batch's bytes at most (as the spool keeps them), so a batch of long records stays small.
    static constexpr qint64 BatchBytes = 4 * 1024 * 1024;
    /// Records taken and not yet in the spool, in bytes of memory: beyond, no more
    /// records are read from the desks until the spool has them (as when it is full).
    static constexpr qint64 UnspooledLimit = 16 * 1024 * 1024;
    /// Records that come within this time go to the database in one batch.
    static constexpr int GatherMs = 20;
    static constexpr int SyncIntervalMs = 20;
    static constexpr int RetryFirstMs = 1000;
    static constexpr int RetryMaxMs = 30000;
    /// Records waiting this long with no commit make the store behind.
    static constexpr int BehindAfterMs = 2000;
    /// A listening connection that has said nothing for this long is asked whether
    /// it is still there: a closed one sends no notification, and other sites'
    /// records would wait for this central's next write.
    static constexpr int PingMs = 5000;
    /// At stop, how long the database may take to let go before its thread is left behind.
    static constexpr int StopWaitMs = 3000;
    /// PostgreSQL: how long a record stays in the spool after its commit, while
    /// the spool is less than half full. A standby that takes over without the
    /// last batches the primary committed (streaming replication lags behind a
    /// little) gets them again from here.
    static constexpr int KeepStoredMs = 5 * 60 * 1000;

    using RowSink = std::function<void(const StoredRecord &)>;
    using BeforeSink = std::function<void(const QList<StoredRecord> &)>;

    explicit RecordStore(const Clock &clock, QObject *parent = nullptr);
    ~RecordStore() override;

    /// Opens the spool of @p site in @p spoolDirectory (empty for an SQLite file
    /// run by hand: the spool is then kept beside the file) and starts
    /// connecting to @p database (a file path for SQLite, or a connection string
    /// libpq takes) in the background. False only when the address is
    /// malformed, its driver missing, a PostgreSQL database is given no folder,
    /// or the spool cannot be opened (or is another central's): a database that
    /// is away is no failure. The spool is the site's whatever the address:
    /// what waits in it goes to the database named now.
    bool open(const QString &database, const QString &spoolDirectory, qint64 spoolLimitBytes,
              const QString &site = QString());
    QString errorString() const { return m_error; }
    /// "SQLite" or "PostgreSQL".
    QString kindName() const;
    bool isPostgreSql() const { return m_address.postgres; }
    /// The database as given, without its password: the SQLite file, or libpq's options.
    QString address() const { return m_address.shown; }
    /// The server the store is connected to now (HOST:PORT), or the SQLite file; empty when away.
    QString server() const;

    /// Takes a record to store; returns its spool number. Never waits.
    qint64 add(const StoredRecord &record);
    /// Makes every record taken durable in the spool, then ends the threads
    /// (waiting at most StopWaitMs for a database that does not answer). False
    /// when the database holds its thread still: the spool has everything, and
    /// the process should end at once (_exit), not tear down the connection.
    bool stop();

    /// Calls @p sink on the store's thread with each stored record of @p day (of
    /// @p site, or all when empty), oldest first; the future ends after the last,
    /// or with a QException when the database cannot be read. @p before, when
    /// given, first gets where each desk (of @p site) stood before the day, as
    /// RecordDatabase::countsBefore() tells it: what a fold of the day carries over.
    QFuture<void> readDay(const QString &day, const QString &site, RowSink sink, BeforeSink before = {});
    /// Asks for @p day's board summed up from the database; answered by todayRead()
    /// as soon as the database is there. Other sites than @p site are followed from then on.
    /// Asked before open(), the day is read before any record of this run is stored.
    void readToday(const QString &day, const QString &site);
    StoreStatus status() const;

Q_SIGNALS:
    /// The spool reached its limit (or the disk refuses it): take no more records
    /// until it is called with false.
    void spoolFull(bool full);
    /// Every record taken up to spool number @p seq is durable on local disk.
    void durable(qint64 seq);
    /// Records that other sites committed, oldest first.
    void otherSitesArrived(const QList<StoredRecord> &records);
    /// The answer to readToday(): the stored records of @p day (of every site),
    /// each desk's last summary before that day, after its last session record
    /// before that summary (@p before, oldest first), then the records of earlier runs still
    /// waiting in the spool (of that day, and late ones of days before); the database had every record of
    /// this spool up to @p storedSeq.
    void todayRead(const QString &day, const QList<StoredRecord> &records, const QList<StoredRecord> &before,
                   const QList<StoredRecord> &waiting, qint64 storedSeq);
    /// The database no longer holds a record of another site that was on the
    /// board (a standby took over without it): @p day's records of the other
    /// sites as it holds them now, with where their desks stood before the day
    /// (@p before), to fold anew in the place of what the board had of them.
    void otherSitesReread(const QString &day, const QList<StoredRecord> &records,
                          const QList<StoredRecord> &before);

private:
    // The spool's thread.
    void writeSpool();
    // The store's thread.
    void connectDatabase();
    void drain();
    void wake();
    void lost(const QString &cause);
    void back(qint64 waiting);
    void follow();
    void readOtherSites();
    void rereadOtherSites();
    void answerToday();
    /// A record is committed: it may leave the spool once KeepStoredMs have passed.
    void committed(qint64 seq);
    /// The last spool number whose records may leave the spool now.
    qint64 releasedSeq();
    void setServer(const QString &server);
    // The caller's thread.
    void watch();

    const Clock &m_clock;
    QString m_error;
    RecordDatabase::Address m_address;
    qint64 m_limitBytes = 0;
    RecordSpool m_spool;
    qint64 m_runFirstSeq = 1;
    qint64 m_nextSeq = 1;
    std::atomic<qint64> m_lastAddedSeq{0};

    QThread *m_spoolThread = nullptr;
    QObject *m_spoolSide = nullptr;
    QTimer *m_syncTimer = nullptr;
    QTimer *m_spoolRetry = nullptr;
    QTimer *m_spoolTidy = nullptr;
    QMutex m_incomingMutex;
    QList<StoredRecord> m_incoming;
    QList<StoredRecord> m_unwritten; // the spool's thread's: taken, not yet appended
    QString m_spoolFailure;          // the spool's thread's

    /// Left running (and leaked) only when a database that does not answer holds it at stop.
    QThread *m_storeThread = nullptr;
    QObject *m_storeSide = nullptr;
    std::unique_ptr<RecordDatabase> m_db; // the store's thread's
    QTimer *m_retry = nullptr;
    QTimer *m_gather = nullptr;
    QTimer *m_ping = nullptr;
    int m_retryMs = RetryFirstMs;
    qint64 m_storedSeq = 0;          // the store's thread's
    QString m_awayCause;             // the store's thread's
    bool m_subscribed = false;       // the store's thread's
    qint64 m_storedSinceBack = 0;    // the store's thread's
    QString m_todayDay, m_todaySite; // the store's thread's
    bool m_following = false;        // the store's thread's
    qint64 m_otherSitesAfterId = -1; // the store's thread's
    StoredRecord m_otherSitesMark;   // the store's thread's: the row at m_otherSitesAfterId
    bool m_otherSitesMarked = false; // the store's thread's
    qint64 m_committedSeq = 0;       // the store's thread's: the last committed in this run

    int m_keepMs = 0;
    QMutex m_commitsMutex;
    /// Commits (UTC ms, last spool number) not yet KeepStoredMs old, oldest first.
    QList<std::pair<qint64, qint64>> m_commits;
    qint64 m_releasedSeq = 0;
    mutable QMutex m_serverMutex;
    QString m_server;

    std::atomic<bool> m_connected{false};
    /// Away from its first failure until it takes records again (not between tries).
    std::atomic<bool> m_away{true};
    std::atomic<bool> m_spoolFailing{false};
    std::atomic<qint64> m_storedSeqShared{0};
    /// The highest spool number a database confirmed in this run.
    std::atomic<qint64> m_confirmedSeq{0};
    std::atomic<qint64> m_unspooled{0};
    std::atomic<qint64> m_unspooledBytes{0};
    std::atomic<qint64> m_lastCommitMs{0};
    std::atomic<qint64> m_awaySinceMs{0};
    std::atomic<qint64> m_progressMs{0};

    QTimer m_watch;
    bool m_full = false;
    /// Full because the records not yet in the spool take UnspooledLimit.
    bool m_fullInMemory = false;
    bool m_behindLogged = false;
    bool m_stopped = false;
};
