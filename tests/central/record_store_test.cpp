// SPDX-License-Identifier: MIT
// The store in this process: a database that is away keeps every record in
// the spool, across a restart, until it comes; the store says how far it is,
// and reads come from its own thread.
#include "clock.h"
#include "record_store.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {
constexpr int Patience = 30000;

StoredRecord summary(int count)
{
    StoredRecord r;
    r.arrivedMs = 1797120000000 + count;
    r.day = QStringLiteral("2026-12-13");
    r.site = QStringLiteral("Utrecht");
    r.desk = QStringLiteral("10.0.0.7");
    r.kind = StoredRecord::Kind::Summary;
    r.initials = QStringLiteral("ST");
    r.count = count;
    r.averageSeconds = 65;
    r.raw = QStringLiteral("ST%1").arg(count, 3, 10, QLatin1Char('0')) + QStringLiteral("01:05");
    return r;
}

QStringList readBack(RecordStore &store, bool *onStoreThread)
{
    QStringList raw;
    QThread *caller = QThread::currentThread();
    *onStoreThread = true;
    QFuture<void> read =
        store.readDay(QStringLiteral("2026-12-13"), QStringLiteral("Utrecht"), [&](const StoredRecord &r) {
            raw.append(r.raw);
            *onStoreThread = *onStoreThread && QThread::currentThread() != caller;
        });
    read.waitForFinished();
    return raw;
}
} // namespace

class RecordStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepsEveryRecordUntilTheDatabaseComes()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The database's folder is a file for now: it cannot be opened.
        const QString blocker = dir.filePath(QStringLiteral("db"));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString database = blocker + QStringLiteral("/central.sqlite");
        const QString state = dir.filePath(QStringLiteral("state"));
        constexpr int Records = 300;
        // A spool bound below what the records take: full, it says so and drops nothing.
        constexpr qint64 Limit = 8 * 1024;
        Clock clock;
        QStringList sent;
        {
            RecordStore store(clock);
            QSignalSpy full(&store, &RecordStore::spoolFull);
            QVERIFY2(store.open(database, state, Limit), qPrintable(store.errorString()));
            for (int n = 1; n <= Records; ++n) {
                store.add(summary(n));
                sent.append(summary(n).raw);
            }
            QCOMPARE(store.status().queued, Records);
            QVERIFY(store.status().behind);
            QVERIFY(store.status().behindSinceMs > 0);
            QTRY_VERIFY_WITH_TIMEOUT(!full.isEmpty(), Patience);
            QCOMPARE(full.first().first().toBool(), true);
            // Reads say why they cannot be answered.
            bool threw = false;
            try {
                store.readDay(QStringLiteral("2026-12-13"), QString(), [](const StoredRecord &) {})
                    .waitForFinished();
            } catch (const StoreReadError &error) {
                threw = error.message().contains(QStringLiteral("away"));
            }
            QVERIFY(threw);
            store.stop();
        }
        // Started again, still without its database: the spool holds them all.
        RecordStore store(clock);
        QSignalSpy full(&store, &RecordStore::spoolFull);
        QVERIFY2(store.open(database, state, Limit), qPrintable(store.errorString()));
        store.add(summary(Records + 1));
        sent.append(summary(Records + 1).raw);
        QCOMPARE(store.status().queued, Records + 1);
        QVERIFY(QFile::remove(blocker));
        QTRY_VERIFY_WITH_TIMEOUT(!store.status().behind && store.status().queued == 0, Patience);
        QVERIFY(store.status().lastCommitMs > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!full.isEmpty() && !full.last().first().toBool(), Patience);
        bool onStoreThread = false;
        QCOMPARE(readBack(store, &onStoreThread), sent);
        QVERIFY(onStoreThread);
    }

    void takesADatabaseThatIsAwayAtTheStartAsNoFailure_data()
    {
        QTest::addColumn<QString>("database");
        QTest::addColumn<bool>("opens");
        QTest::newRow("postgresql nobody listens")
            << QStringLiteral("postgresql://orlavid@127.0.0.1:1/orlavid") << true;
        QTest::newRow("malformed postgresql") << QStringLiteral("postgresql://127.0.0.1:5432") << false;
    }

    void takesADatabaseThatIsAwayAtTheStartAsNoFailure()
    {
        QFETCH(QString, database);
        QFETCH(bool, opens);
        QTemporaryDir dir;
        Clock clock;
        RecordStore store(clock);
        QCOMPARE(store.open(database, dir.path(), qint64(1) << 20), opens);
        QCOMPARE(store.errorString().isEmpty(), opens);
        if (opens) {
            store.add(summary(1));
            QVERIFY(store.status().behind);
        }
    }

    void refusesASpoolAnotherCentralHolds()
    {
        QTemporaryDir dir;
        const QString database = dir.filePath(QStringLiteral("central.sqlite"));
        Clock clock;
        RecordStore first(clock), second(clock);
        QVERIFY(first.open(database, dir.path(), qint64(1) << 20));
        QVERIFY(!second.open(database, dir.path(), qint64(1) << 20));
        QVERIFY2(second.errorString().contains(QStringLiteral("in use by another")),
                 qPrintable(second.errorString()));
    }
};

QTEST_GUILESS_MAIN(RecordStoreTest)
#include "record_store_test.moc"
