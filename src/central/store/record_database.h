// SPDX-License-Identifier: MIT
#pragma once

#include "model/stored_record.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <functional>

/// One connection to the records' database, SQLite or PostgreSQL, and the SQL
/// orlavid-central runs on it. Made, used and closed on one thread (the
/// store's); every call waits for the database, so nothing else may call it.
/// Errors: false, and errorString() says what failed and why.
class RecordDatabase
{
public:
    /// The newest schema this program knows; older ones are migrated at open().
    static constexpr int SchemaVersion = 3;
    /// A PostgreSQL statement that runs longer than this is cancelled by the server.
    static constexpr int StatementTimeoutMs = 15000;
    /// PostgreSQL: a connection attempt gives up after this (libpq connect_timeout).
    static constexpr int ConnectTimeoutS = 5;
    /// SQLite: a write waits this long for another process's lock, then fails and is tried again later.
    static constexpr int BusyTimeoutMs = 200;
    /// The channel a committed batch is announced on (PostgreSQL NOTIFY).
    static constexpr const char *Channel = "orlavid_records";

    /// Where the database is: a file path (SQLite), or a connection string
    /// libpq takes (a postgresql:// URI or keyword=value pairs) for PostgreSQL.
    struct Address
    {
        bool postgres = false;
        /// SQLite: the file's absolute path.
        QString name;
        /// PostgreSQL: the string's options as libpq read them, as keyword='value'
        /// pairs for the driver's connect options; the password among them, if given.
        QString options;
        /// For the log and /api/health: the options without a password.
        QString shown;
        /// The string holds a password (or another secret libpq marks so).
        bool hasSecret = false;
        /// How earlier versions named the address (USER@HOST:PORT/DB, or the file),
        /// so the spool they kept for it is found; empty when they could not name it.
        QString formerName;
    };
    /// Reads @p database; false with @p error when it is malformed. A PostgreSQL
    /// string is read by libpq itself, the library the driver connects with.
    static bool parse(const QString &database, Address *address, QString *error);
    /// Whether @p database names a PostgreSQL database rather than an SQLite file:
    /// a postgresql:// or postgres:// URI, or a string that begins with keyword=.
    static bool isPostgreSql(const QString &database);

    explicit RecordDatabase(Address address);
    ~RecordDatabase();
    RecordDatabase(const RecordDatabase &) = delete;
    RecordDatabase &operator=(const RecordDatabase &) = delete;

    QString errorString() const { return m_error; }
    QSqlDatabase &connection() { return m_db; }

    /// Connects, sets the timeouts and creates or migrates the schema.
    bool open();
    void close();

    /// The last spool number stored from the spool @p spoolId; 0 and @p known
    /// false when the database holds no record of that spool.
    bool storedSeq(const QString &spoolId, qint64 *seq, bool *known);
    /// Stores @p records in one transaction with the last spool number among
    /// them; on PostgreSQL the commit also announces @p site and the last row id.
    bool store(const QList<StoredRecord> &records, const QString &spoolId, const QString &site);
    /// Calls @p sink with each record of @p day (of @p site, or of all when
    /// empty), oldest first, read in pages so a day of any size costs little memory.
    bool readDay(const QString &day, const QString &site,
                 const std::function<void(const StoredRecord &)> &sink);
    /// Up to @p max records of other sites than @p site with an id after @p afterId, oldest first.
    bool recordsAfter(qint64 afterId, const QString &site, int max, QList<StoredRecord> *records);
    /// The highest row id stored; 0 when there is none.
    bool lastId(qint64 *id);
    /// Where each desk's count stood before @p day: its last summary with figures
    /// before that day (up to row @p upToId), each preceded by the desk's last
    /// session record before that summary, if any, and its last session record
    /// before @p day when that came later (a run begun since); oldest first.
    bool countsBefore(const QString &day, qint64 upToId, QList<StoredRecord> *records);
    /// The record with row id @p id; @p found false when there is none.
    bool recordAt(qint64 id, StoredRecord *record, bool *found);
    /// PostgreSQL: the server this connection reached, HOST:PORT (of the several a
    /// string may name); SQLite: the file. Empty when not connected.
    QString server();
    /// Asks the server for nothing: false when the connection is gone.
    bool ping();

private:
    bool exec(const QString &sql);
    bool fail(const QString &what, const QString &cause);
    bool migrate();
    bool migrateSteps();
    bool prepare(QSqlQuery &query, const QString &sql);

    Address m_address;
    QString m_connection;
    QSqlDatabase m_db;
    QString m_error;
};
