// SPDX-License-Identifier: MIT
#include "store/record_database.h"

#include "model/clock.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>
#include <dlfcn.h>
#include <libpq-fe.h>
#include <type_traits>

namespace {
std::atomic<int> connectionNumber{0};

constexpr const char *Columns = "arrived_ms, day, site, desk, kind, line, initials, calls, average_s, raw";
constexpr int ColumnCount = 10;
/// Rows per INSERT to PostgreSQL: one round trip carries several records. Not
/// more: QtSql binds a statement's values in time that grows with their square.
/// SQLite, with no round trip, is fastest one row at a time.
constexpr int PostgreSqlRowsPerStatement = 10;
/// Rows read at a time: a day of any size is read in pages of this many.
constexpr int PageRows = 5000;
/// Takes every writer of a PostgreSQL database in turn, for the length of its
/// transaction: row ids then become visible in the order they were given, so
/// a reader that has every row up to an id never sees a lower one arrive later.
constexpr qint64 WriteLockKey = 0x6f726c6176696400; // "orlavid"
/// Taken by a central while it creates or migrates the schema.
constexpr qint64 MigrationLockKey = WriteLockKey + 1;

/// Text that is never NULL: a null QString would bind as NULL.
QVariant text(const QString &value)
{
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

QVariant nullableNumber(qint64 value)
{
    return value < 0 ? QVariant(QMetaType(QMetaType::LongLong)) : QVariant(value);
}

/// libpq, loaded from the library the PostgreSQL driver itself links, so a
/// central on SQLite needs none: its own reading of a connection string, and
/// where a connection went.
struct LibPq
{
    decltype(&PQconninfoParse) conninfoParse = nullptr;
    decltype(&PQconninfoFree) conninfoFree = nullptr;
    decltype(&PQfreemem) freemem = nullptr;
    decltype(&PQhost) host = nullptr;
    decltype(&PQport) port = nullptr;
    QString error;
};

const LibPq &libPq()
{
    static const LibPq loaded = [] {
        LibPq pq;
        void *library = ::dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            pq.error =
                QStringLiteral("libpq, the PostgreSQL client library, cannot be loaded (Debian: libpq5): %1")
                    .arg(QString::fromLocal8Bit(::dlerror()));
            return pq;
        }
        const auto symbol = [library](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
            return function != nullptr;
        };
        if (!symbol(pq.conninfoFree, "PQconninfoFree") || !symbol(pq.freemem, "PQfreemem") ||
            !symbol(pq.host, "PQhost") || !symbol(pq.port, "PQport") ||
            !symbol(pq.conninfoParse, "PQconninfoParse")) {
            pq.conninfoParse = nullptr;
            pq.error = QStringLiteral("libpq.so.5 lacks a function orlavid-central needs");
        }
        return pq;
    }();
    return loaded;
}

/// @p value as a connection string holds it: in quotes, with \ and ' escaped.
QString quoted(QString value)
{
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

/// @p value for a person to read: quoted only where it would not read back as one value.
QString shownValue(const QString &value)
{
    static const QRegularExpression plain(QStringLiteral("^[^\\s'\\\\]+$"));
    return plain.match(value).hasMatch() ? value : quoted(value);
}

StoredRecord recordFrom(const QSqlQuery &query)
{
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
    return r;
}
} // namespace

bool RecordDatabase::isPostgreSql(const QString &database)
{
    static const QRegularExpression keyword(QStringLiteral("^\\s*[A-Za-z_]+\\s*="));
    return database.startsWith(QLatin1String("postgresql://")) ||
           database.startsWith(QLatin1String("postgres://")) || keyword.match(database).hasMatch();
}

bool RecordDatabase::parse(const QString &database, Address *address, QString *error)
{
    address->postgres = isPostgreSql(database);
    const QString driver = address->postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        *error = QStringLiteral("the Qt SQL driver for %1 is missing (Debian: %2)")
                     .arg(address->postgres ? QStringLiteral("PostgreSQL") : QStringLiteral("SQLite"),
                          address->postgres ? QStringLiteral("libqt6sql6-psql")
                                            : QStringLiteral("libqt6sql6-sqlite"));
        return false;
    }
    if (!address->postgres) {
        if (database.isEmpty()) {
            *error = QStringLiteral("no database given");
            return false;
        }
        address->name = QFileInfo(database).absoluteFilePath();
        address->shown = address->name;
        address->formerName = address->name;
        return true;
    }
    const LibPq &pq = libPq();
    if (!pq.conninfoParse) {
        *error = pq.error;
        return false;
    }
    char *message = nullptr;
    PQconninfoOption *options = pq.conninfoParse(database.toUtf8().constData(), &message);
    if (!options) {
        *error = QStringLiteral("libpq cannot read the database's connection string: %1")
                     .arg(message ? QString::fromUtf8(message).trimmed() : QStringLiteral("out of memory"));
        if (message)
            pq.freemem(message);
        return false;
    }
    QHash<QString, QString> given;
    address->options.clear();
    address->hasSecret = false;
    QStringList shown;
    for (const PQconninfoOption *option = options; option->keyword; ++option) {
        if (!option->val)
            continue;
        const QString key = QString::fromUtf8(option->keyword);
        const QString value = QString::fromUtf8(option->val);
        // Qt's driver joins its connect options with ';' and reads every ';' as a space.
        if (value.contains(QLatin1Char(';'))) {
            pq.conninfoFree(options);
            *error = QStringLiteral("the database's %1 holds a ';', which Qt's PostgreSQL driver cannot pass "
                                    "on to libpq")
                         .arg(key);
            return false;
        }
        given.insert(key, value);
        address->options += QStringLiteral(" %1=%2").arg(key, quoted(value));
        // libpq marks its secrets (password, sslpassword) with '*': never shown.
        if (option->dispchar && option->dispchar[0] == '*')
            address->hasSecret = true;
        else
            shown << QStringLiteral("%1=%2").arg(key, shownValue(value));
    }
    pq.conninfoFree(options);
    address->shown = shown.join(QLatin1Char(' '));
    address->name = given.value(QStringLiteral("dbname"));
    const QString host = given.value(QStringLiteral("host"));
    if (!host.isEmpty() && !host.contains(QLatin1Char(',')))
        address->formerName =
            QStringLiteral("postgresql://%1@%2:%3/%4")
                .arg(given.value(QStringLiteral("user")), host.toLower(),
                     given.value(QStringLiteral("port"), QStringLiteral("5432")), address->name);
    return true;
}

