// SPDX-License-Identifier: MIT
// orlavid-central while its database goes away, freezes, is locked or finds
// its disk full: the desks are echoed and the board runs on throughout, and
// every record the desks sent is stored once, after the trouble and after a
// stop or a kill in the middle of it.
#include "central_fixture.h"
#include "desk_load.h"
#include "private_postgres.h"
#include "store/record_store.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/mount.h>

using namespace central_test;

namespace {
/// How long PostgreSQL stays stopped. A real outage may last longer; what the
/// central does does not change after this: by then it tried again at 1, 2, 4
/// and 8 s and the spool holds a few hundred records.
constexpr int PostgresDownMs = 15000;
constexpr int PostgresFrozenMs = 10000;
constexpr int SqliteLockedMs = 6000;
constexpr int DiskFullMs = 5000;

/// The warning lines of the log that speak of the database.
qsizetype databaseWarnings(const QString &log)
{
    qsizetype n = 0;
    for (const QString &line : log.split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("warning:")) && line.contains(QStringLiteral("database")))
            ++n;
    }
    return n;
}
} // namespace

class CentralOutageTest : public QObject
{
    Q_OBJECT

private:
    PrivatePostgres m_postgres;
    QTemporaryDir m_dir;
    int m_databases = 0;

    QString newFolder(const QString &name)
    {
        const QString path = m_dir.filePath(QStringLiteral("%1-%2").arg(name).arg(++m_databases));
        QDir().mkpath(path);
        return path;
    }

    /// A fresh PostgreSQL database of the private server.
    QString newPostgresDatabase(QSqlDatabase *db)
    {
        const QString name = QStringLiteral("outage%1").arg(++m_databases);
        QSqlDatabase admin = m_postgres.connect(QStringLiteral("postgres"));
        QSqlQuery(admin).exec(QStringLiteral("CREATE DATABASE %1").arg(name));
        *db = m_postgres.connect(name);
        return m_postgres.url(name);
    }

    /// Starts the desks and waits until the database has their first records.
    static bool startLoad(DeskLoad &load, quint16 deskPort, QSqlDatabase db, int group)
    {
        if (!load.connect(deskPort, group))
            return false;
        load.start();
        return QTest::qWaitFor([&] { return stored(db).first > 0; }, Patience);
    }

    /// Checks what every test ends with: all sent, all echoed in time, all stored once, all on the board.
    void checkEverythingKept(DeskLoad &load, QSqlDatabase db, quint16 httpPort)
    {
        QVERIFY(load.allEchoed());
        qInfo("%lld records sent, worst echo %lld ms", static_cast<long long>(load.sent()),
              static_cast<long long>(load.worstEchoMs()));
        QVERIFY2(load.worstEchoMs() < BoardBoundMs, qPrintable(QString::number(load.worstEchoMs())));
        QTRY_COMPARE_WITH_TIMEOUT(stored(db).first, load.sent(), Patience);
        QCOMPARE(stored(db).second, load.sent());
        QTRY_COMPARE_WITH_TIMEOUT(boardCalls(httpPort), load.calls(), Patience);
    }

    /// PostgreSQL stopped under load, then the central ended by @p end (while it is
    /// still away), then both started again: nothing lost, nothing twice.
    void survivePostgresOutage(const std::function<void(CentralProcess &)> &end, int group)
    {
        QSqlDatabase db;
        const QString url = newPostgresDatabase(&db);
        const QString state = newFolder(QStringLiteral("state"));
        DeskLoad load;
        {
            CentralProcess central({QStringLiteral("--database"), url}, {}, state);
            QVERIFY2(central.waitUntilListening() && central.waitUntilReadBack(),
                     qPrintable(central.errors()));
            QVERIFY(startLoad(load, central.deskPort, db, group));
            m_postgres.stop();
            const qint64 storedBefore = load.sent();
            QTest::qWait(PostgresDownMs);
            // The board went on without the database.
            const qint64 sentNow = load.sent();
            QTRY_VERIFY_WITH_TIMEOUT(boardCalls(central.httpPort) >= sentNow, Patience);
            QVERIFY(load.sent() > storedBefore);
            load.stop();
            QVERIFY(load.allEchoed());
            const QString log = central.errors();
            // One line when it went away (and one more if the cause changed), not one per attempt.
            QVERIFY2(databaseWarnings(log) >= 1 && databaseWarnings(log) <= 2, qPrintable(log));
            end(central);
        }
        QVERIFY2(m_postgres.startAgain(), qPrintable(m_postgres.error()));
        db = m_postgres.connect(db.databaseName());
        QVERIFY(db.isOpen());
        CentralProcess again({QStringLiteral("--database"), url}, {}, state);
        QVERIFY2(again.waitUntilListening() && again.waitUntilReadBack(), qPrintable(again.errors()));
        checkEverythingKept(load, db, again.httpPort);
        QVERIFY2(again.errors().contains(QStringLiteral("the spool is drained")), qPrintable(again.errors()));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
        QVERIFY2(m_postgres.start(QStringLiteral("orlavid")), qPrintable(m_postgres.error()));
    }

