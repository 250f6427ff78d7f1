// SPDX-License-Identifier: MIT
#include "record_store.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QVariant>

namespace {
// Numbers each store's QtSql connection so every store has a name of its own; the first is
// "orlavid-central-store-1".
int storeNumber = 0;

// The order of these names is the order of the ten placeholders per row in insertQuery, of the
// binds in writeBatch and of the values select reads after the id.
constexpr const char *Columns = "arrived_ms, day, site, desk, kind, line, initials, calls, average_s, raw";
constexpr int ColumnCount = 10;
/// Rows per INSERT to PostgreSQL: one round trip carries several records. Not
/// more: QtSql binds a statement's values in time that grows with their square.
/// SQLite, with no round trip, is fastest one row at a time.
constexpr int PostgreSqlRowsPerStatement = 10;

/// Text that is never NULL: a null QString would bind as NULL.
QVariant text(const QString &value)
{
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

// Summary figures use -1 for unknown: a negative value binds as a typed NULL, which select turns
// back into -1.
QVariant nullableNumber(qint64 value)
{
    return value < 0 ? QVariant(QMetaType(QMetaType::LongLong)) : QVariant(value);
}
} // namespace

RecordStore::RecordStore(QObject *parent)
    : QObject(parent)
    , m_connection(QStringLiteral("orlavid-central-store-%1").arg(++storeNumber))
{
    // Single-shot: add() starts it with the first queued record and commit() stops it, so a batch
    // waits at most CommitIntervalMs from its first record.
    m_timer.setInterval(CommitIntervalMs);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { commit(); });
}

// Writes what is still queued before closing; the prepared inserts belong to the connection and go
// first.
RecordStore::~RecordStore()
{
    if (m_db.isOpen()) {
        commit();
        m_insertOne.reset();
        m_insertMany.reset();
        m_db.close();
    }
    // m_db is emptied so no handle still refers to the connection when it is removed.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
}

bool RecordStore::open(const QString &database, QString *error)
{
    const bool postgres = database.startsWith(QLatin1String("postgresql://")) ||
                          database.startsWith(QLatin1String("postgres://"));
    if (postgres) {
        const QUrl url(database, QUrl::StrictMode);
        const QString name = url.path().mid(1);
        if (!url.isValid() || url.host().isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/'))) {
            *error = QStringLiteral("give the database as postgresql://USER@HOST[:PORT]/DB");
            return false;
        }
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
        m_db.setHostName(url.host());
        m_db.setPort(url.port(5432));
        m_db.setDatabaseName(name);
        m_db.setUserName(url.userName());
        if (!url.password().isEmpty())
            m_db.setPassword(url.password());
        // libpq reads connect_timeout in seconds; application_name names these sessions on the
        // server.
        m_db.setConnectOptions(QStringLiteral("connect_timeout=10;application_name=orlavid-central"));
    } else {
        // Anything else is a SQLite file path, made absolute, whose folder is made first. A locked
        // database then waits up to 5000 ms before a statement fails.
        const QFileInfo file(database);
        QDir().mkpath(file.absolutePath());
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        m_db.setDatabaseName(file.absoluteFilePath());
        m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    }
    // addDatabase gives an invalid connection when the driver plugin cannot be loaded.
    if (!m_db.isValid()) {
        *error = QStringLiteral("the Qt SQL driver for %1 is missing (Debian: %2)")
                     .arg(kindName(),
                          postgres ? QStringLiteral("libqt6sql6-psql") : QStringLiteral("libqt6sql6-sqlite"));
        return false;
    }
    if (!m_db.open()) {
        *error = QStringLiteral("cannot open the %1 database: %2").arg(kindName(), m_db.lastError().text());
        return false;
    }
    if (!postgres) {
        // WAL: readers do not stop the writer, and a commit costs one append.
        // NORMAL is durable against a crash of the program, which is what a kill -9 is.
        QSqlQuery wal(m_db);
        if (!wal.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !wal.next() ||
            wal.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
            *error =
                QStringLiteral("cannot put the SQLite database in WAL mode: %1").arg(wal.lastError().text());
            return false;
        }
        if (!exec(QStringLiteral("PRAGMA synchronous=NORMAL"), error))
            return false;
    }
    return migrate(error);
}

QString RecordStore::kindName() const
{
    return isPostgreSql() ? QStringLiteral("PostgreSQL") : QStringLiteral("SQLite");
}

bool RecordStore::isPostgreSql() const
{
    return m_db.driverName() == QLatin1String("QPSQL");
}

// Only the statement's head up to its first '(' goes into the message, such as "CREATE TABLE IF
// NOT EXISTS schema_version"; error may be null.
bool RecordStore::exec(const QString &sql, QString *error)
{
    QSqlQuery query(m_db);
    if (query.exec(sql))
        return true;
    if (error)
        *error = QStringLiteral("%1: %2").arg(sql.section(QLatin1Char('('), 0, 0).trimmed(),
                                              query.lastError().text());
    return false;
}