RecordDatabase::RecordDatabase(Address address)
    : m_address(std::move(address))
    , m_connection(QStringLiteral("orlavid-central-store-%1").arg(++connectionNumber))
{
}

RecordDatabase::~RecordDatabase()
{
    close();
    m_db = QSqlDatabase();
    if (QSqlDatabase::contains(m_connection))
        QSqlDatabase::removeDatabase(m_connection);
}

bool RecordDatabase::fail(const QString &what, const QString &cause)
{
    m_error = cause.isEmpty() ? what : QStringLiteral("%1: %2").arg(what, cause.simplified());
    return false;
}

bool RecordDatabase::exec(const QString &sql)
{
    QSqlQuery query(m_db);
    if (query.exec(sql))
        return true;
    return fail(sql.section(QLatin1Char('('), 0, 0).trimmed(), query.lastError().text());
}

bool RecordDatabase::prepare(QSqlQuery &query, const QString &sql)
{
    query.setForwardOnly(true);
    return query.prepare(sql) || fail(QStringLiteral("cannot prepare a query"), query.lastError().text());
}

void RecordDatabase::close()
{
    if (m_db.isOpen())
        m_db.close();
}

bool RecordDatabase::open()
{
    if (!m_db.isValid()) {
        m_db = QSqlDatabase::addDatabase(
            m_address.postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), m_connection);
        if (!m_db.isValid())
            return fail(QStringLiteral("the Qt SQL driver for %1 is missing (Debian: %2)")
                            .arg(m_address.postgres ? QStringLiteral("PostgreSQL") : QStringLiteral("SQLite"),
                                 m_address.postgres ? QStringLiteral("libqt6sql6-psql")
                                                    : QStringLiteral("libqt6sql6-sqlite")),
                        QString());
        if (m_address.postgres) {
            // Nothing set apart: the string goes to libpq whole, after these
            // defaults, which it may set otherwise. Keepalives find a server
            // that went away without a word.
            m_db.setConnectOptions(
                QStringLiteral("connect_timeout=%1 keepalives_idle=10 keepalives_interval=5 "
                               "keepalives_count=3 application_name=orlavid-central")
                    .arg(ConnectTimeoutS) +
                m_address.options);
        } else {
            m_db.setDatabaseName(m_address.name);
            m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
        }
    }
    // Made at every try: the folder may come later than the program (a disk mounted late).
    if (!m_address.postgres && !QDir().mkpath(QFileInfo(m_address.name).absolutePath()))
        return fail(QStringLiteral("cannot make the folder of %1").arg(m_address.name), QString());
    if (!m_db.open())
        return fail(QStringLiteral("cannot open the database"), m_db.lastError().text());
    if (m_address.postgres) {
        // JIT off: every statement here is short and served by an index, but the
        // planner's guess for a recursive query can pass the JIT threshold,
        // and compiling then costs ten times the run.
        if (!exec(QStringLiteral("SET statement_timeout = %1").arg(StatementTimeoutMs)) ||
            !exec(QStringLiteral("SET jit = off")))
            return false;
    } else {
        // WAL: readers do not stop the writer, and a commit costs one append.
        // NORMAL is durable against a crash of the program; the spool keeps
        // what a power cut could take until the database has it.
        QSqlQuery wal(m_db);
        if (!wal.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !wal.next() ||
            wal.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            return fail(QStringLiteral("cannot put the SQLite database in WAL mode"), wal.lastError().text());
        if (!exec(QStringLiteral("PRAGMA synchronous=NORMAL")))
            return false;
    }
    return migrate();
}

