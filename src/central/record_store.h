// SPDX-License-Identifier: MIT
#pragma once

#include "stored_record.h"

#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QTimer>

#include <memory>

class QSqlQuery;

/// Keeps every record in SQLite or PostgreSQL through QtSql. Records are queued
/// and written in one transaction per batch, at least every CommitIntervalMs,
/// so a crash loses at most the batch not yet committed.
class RecordStore : public QObject
{
    Q_OBJECT

public:
    /// The newest schema this program knows; older ones are migrated at open().
    static constexpr int SchemaVersion = 1;
    static constexpr int CommitIntervalMs = 100;
    /// A batch this large is committed at once, without waiting for the timer.
    static constexpr int BatchLimit = 5000;
    /// Records queued while the database cannot be written; older ones beyond this are dropped.
    static constexpr int QueueLimit = 2000000;

    explicit RecordStore(QObject *parent = nullptr);
    ~RecordStore() override;

    /// Opens @p database: a file path (SQLite) or postgresql://USER@HOST[:PORT]/DB,
    /// and creates or migrates the schema. False with @p error set when it cannot.
    bool open(const QString &database, QString *error);
    /// "SQLite" or "PostgreSQL".
    QString kindName() const;
    bool isPostgreSql() const;

    /// Queues a record; it is written with the next batch.
    void add(const StoredRecord &record);
    /// Writes the queued records now; false (and the records kept queued) when the database refuses.
    bool commit();
    qsizetype queued() const { return m_queue.size(); }

    /// The records of one day, oldest first; of one site, or of all when @p site is empty.
    QList<StoredRecord> recordsOfDay(const QString &day, const QString &site);
    /// Records of other sites than @p site that arrived from @p sinceMs on, oldest first.
    QList<StoredRecord> recordsOfOtherSites(const QString &site, qint64 sinceMs);
    /// How many records are stored, for tests and the log.
    qint64 count();

Q_SIGNALS:
    /// A batch of @p records was committed.
    void committed(int records);

private:
    bool exec(const QString &sql, QString *error);
    bool migrate(QString *error);
    QList<StoredRecord> select(const QString &where, const QVariantList &values);
    bool writeBatch(qsizetype from, qsizetype count);
    /// The prepared insert of @p rows rows (1, or PostgreSqlRowsPerStatement), made once.
    QSqlQuery *insertQuery(qsizetype rows);

    QString m_connection;
    QSqlDatabase m_db;
    QList<StoredRecord> m_queue;
    std::unique_ptr<QSqlQuery> m_insertOne;
    std::unique_ptr<QSqlQuery> m_insertMany;
    QTimer m_timer;
    qint64 m_failuresLogged = 0;
};
