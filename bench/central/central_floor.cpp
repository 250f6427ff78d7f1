// SPDX-License-Identifier: MIT
// The floor of orlavid-central's benchmarks.
//   central_floor echo          a bare Qt echo server on 127.0.0.1, a port the system chooses
//                               (prints "listening PORT"); every byte back, nothing else
//   central_floor store DB N    N records into DB (an SQLite file or postgresql://USER@HOST:PORT/DB)
//                               through QtSql, in transactions of 2000 rows, one row per INSERT
//                               (ten for PostgreSQL), as orlavid-central writes them;
//                               prints "stored N in MS ms"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <cstdio>
#include <sys/resource.h>

namespace {
// Raises this process's soft limit on open files to its hard limit before listening, so the count
// of client sockets held at once can reach the most the system grants; the results of getrlimit
// and setrlimit are not checked.
int echo()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    // The server has no parent and is never deleted: it lives as long as the event loop that exec
    // runs.
    auto *server = new QTcpServer;
    // A backlog of 4096 lets a burst of simultaneous connects wait in the queue instead of being
    // refused before newConnection is handled.
    server->setListenBacklogSize(4096);
    // Port 0 lets the system pick a free port. If listening fails, the function returns 1 without
    // printing anything.
    if (!server->listen(QHostAddress::LocalHost, 0))
        return 1;
    QObject::connect(server, &QTcpServer::newConnection, server, [server] {
        // One newConnection signal can stand for several waiting sockets, so the loop takes every
        // pending one.
        while (QTcpSocket *socket = server->nextPendingConnection()) {
            // Each socket is its own context object, so its connections go away when deleteLater
            // frees it after the peer disconnects.
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [socket] { socket->write(socket->readAll()); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    // The flush is needed because stdout is block-buffered when it goes to a pipe; without it, a
    // parent reading the port would wait.
    std::printf("listening %u\n", server->serverPort());
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// Recreates the floor_records table, writes rows in timed transactions and drops the table again.
// On the first error it prints the driver's message and returns 1.
int store(const QString &database, int rows)
{
    QSqlDatabase db;
    // For PostgreSQL the port defaults to 5432, the path minus its leading slash is the database
    // name, and no password is set.
    if (database.startsWith(QLatin1String("postgresql://"))) {
        const QUrl url(database);
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"));
        db.setHostName(url.host());
        db.setPort(url.port(5432));
        db.setUserName(url.userName());
        db.setDatabaseName(url.path().mid(1));
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
        db.setDatabaseName(database);
    }
    if (!db.open()) {
        std::fprintf(stderr, "%s\n", qPrintable(db.lastError().text()));
        return 1;
    }
    QSqlQuery setup(db);
    // WAL with synchronous=NORMAL makes SQLite sync less often at each commit.
    if (db.driverName() == QLatin1String("QSQLITE")) {
        setup.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        setup.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    }
    setup.exec(QStringLiteral("DROP TABLE IF EXISTS floor_records"));
    // Only the id column differs by driver. It is BIGSERIAL for PostgreSQL and INTEGER PRIMARY KEY
    // for SQLite, which numbers rows itself.
    setup.exec(
        QStringLiteral("CREATE TABLE floor_records (id %1, arrived_ms BIGINT NOT NULL, day TEXT NOT NULL, "
                       "site TEXT NOT NULL, desk TEXT NOT NULL, kind TEXT NOT NULL, line INTEGER, "
                       "initials TEXT, calls BIGINT, average_s BIGINT, raw TEXT NOT NULL)")
            .arg(db.driverName() == QLatin1String("QPSQL") ? QStringLiteral("BIGSERIAL PRIMARY KEY")
                                                           : QStringLiteral("INTEGER PRIMARY KEY")));
    QString sql =
        QStringLiteral("INSERT INTO floor_records (arrived_ms, day, site, desk, kind, line, initials, "
                       "calls, average_s, raw) VALUES ");
    // As orlavid-central does: one row per INSERT into SQLite, ten into PostgreSQL.
    const int perStatement = db.driverName() == QLatin1String("QPSQL") ? 10 : 1;
    // Builds perStatement groups of ten placeholders, comma-separated: 10 placeholders for SQLite
    // and 100 for PostgreSQL.
    for (int i = 0; i < perStatement; ++i)
        sql += (i ? QStringLiteral(",") : QString()) + QStringLiteral("(?,?,?,?,?,?,?,?,?,?)");
    QSqlQuery insert(db);
    QElapsedTimer clock;
    clock.start();
    int done = 0;
    while (done < rows) {
        db.transaction();
        // Each transaction holds 2000 rows: 2000 statements of one row for SQLite, or 200
        // statements of ten rows for PostgreSQL.
        for (int batch = 0; batch < 2000 / perStatement && done < rows; ++batch) {
            // SQLite prepares once per transaction and reuses the statement; PostgreSQL prepares
            // again before every ten-row statement.
            if (batch == 0 || perStatement > 1)
                insert.prepare(sql);
            // position runs on across the rows of one statement, so row i fills placeholders 10*i
            // to 10*i+9.
            int position = 0;
            for (int i = 0; i < perStatement; ++i, ++done) {
                // arrived_ms rises with done, so every row gets a different value.
                insert.bindValue(position++, qint64(1797000000000) + done);
                insert.bindValue(position++, QStringLiteral("2026-12-13"));
                insert.bindValue(position++, QStringLiteral(""));
                // The desk text depends only on i, so a run has only perStatement different desks.
                insert.bindValue(position++, QStringLiteral("127.1.%1.%2").arg(i / 250).arg(i % 250 + 1));
                insert.bindValue(position++, QStringLiteral("summary"));
                // A null of type Int, so the nullable line column is bound as NULL and not as
                // text.
                insert.bindValue(position++, QVariant(QMetaType(QMetaType::Int)));
                insert.bindValue(position++, QStringLiteral("AB"));
                // calls cycles from 1 to 999.
                insert.bindValue(position++, qint64(done % 999 + 1));
                insert.bindValue(position++, qint64(125));
                insert.bindValue(position++, QStringLiteral("AB00102:05"));
            }
            if (!insert.exec()) {
                std::fprintf(stderr, "%s\n", qPrintable(insert.lastError().text()));
                return 1;
            }
        }
        db.commit();
    }
    // The time covers preparing, binding, executing and committing, but not the table setup or the
    // final drop.
    std::printf("stored %d in %lld ms\n", done, clock.elapsed());
    setup.exec(QStringLiteral("DROP TABLE floor_records"));
    return 0;
}
} // namespace

// store needs exactly DATABASE and ROWS. A ROWS that toInt cannot read becomes 0, and then only
// "stored 0" is printed.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.value(1) == QLatin1String("echo"))
        return echo();
    if (args.value(1) == QLatin1String("store") && args.size() == 4)
        return store(args.at(2), args.at(3).toInt());
    std::fprintf(stderr, "usage: central_floor echo | store DATABASE ROWS\n");
    return 2;
}