bool RecordDatabase::migrate()
{
    // Several sites may start against one PostgreSQL database at once: they
    // take turns (CREATE ... IF NOT EXISTS fails when another session creates
    // the same table meanwhile), and every step may run twice.
    if (m_address.postgres && !exec(QStringLiteral("SELECT pg_advisory_lock(%1)").arg(MigrationLockKey)))
        return false;
    const bool migrated = migrateSteps();
    if (m_address.postgres) {
        const QString error = m_error;
        if (!exec(QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(MigrationLockKey)) && migrated)
            return false;
        m_error = error;
    }
    return migrated;
}

bool RecordDatabase::migrateSteps()
{
    const QString serial = m_address.postgres ? QStringLiteral("BIGSERIAL PRIMARY KEY")
                                              : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    if (!exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")))
        return false;
    int version = 0;
    {
        QSqlQuery query(m_db);
        if (!query.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")))
            return fail(QStringLiteral("cannot read the schema version"), query.lastError().text());
        if (query.next())
            version = query.value(0).toInt();
    }
    if (version > SchemaVersion)
        return fail(QStringLiteral("the database has schema version %1, newer than this program knows (%2): "
                                   "update orlavid-central")
                        .arg(version)
                        .arg(SchemaVersion),
                    QString());
    // Each entry moves the schema from its index to the next version.
    const QList<QStringList> steps{
        {QStringLiteral("CREATE TABLE IF NOT EXISTS records (id %1, arrived_ms BIGINT NOT NULL, "
                        "day TEXT NOT NULL, site TEXT NOT NULL, desk TEXT NOT NULL, kind TEXT NOT NULL, "
                        "line INTEGER, initials TEXT, calls BIGINT, average_s BIGINT, raw TEXT NOT NULL)")
             .arg(serial),
         QStringLiteral("CREATE INDEX IF NOT EXISTS records_day_site ON records (day, site)"),
         QStringLiteral("CREATE INDEX IF NOT EXISTS records_arrived ON records (arrived_ms)")},
        // Per central's spool, the last record stored: written in the same
        // transaction as the rows, so a record is stored once whatever dies when.
        {QStringLiteral(
            "CREATE TABLE IF NOT EXISTS spool_marks (spool TEXT PRIMARY KEY, seq BIGINT NOT NULL)")},
        // Each desk's records of a kind, newest last: where a desk's count stood
        // is found by a step back from the newest row, not a read of all history.
        {QStringLiteral("CREATE INDEX IF NOT EXISTS records_desk_kind ON records (site, desk, kind, id)")},
    };
    for (int v = version; v < SchemaVersion; ++v) {
        if (!m_db.transaction())
            return fail(QStringLiteral("cannot begin the migration"), m_db.lastError().text());
        for (const QString &sql : steps.at(v)) {
            if (!exec(sql)) {
                m_db.rollback();
                return false;
            }
        }
        if (!exec(QStringLiteral("DELETE FROM schema_version")) ||
            !exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(v + 1))) {
            m_db.rollback();
            return false;
        }
        if (!m_db.commit()) {
            const QString cause = m_db.lastError().text();
            m_db.rollback();
            return fail(QStringLiteral("cannot commit the migration"), cause);
        }
        if (version > 0)
            qInfo("database schema migrated to version %d", v + 1);
    }
    return true;
}

bool RecordDatabase::storedSeq(const QString &spoolId, qint64 *seq, bool *known)
{
    QSqlQuery query(m_db);
    if (!prepare(query, QStringLiteral("SELECT seq FROM spool_marks WHERE spool = ?")))
        return false;
    query.bindValue(0, spoolId);
    if (!query.exec())
        return fail(QStringLiteral("cannot read the spool's mark"), query.lastError().text());
    *known = query.next();
    *seq = *known ? query.value(0).toLongLong() : 0;
    return true;
}

bool RecordDatabase::store(const QList<StoredRecord> &records, const QString &spoolId, const QString &site)
{
    if (records.isEmpty())
        return true;
    if (!m_db.transaction())
        return fail(QStringLiteral("cannot begin a transaction"), m_db.lastError().text());
    const auto abandon = [this](const QString &what, const QString &cause) {
        fail(what, cause);
        m_db.rollback();
        return false;
    };
    if (m_address.postgres && !exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(WriteLockKey)))
        return abandon(m_error, QString());

    const qsizetype many = m_address.postgres ? PostgreSqlRowsPerStatement : 1;
    QSqlQuery one(m_db), several(m_db);
    const auto insert = [&](qsizetype rows) {
        QString sql = QStringLiteral("INSERT INTO records (%1) VALUES ").arg(QLatin1String(Columns));
        for (qsizetype i = 0; i < rows; ++i)
            sql += (i > 0 ? QStringLiteral(",") : QString()) + QStringLiteral("(?,?,?,?,?,?,?,?,?,?)");
        return sql;
    };
    if (!one.prepare(insert(1)) || (many > 1 && !several.prepare(insert(many))))
        return abandon(QStringLiteral("cannot prepare the insert"),
                       (one.lastError().isValid() ? one : several).lastError().text());
    for (qsizetype from = 0; from < records.size();) {
        const qsizetype n = records.size() - from >= many ? many : 1;
        QSqlQuery &query = n == 1 ? one : several;
        int position = 0;
        for (qsizetype i = from; i < from + n; ++i) {
            const StoredRecord &r = records.at(i);
            query.bindValue(position++, r.arrivedMs);
            query.bindValue(position++, text(r.day));
            query.bindValue(position++, text(r.site));
            query.bindValue(position++, text(r.desk));
            query.bindValue(position++, StoredRecord::kindName(r.kind));
            query.bindValue(position++, r.line > 0 ? QVariant(r.line) : QVariant(QMetaType(QMetaType::Int)));
            query.bindValue(position++, text(r.initials));
            query.bindValue(position++, nullableNumber(r.count));
            query.bindValue(position++, nullableNumber(r.averageSeconds));
            query.bindValue(position++, text(r.raw));
        }
        Q_ASSERT(position == n * ColumnCount);
        if (!query.exec())
            return abandon(QStringLiteral("cannot store records"), query.lastError().text());
        from += n;
    }
    QSqlQuery mark(m_db);
    if (!mark.prepare(QStringLiteral("INSERT INTO spool_marks (spool, seq) VALUES (?, ?) "
                                     "ON CONFLICT (spool) DO UPDATE SET seq = excluded.seq")))
        return abandon(QStringLiteral("cannot prepare the spool's mark"), mark.lastError().text());
    mark.bindValue(0, spoolId);
    mark.bindValue(1, records.last().seq);
    if (!mark.exec())
        return abandon(QStringLiteral("cannot write the spool's mark"), mark.lastError().text());
    if (m_address.postgres) {
        // Delivered to every listener at the commit, and only if it commits.
        QSqlQuery notify(m_db);
        if (!notify.prepare(QStringLiteral("SELECT pg_notify('%1', currval(pg_get_serial_sequence('records', "
                                           "'id'))::text || ' ' || ?)")
                                .arg(QLatin1String(Channel))))
            return abandon(QStringLiteral("cannot prepare the notification"), notify.lastError().text());
        notify.bindValue(0, text(site));
        if (!notify.exec())
            return abandon(QStringLiteral("cannot announce the records"), notify.lastError().text());
    }
    if (!m_db.commit())
        return abandon(QStringLiteral("COMMIT failed"), m_db.lastError().text());
    return true;
}