bool RecordStore::migrate(QString *error)
{
    // Several sites may start against one PostgreSQL database at once: every
    // step may run twice and must not fail when another did it first.
    const QString serial = isPostgreSql() ? QStringLiteral("BIGSERIAL PRIMARY KEY")
                                          : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    if (!exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"), error))
        return false;
    // An empty table gives a NULL maximum, read as 0, so a new database starts at version 0.
    int version = 0;
    {
        QSqlQuery query(m_db);
        if (!query.exec(QStringLiteral("SELECT MAX(version) FROM schema_version"))) {
            *error = query.lastError().text();
            return false;
        }
        if (query.next())
            version = query.value(0).toInt();
    }
    // A database already moved to a newer schema is refused, not written in a layout this program
    // does not know.
    if (version > SchemaVersion) {
        *error = QStringLiteral("the database has schema version %1, newer than this program knows (%2): "
                                "update orlavid-central")
                     .arg(version)
                     .arg(SchemaVersion);
        return false;
    }
    // Each entry moves the schema from its index to the next version.
    const QList<QStringList> steps{
        {QStringLiteral("CREATE TABLE IF NOT EXISTS records (id %1, arrived_ms BIGINT NOT NULL, "
                        "day TEXT NOT NULL, site TEXT NOT NULL, desk TEXT NOT NULL, kind TEXT NOT NULL, "
                        "line INTEGER, initials TEXT, calls BIGINT, average_s BIGINT, raw TEXT NOT NULL)")
             .arg(serial),
         QStringLiteral("CREATE INDEX IF NOT EXISTS records_day_site ON records (day, site)"),
         QStringLiteral("CREATE INDEX IF NOT EXISTS records_arrived ON records (arrived_ms)")},
    };
    // Each step commits together with its new version number, so a failure leaves the database at
    // the last version that committed. With SchemaVersion 1, a new database runs steps[0] only.
    for (int v = version; v < SchemaVersion; ++v) {
        if (!m_db.transaction()) {
            *error = m_db.lastError().text();
            return false;
        }
        for (const QString &sql : steps.at(v)) {
            if (!exec(sql, error)) {
                m_db.rollback();
                return false;
            }
        }
        // The table keeps a single row: the old number is deleted before the new one is inserted.
        if (!exec(QStringLiteral("DELETE FROM schema_version"), error) ||
            !exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(v + 1), error) ||
            !m_db.commit()) {
            m_db.rollback();
            if (error->isEmpty())
                *error = m_db.lastError().text();
            return false;
        }
        // Creating a new database, from 0 to 1, is not logged; only a move from an existing schema
        // is.
        if (v > 0 || version > 0)
            qInfo("database schema migrated to version %d", v + 1);
    }
    return true;
}

void RecordStore::add(const StoredRecord &record)
{
    // At QueueLimit the oldest record is dropped for each new one. The first drop and every
    // 100000th after it are logged, in the counter the store's other failures share.
    if (m_queue.size() >= QueueLimit) {
        m_queue.removeFirst();
        if (m_failuresLogged++ % 100000 == 0)
            qWarning("the database has taken no records for a while and %d wait: the oldest are dropped",
                     QueueLimit);
    }
    m_queue.append(record);
    // A full batch is written at once; otherwise the timer writes it, started only when not
    // already running.
    if (m_queue.size() >= BatchLimit)
        commit();
    else if (!m_timer.isActive())
        m_timer.start();
}

QSqlQuery *RecordStore::insertQuery(qsizetype rows)
{
    // Callers pass 1 or PostgreSqlRowsPerStatement, so one cached statement serves each size. For
    // 10 rows it holds 10 groups of ten placeholders, 100 values in all.
    std::unique_ptr<QSqlQuery> &query = rows == 1 ? m_insertOne : m_insertMany;
    if (query)
        return query.get();
    QString sql = QStringLiteral("INSERT INTO records (%1) VALUES ").arg(QLatin1String(Columns));
    for (qsizetype i = 0; i < rows; ++i)
        sql += (i > 0 ? QStringLiteral(",") : QString()) + QStringLiteral("(?,?,?,?,?,?,?,?,?,?)");
    query = std::make_unique<QSqlQuery>(m_db);
    // Nothing is kept when prepare fails, so the next call prepares again.
    if (!query->prepare(sql)) {
        qWarning("cannot prepare the insert: %s", qUtf8Printable(query->lastError().text()));
        query.reset();
    }
    return query.get();
}