    void cleanupTestCase() { m_postgres.stop(); }

    void postgresStoppedThenCentralStopped()
    {
        survivePostgresOutage(
            [](CentralProcess &central) {
                QCOMPARE(central.stop(), 0);
                QVERIFY2(
                    central.errors().contains(QStringLiteral("records wait in the spool for the next start")),
                    qPrintable(central.errors()));
            },
            21);
    }

    void postgresStoppedThenCentralKilled()
    {
        survivePostgresOutage(
            [](CentralProcess &central) {
                // What was echoed is in the spool's file within a moment (synced soon after).
                QTest::qWait(RecordStore::SyncIntervalMs * 4);
                central.killHard();
            },
            22);
    }

    void postgresFrozen()
    {
        QSqlDatabase db;
        const QString url = newPostgresDatabase(&db);
        CentralProcess central({QStringLiteral("--database"), url}, {}, newFolder(QStringLiteral("state")));
        QVERIFY2(central.waitUntilListening() && central.waitUntilReadBack(), qPrintable(central.errors()));
        DeskLoad load;
        QVERIFY(startLoad(load, central.deskPort, db, 23));
        QVERIFY(m_postgres.freeze(true));
        QElapsedTimer frozen;
        frozen.start();
        // The board answers, and shows what the desks sent, while the store waits.
        while (frozen.elapsed() < PostgresFrozenMs) {
            const qint64 sent = load.sent();
            QTRY_VERIFY_WITH_TIMEOUT(boardCalls(central.httpPort) >= sent, BoardBoundMs);
            QTest::qWait(500);
        }
        QVERIFY2(central.errors().contains(QStringLiteral("has taken no records for")),
                 qPrintable(central.errors()));
        QVERIFY(m_postgres.freeze(false));
        QTest::qWait(1000);
        load.stop();
        checkEverythingKept(load, db, central.httpPort);
        QTRY_VERIFY_WITH_TIMEOUT(central.errors().contains(QStringLiteral("takes records again")), Patience);
    }

    void sqliteLockedByAnotherProcess()
    {
        const QString database = newFolder(QStringLiteral("sqlite")) + QStringLiteral("/central.sqlite");
        CentralProcess central({QStringLiteral("--database"), database});
        QVERIFY2(central.waitUntilListening() && central.waitUntilReadBack(), qPrintable(central.errors()));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locked-look"));
        db.setDatabaseName(database);
        QVERIFY(db.open());
        DeskLoad load;
        QVERIFY(startLoad(load, central.deskPort, db, 24));
        // Another program holds the write lock (python3's sqlite3, as an administrator's script would).
        QProcess holder;
        holder.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import sqlite3, sys, time\n"
                                     "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                     "c.execute('BEGIN IMMEDIATE')\nprint('locked', flush=True)\n"
                                     "time.sleep(float(sys.argv[2]))\nc.execute('ROLLBACK')\n"),
                      database, QString::number(SqliteLockedMs / 1000.0)});
        // Waited for with the event loop running, so the desks go on sending.
        QTRY_COMPARE_WITH_TIMEOUT(holder.canReadLine(), true, Patience);
        QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));
        const qint64 storedWhileLocked = stored(db).first;
        QTRY_VERIFY_WITH_TIMEOUT(central.errors().contains(QStringLiteral("database is locked")), Patience);
        QTRY_COMPARE_WITH_TIMEOUT(holder.state(), QProcess::NotRunning, Patience);
        QVERIFY(load.sent() > storedWhileLocked);
        QTest::qWait(1000);
        load.stop();
        checkEverythingKept(load, db, central.httpPort);
        QVERIFY2(databaseWarnings(central.errors()) <= 2, qPrintable(central.errors()));
    }

    void sqliteOnAFullDisk()
    {
        const QString disk = newFolder(QStringLiteral("tmpfs"));
        if (::mount("orlavid-test", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=1m") != 0)
            QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs to fill (%1): this needs root and a "
                                            "kernel that lets this process mount")
                                 .arg(qt_error_string(errno))));
        const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH); });
        const QString database = disk + QStringLiteral("/central.sqlite");
        // The spool on a disk with room: only the database's is full.
        CentralProcess central({QStringLiteral("--database"), database}, {},
                               newFolder(QStringLiteral("state")));
        QVERIFY2(central.waitUntilListening() && central.waitUntilReadBack(), qPrintable(central.errors()));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("full-look"));
        db.setDatabaseName(database);
        QVERIFY(db.open());
        DeskLoad load;
        QVERIFY(startLoad(load, central.deskPort, db, 25));
        QFile filler(disk + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, '\0');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        QTRY_VERIFY_WITH_TIMEOUT(central.errors().contains(QStringLiteral("full")), Patience);
        QTest::qWait(DiskFullMs);
        QFile::remove(filler.fileName());
        QTest::qWait(1000);
        load.stop();
        checkEverythingKept(load, db, central.httpPort);
        db.close();
        qInfo("%s", qPrintable(central.errors()));
    }
};

QTEST_GUILESS_MAIN(CentralOutageTest)
#include "central_outage_test.moc"