bool RecordDatabase::readDay(const QString &day, const QString &site,
                             const std::function<void(const StoredRecord &)> &sink)
{
    qint64 after = 0;
    for (;;) {
        QSqlQuery query(m_db);
        if (!prepare(
                query,
                QStringLiteral("SELECT id, %1 FROM records WHERE day = ? %2 AND id > ? ORDER BY id "
                               "LIMIT %3")
                    .arg(QLatin1String(Columns), site.isEmpty() ? QString() : QStringLiteral("AND site = ?"))
                    .arg(PageRows)))
            return false;
        int position = 0;
        query.bindValue(position++, day);
        if (!site.isEmpty())
            query.bindValue(position++, site);
        query.bindValue(position++, after);
        if (!query.exec())
            return fail(QStringLiteral("cannot read the records of %1").arg(day), query.lastError().text());
        int rows = 0;
        while (query.next()) {
            const StoredRecord r = recordFrom(query);
            after = r.id;
            ++rows;
            sink(r);
        }
        if (rows < PageRows)
            return true;
    }
}

bool RecordDatabase::recordsAfter(qint64 afterId, const QString &site, int max, QList<StoredRecord> *records)
{
    QSqlQuery query(m_db);
    if (!prepare(query,
                 QStringLiteral("SELECT id, %1 FROM records WHERE id > ? AND site <> ? ORDER BY id LIMIT %2")
                     .arg(QLatin1String(Columns))
                     .arg(max)))
        return false;
    query.bindValue(0, afterId);
    query.bindValue(1, text(site));
    if (!query.exec())
        return fail(QStringLiteral("cannot read the records of other sites"), query.lastError().text());
    while (query.next())
        records->append(recordFrom(query));
    return true;
}