bool RecordStore::writeBatch(qsizetype from, qsizetype count)
{
    QSqlQuery *query = insertQuery(count);
    if (!query)
        return false;
    // Values bind by position: record i of the batch fills positions 10*i to 10*i+9.
    int position = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const StoredRecord &r = m_queue.at(from + i);
        query->bindValue(position++, r.arrivedMs);
        query->bindValue(position++, text(r.day));
        query->bindValue(position++, text(r.site));
        query->bindValue(position++, text(r.desk));
        query->bindValue(position++, StoredRecord::kindName(r.kind));
        query->bindValue(position++, r.line > 0 ? QVariant(r.line) : QVariant(QMetaType(QMetaType::Int)));
        query->bindValue(position++, text(r.initials));
        query->bindValue(position++, nullableNumber(r.count));
        query->bindValue(position++, nullableNumber(r.averageSeconds));
        query->bindValue(position++, text(r.raw));
    }
    Q_ASSERT(position == count * ColumnCount);
    if (!query->exec()) {
        // Logs the first failure and every 100th after it.
        if (m_failuresLogged++ % 100 == 0)
            qWarning("cannot store records: %s", qUtf8Printable(query->lastError().text()));
        return false;
    }
    return true;
}

bool RecordStore::commit()
{
    // Stopped first so a commit called directly leaves no timer to commit again.
    m_timer.stop();
    if (m_queue.isEmpty())
        return true;
    // A closed connection is reopened; when that fails, the records stay queued and another try
    // comes in one second.
    if (!m_db.isOpen() && !m_db.open()) {
        if (m_failuresLogged++ % 100 == 0)
            qWarning(
                "cannot reach the database: %s (records are kept in memory and written when it comes back)",
                qUtf8Printable(m_db.lastError().text()));
        m_timer.start(1000);
        return false;
    }
    // One transaction per batch; the queue is emptied only once it committed.
    qsizetype written = 0;
    bool ok = m_db.transaction();
    // On PostgreSQL, rows go ten per statement while ten remain, then one at a time: 23 queued
    // records take 10, 10, 1, 1 and 1. SQLite writes each row alone.
    while (ok && written < m_queue.size()) {
        const qsizetype many = isPostgreSql() ? PostgreSqlRowsPerStatement : 1;
        const qsizetype n = m_queue.size() - written >= many ? many : 1;
        ok = writeBatch(written, n);
        written += n;
    }
    if (ok)
        ok = m_db.commit();
    // Any failure rolls back the whole batch and leaves the queue as it was, so the same records
    // are written again a second later. The prepared inserts are dropped and made again on the
    // next connection.
    if (!ok) {
        m_db.rollback();
        m_insertOne.reset();
        m_insertMany.reset();
        if (isPostgreSql() && m_db.isOpen()) {
            // A broken connection shows only as failing statements: reconnect next time.
            m_db.close();
        }
        m_timer.start(1000);
        return false;
    }
    // Only after the commit is the queue cleared and its size announced.
    const int stored = int(m_queue.size());
    m_queue.clear();
    Q_EMIT committed(stored);
    return true;
}

QList<StoredRecord> RecordStore::select(const QString &where, const QVariantList &values)
{
    QList<StoredRecord> records;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // where goes into the statement as text, with its ? placeholders bound from values in order;
    // ORDER BY id gives rows in insertion order.
    if (!query.prepare(QStringLiteral("SELECT id, %1 FROM records WHERE %2 ORDER BY id")
                           .arg(QLatin1String(Columns), where))) {
        qWarning("cannot read records: %s", qUtf8Printable(query.lastError().text()));
        return records;
    }
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    if (!query.exec()) {
        qWarning("cannot read records: %s", qUtf8Printable(query.lastError().text()));
        return records;
    }
    while (query.next()) {
        StoredRecord r;
        r.id = query.value(0).toLongLong();
        r.arrivedMs = query.value(1).toLongLong();
        r.day = query.value(2).toString();
        r.site = query.value(3).toString();
        r.desk = query.value(4).toString();
        r.kind = StoredRecord::kindFromName(query.value(5).toString());
        r.line = query.value(6).isNull() ? 0 : query.value(6).toInt();
        r.initials = query.value(7).toString();
        r.count = query.value(8).isNull() ? -1 : query.value(8).toLongLong();
        r.averageSeconds = query.value(9).isNull() ? -1 : query.value(9).toLongLong();
        r.raw = query.value(10).toString();
        records.append(r);
    }
    return records;
}

QList<StoredRecord> RecordStore::recordsOfDay(const QString &day, const QString &site)
{
    // Commits first, so records still queued are in the result when the database takes them; an
    // empty site reads every site.
    commit();
    if (site.isEmpty())
        return select(QStringLiteral("day = ?"), {day});
    return select(QStringLiteral("day = ? AND site = ?"), {day, site});
}

QList<StoredRecord> RecordStore::recordsOfOtherSites(const QString &site, qint64 sinceMs)
{
    // Records of every site but site that arrived at or after sinceMs.
    return select(QStringLiteral("arrived_ms >= ? AND site <> ?"), {sinceMs, site});
}

qint64 RecordStore::count()
{
    // Commits first so the number includes the queue when it can be written; -1 when the query
    // fails.
    commit();
    QSqlQuery query(m_db);
    if (query.exec(QStringLiteral("SELECT COUNT(*) FROM records")) && query.next())
        return query.value(0).toLongLong();
    return -1;
}