bool RecordDatabase::lastId(qint64 *id)
{
    QSqlQuery top(m_db);
    if (!top.exec(QStringLiteral("SELECT COALESCE(MAX(id), 0) FROM records")) || !top.next())
        return fail(QStringLiteral("cannot read the last record"), top.lastError().text());
    *id = top.value(0).toLongLong();
    return true;
}

bool RecordDatabase::countsBefore(const QString &day, qint64 upToId, QList<StoredRecord> *records)
{
    // Every desk ever heard, found one index step at a time (neither SQLite
    // nor PostgreSQL skips through an index for a GROUP BY); then per desk its
    // newest row of a kind, found by walking back from the newest, which
    // passes over at most the rows of the day itself. The cost grows with the
    // desks, not with the days stored.
    const QString sql = QStringLiteral(
        "WITH RECURSIVE sites (site) AS ("
        " SELECT MIN(site) FROM records"
        " UNION ALL SELECT (SELECT MIN(n.site) FROM records n WHERE n.site > s.site)"
        " FROM sites s WHERE s.site IS NOT NULL), "
        "desks (site, desk) AS ("
        " SELECT s.site, (SELECT MIN(n.desk) FROM records n WHERE n.site = s.site)"
        " FROM sites s WHERE s.site IS NOT NULL"
        " UNION ALL SELECT d.site,"
        " (SELECT MIN(n.desk) FROM records n WHERE n.site = d.site AND n.desk > d.desk)"
        " FROM desks d WHERE d.desk IS NOT NULL), "
        "summaries (site, desk, id) AS ("
        " SELECT d.site, d.desk,"
        " (SELECT m.id FROM records m WHERE m.site = d.site AND m.desk = d.desk AND m.kind = 'summary'"
        " AND m.id <= ? AND m.day < ? AND m.calls IS NOT NULL AND m.average_s IS NOT NULL"
        " ORDER BY m.id DESC LIMIT 1)"
        " FROM desks d WHERE d.desk IS NOT NULL) "
        "SELECT id, %1 FROM records WHERE id IN ("
        " SELECT m.id FROM summaries m"
        " UNION ALL SELECT"
        " (SELECT s.id FROM records s WHERE s.site = m.site AND s.desk = m.desk AND s.kind = 'session'"
        " AND s.id < m.id ORDER BY s.id DESC LIMIT 1)"
        " FROM summaries m"
        " UNION ALL SELECT"
        " (SELECT l.id FROM records l WHERE l.site = d.site AND l.desk = d.desk AND l.kind = 'session'"
        " AND l.id <= ? AND l.day < ? ORDER BY l.id DESC LIMIT 1)"
        " FROM desks d WHERE d.desk IS NOT NULL) "
        "ORDER BY id");
    QSqlQuery query(m_db);
    if (!prepare(query, sql.arg(QLatin1String(Columns))))
        return false;
    for (int i = 0; i < 2; ++i) {
        query.bindValue(2 * i, upToId);
        query.bindValue(2 * i + 1, day);
    }
    if (!query.exec())
        return fail(QStringLiteral("cannot read the counts before %1").arg(day), query.lastError().text());
    while (query.next())
        records->append(recordFrom(query));
    return true;
}

bool RecordDatabase::recordAt(qint64 id, StoredRecord *record, bool *found)
{
    QSqlQuery query(m_db);
    if (!prepare(query,
                 QStringLiteral("SELECT id, %1 FROM records WHERE id = ?").arg(QLatin1String(Columns))))
        return false;
    query.bindValue(0, id);
    if (!query.exec())
        return fail(QStringLiteral("cannot read record %1").arg(id), query.lastError().text());
    *found = query.next();
    if (*found)
        *record = recordFrom(query);
    return true;
}

QString RecordDatabase::server()
{
    if (!m_db.isOpen())
        return QString();
    if (!m_address.postgres)
        return m_address.name;
    const QVariant handle = m_db.driver()->handle();
    const LibPq &pq = libPq();
    // The driver names it by its struct (pg_conn*), or by libpq's typedef.
    if (!pq.host ||
        (qstrcmp(handle.typeName(), "pg_conn*") != 0 && qstrcmp(handle.typeName(), "PGconn*") != 0))
        return QString();
    PGconn *connection = *static_cast<PGconn *const *>(handle.constData());
    if (!connection)
        return QString();
    const QString host = QString::fromUtf8(pq.host(connection));
    const QString port = QString::fromUtf8(pq.port(connection));
    // A socket's folder, or a host name or address (an IPv6 one in brackets).
    if (host.startsWith(QLatin1Char('/')))
        return QStringLiteral("%1 (socket, port %2)").arg(host, port);
    return (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host) +
           QLatin1Char(':') + port;
}

bool RecordDatabase::ping()
{
    QSqlQuery query(m_db);
    return query.exec(QStringLiteral("SELECT 1")) ||
           fail(QStringLiteral("the connection is gone"), query.lastError().text());
}
