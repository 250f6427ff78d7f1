// SPDX-License-Identifier: MIT
// The store in this process: a database that is away keeps every record in
// the spool, across a restart, until it comes; the store says how far it is,
// and reads come from its own thread.
#include "model/board.h"
#include "model/clock.h"
#include "private_postgres.h"
#include "store/record_database.h"
#include "store/record_store.h"
#include "web/board_json.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
// Upper bound in milliseconds for every QTRY wait below, so a slow spool flush or database start
// fails the test instead of hanging it.
constexpr int Patience = 30000;

// Builds the Utrecht summary record that the spool tests send, so every record of a given count
// compares equal to the one added earlier.
StoredRecord summary(int count)
{
    StoredRecord r;
    // The arrival time grows with count, so each record has its own arrival and they sort in the
    // order they were added.
    r.arrivedMs = 1797120000000 + count;
    r.day = QStringLiteral("2026-12-13");
    r.site = QStringLiteral("Utrecht");
    r.desk = QStringLiteral("10.0.0.7");
    r.kind = StoredRecord::Kind::Summary;
    r.initials = QStringLiteral("ST");
    r.count = count;
    r.averageSeconds = 65;
    // The raw text is "ST", the count padded to three digits, then "01:05": count 20 gives
    // "ST02001:05", which is the text readsADayAfterWhereItsDesksStoodBefore expects back.
    r.raw = QStringLiteral("ST%1").arg(count, 3, 10, QLatin1Char('0')) + QStringLiteral("01:05");
    return r;
}

// Reads the day back through the store, collecting each record's raw text in delivery order, and
// reports whether every callback ran off the calling thread.
QStringList readBack(RecordStore &store, bool *onStoreThread)
{
    QStringList raw;
    // Starts true and is ANDed per record, so one callback on the caller's thread makes it false;
    // a read that delivers nothing leaves it true.
    QThread *caller = QThread::currentThread();
    *onStoreThread = true;
    // The callback captures locals by reference, so the future must finish before this function
    // returns.
    QFuture<void> read =
        store.readDay(QStringLiteral("2026-12-13"), QStringLiteral("Utrecht"), [&](const StoredRecord &r) {
            raw.append(r.raw);
            *onStoreThread = *onStoreThread && QThread::currentThread() != caller;
        });
    // Blocks the caller; the callbacks run on the store's thread in the meantime, which is what
    // the thread check relies on.
    read.waitForFinished();
    return raw;
}

/// A records database of the test's own: an SQLite file in a temporary
/// folder, or a database on a private PostgreSQL; open() says what failed.
struct OwnDatabase
{
    // Holds the SQLite file while the SQLite case runs; the folder and its file go when the struct
    // is destroyed.
    QTemporaryDir dir;
    // Started only for the PostgreSQL case; for SQLite it is never started.
    central_test::PrivatePostgres server;
    // Created only once the address parses, so it stays null after a parse failure.
    std::unique_ptr<RecordDatabase> db;
    // Filled by whichever step failed: the server start, the address parse, or the database open.
    QString error;

    // Picks the address from the flag: the private server's URL for PostgreSQL, the SQLite file's
    // path otherwise. Both go through the same parse and open path as the store, and the method
    // returns false with error set at the first failing step.
    bool open(bool postgres)
    {
        if (postgres && !server.start(QStringLiteral("records"))) {
            error = server.error();
            return false;
        }
        RecordDatabase::Address address;
        if (!RecordDatabase::parse(postgres ? server.url(QStringLiteral("records"))
                                            : dir.filePath(QStringLiteral("records.sqlite")),
                                   &address, &error))
            return false;
        db = std::make_unique<RecordDatabase>(address);
        // The error string is read from the database itself, because parse reports its own
        // failures through the error pointer.
        if (db->open())
            return true;
        error = db->errorString();
        return false;
    }
};

// Gives each data-driven test two rows, so the same body runs once against SQLite and once against
// PostgreSQL.
void bothDatabases()
{
    QTest::addColumn<bool>("postgres");
    QTest::newRow("SQLite") << false;
    QTest::newRow("PostgreSQL") << true;
}
} // namespace

class RecordStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs the spool through a database that cannot be opened, a restart of the store, and finally
    // the database becoming reachable. It checks that nothing is lost and that the records come
    // back in the order they were sent.
    void keepsEveryRecordUntilTheDatabaseComes()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The database's folder is a file for now: it cannot be opened.
        const QString blocker = dir.filePath(QStringLiteral("db"));
        // An empty file where the folder should be, so any path below it cannot be created until
        // the file is removed.
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString database = blocker + QStringLiteral("/central.sqlite");
        const QString state = dir.filePath(QStringLiteral("state"));
        // 300 summaries take more than the 8 KiB bound, so the spool reaches full without the
        // database ever draining it.
        constexpr int Records = 300;
        // A spool bound below what the records take: full, it says so and drops nothing.
        constexpr qint64 Limit = 8 * 1024;
        Clock clock;
        QStringList sent;
        {
            // The inner block ends this store's life before the second one opens the same state
            // folder. refusesASpoolAnotherCentralHolds shows that a second store is refused while
            // another one still holds the spool.
            RecordStore store(clock);
            QSignalSpy full(&store, &RecordStore::spoolFull);
            QVERIFY2(store.open(database, state, Limit), qPrintable(store.errorString()));
            for (int n = 1; n <= Records; ++n) {
                store.add(summary(n));
                sent.append(summary(n).raw);
            }
            // All 300 are still counted as queued even past the bound: a full spool signals but
            // keeps what it was given.
            QCOMPARE(store.status().queued, Records);
            QVERIFY(store.status().behind);
            QVERIFY(store.status().behindSinceMs > 0);
            // The full signal may come from the store's thread, so the wait lets it arrive.
            QTRY_VERIFY_WITH_TIMEOUT(!full.isEmpty(), Patience);
            // The first argument of spoolFull is true when the spool turns full.
            QCOMPARE(full.first().first().toBool(), true);
            // Reads say why they cannot be answered.
            bool threw = false;
            // While the database is away, the read's failure surfaces as a StoreReadError thrown
            // from waitForFinished, and its message names the reason.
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
        // 300 records kept across the restart plus the one just added makes 301: the spool was
        // read back from the state folder.
        QCOMPARE(store.status().queued, Records + 1);
        // Removing the file lets the database's folder, and so the database, be created on the
        // next attempt.
        QVERIFY(QFile::remove(blocker));
        // Drained means the store is no longer behind and nothing is queued, at which point a
        // commit time has been recorded.
        QTRY_VERIFY_WITH_TIMEOUT(!store.status().behind && store.status().queued == 0, Patience);
        QVERIFY(store.status().lastCommitMs > 0);
        // Once drained, the last spoolFull carries false, ending the full state signalled before.
        QTRY_VERIFY_WITH_TIMEOUT(!full.isEmpty() && !full.last().first().toBool(), Patience);
        bool onStoreThread = false;
        // An exact list comparison: all 301 raw texts, in send order, with none lost or repeated
        // across the restart.
        QCOMPARE(readBack(store, &onStoreThread), sent);
        QVERIFY(onStoreThread);
    }

    // Open succeeds when the address is well formed but nobody answers, with records queuing
    // behind. Open fails with a message when the address itself cannot be used.
    void takesADatabaseThatIsAwayAtTheStartAsNoFailure_data()
    {
        QTest::addColumn<QString>("database");
        QTest::addColumn<bool>("opens");
        // Port 1 on the loopback address: a valid address where no server is expected to listen.
        QTest::newRow("postgresql nobody listens")
            << QStringLiteral("postgresql://orlavid@127.0.0.1:1/orlavid") << true;
        QTest::newRow("two hosts, libpq's parameters")
            << QStringLiteral(
                   "postgresql://orlavid@127.0.0.1:1,127.0.0.1:2/orlavid?target_session_attrs=read-write"
                   "&sslmode=verify-full&connect_timeout=1")
            << true;
        QTest::newRow("keyword=value") << QStringLiteral("host=127.0.0.1 port=1 dbname=orlavid") << true;
        // The bracket around the IPv6 host is never closed, so the URI cannot be parsed.
        QTest::newRow("a URI libpq cannot read")
            << QStringLiteral("postgresql://orlavid@[::1/orlavid") << false;
        QTest::newRow("a keyword libpq does not know") << QStringLiteral("host=127.0.0.1 hots=db2") << false;
        // A ';' inside a quoted value must be refused, since it would split the connection string.
        QTest::newRow("a ';' the driver would split")
            << QStringLiteral("host=127.0.0.1 application_name='a;b'") << false;
    }

    /// On PostgreSQL stored records stay in the spool a while (for a standby
    /// that takes over without the last batches), but never so long that the
    /// spool fills with them and the desks are no longer read.
    void recordsKeptAfterTheirCommitNeverFillTheSpool()
    {
        // Needs a private PostgreSQL server, since the keeping of committed records is only
        // described for PostgreSQL.
        central_test::PrivatePostgres server;
        QVERIFY2(server.start(QStringLiteral("kept")), qPrintable(server.error()));
        QTemporaryDir dir;
        Clock clock;
        RecordStore store(clock);
        QSignalSpy full(&store, &RecordStore::spoolFull);
        // 64 KiB room; eight rounds of 200 summaries come to 1600 records in all, far more than
        // the room holds at once.
        constexpr qint64 Limit = 64 * 1024;
        QVERIFY2(store.open(server.url(QStringLiteral("kept")), dir.path(), Limit),
                 qPrintable(store.errorString()));
        // Rounds of a third of the room each, every one stored before the next.
        for (int round = 0, n = 0; round < 8; ++round) {
            for (int i = 0; i < 200; ++i)
                store.add(summary(++n));
            // Each round waits until everything is stored, so only records kept after their commit
            // can fill the spool.
            QTRY_COMPARE_WITH_TIMEOUT(store.status().queued, 0, Patience);
        }
        // Passes if spoolFull never fired, or if it ended on false; a spool left full fails.
        QTRY_VERIFY_WITH_TIMEOUT(full.isEmpty() || !full.last().first().toBool(), Patience);
    }

    void takesADatabaseThatIsAwayAtTheStartAsNoFailure()
    {
        QFETCH(QString, database);
        QFETCH(bool, opens);
        QTemporaryDir dir;
        Clock clock;
        RecordStore store(clock);
        // The bound is 1 << 20 bytes, 1 MiB, far above one record, so the bound plays no part in
        // whether open succeeds.
        QCOMPARE(store.open(database, dir.path(), qint64(1) << 20), opens);
        // An error string appears exactly when open fails; an unreachable but well-formed database
        // counts as no failure.
        QCOMPARE(store.errorString().isEmpty(), opens);
        if (opens) {
            store.add(summary(1));
            // After a successful open to a database that is away, the first record leaves the
            // store behind rather than failing.
            QVERIFY(store.status().behind);
        }
    }

    void readsADayBackAsTheBoardFoldedIt_data() { bothDatabases(); }

    // Folds the steps into a board in memory, stores the same records, reads the day back into a
    // second board, and requires both boards to render the same JSON.
    void readsADayBackAsTheBoardFoldedIt()
    {
        QFETCH(bool, postgres);
        // Runs that start again, an undo, digits beyond any count, open and
        // resumed calls, a held line and a session, two sites, a record of
        // another day, hours apart: stored and read back, they fold the same.
        const qint64 nine = QDateTime(QDate(2026, 12, 13), QTime(9, 10)).toMSecsSinceEpoch();
        const qint64 hour = 3600 * 1000;
        struct Step
        {
            const char *site;
            const char *desk;
            StoredRecord::Kind kind;
            int line;
            // -1 is used wherever a step carries no figure.
            qint64 count;
            qint64 average;
            qint64 at;
        };
        using K = StoredRecord::Kind;
        const QList<Step> steps{
            {"", "10.0.0.1", K::LineStarted, 1, -1, -1, nine},
            {"", "10.0.0.1", K::Summary, 0, 1, 60, nine + 1},
            {"", "10.0.0.1", K::CallEnded, 1, -1, -1, nine + 2},
            {"", "10.0.0.1", K::Summary, 0, 2, 70, nine + hour},
            {"", "10.0.0.1", K::Summary, 0, 2, 80, nine + hour + 1},  // undo and a new call
            {"", "10.0.0.1", K::Summary, 0, -1, -1, nine + hour + 2}, // digits beyond any count
            {"", "10.0.0.1", K::Summary, 0, 1, 20, nine + 2 * hour},  // started again
            {"", "10.0.0.1", K::Summary, 0, 3, 30, nine + 3 * hour},
            {"", "10.0.0.2", K::LineStarted, 2, -1, -1, nine},
            {"Gent", "10.0.0.1", K::LineStarted, 3, -1, -1, nine},
            {"Gent", "10.0.0.1", K::LineStarted, 3, -1, -1, nine + 5}, // a resume keeps the first start
            {"Gent", "10.0.0.1", K::LineStarted, 4, -1, -1, nine},
            {"Gent", "10.0.0.1", K::CallEnded, 4, -1, -1, nine + 9},
            {"Gent", "10.0.0.1", K::Summary, 0, 5, 100, nine + 10},
            {"Gent", "10.0.0.1", K::Hold, 3, -1, -1, nine + 11},
            {"", "10.0.0.3", K::Session, 0, -1, -1, nine + 12},
            {"", "10.0.0.3", K::LineState, 2, -1, -1, nine + 13},
        };
        QList<StoredRecord> records;
        Board folded(QStringLiteral("2026-12-13"));
        for (const Step &step : steps) {
            StoredRecord r;
            // Sequence numbers run from 1 without gaps, which lets lastId be checked against the
            // record count.
            r.seq = records.size() + 1;
            r.site = QString::fromLatin1(step.site);
            r.desk = QString::fromLatin1(step.desk);
            r.kind = step.kind;
            r.line = step.line;
            r.count = step.count;
            r.averageSeconds = step.average;
            // Only summaries get initials, numbered by position: the second step gets "I1".
            r.initials = step.kind == K::Summary ? QStringLiteral("I%1").arg(records.size()) : QString();
            r.arrivedMs = step.at;
            r.day = Clock::day(step.at);
            // Session and LineState records get their own raw text; every other kind just gets
            // "raw".
            r.raw = step.kind == K::Session     ? QStringLiteral("\\x1bs 00000000000000ab 4142\\x0a")
                    : step.kind == K::LineState ? QStringLiteral("\\x1bt 1 h 42\\x0a")
                                                : QStringLiteral("raw");
            records.append(r);
            // The expected board is folded straight from the records, without any database, and is
            // the reference for the comparison.
            folded.apply(r, Clock::hour(r.arrivedMs));
        }
        // A copy of the first record re-dated to the day before, with seq 18 after the 17 steps.
        // It is stored but never folded, so reading the day must leave it out.
        StoredRecord yesterday = records.first();
        yesterday.day = QStringLiteral("2026-12-12");
        yesterday.seq = records.size() + 1;
        records.append(yesterday);
        // The same marking and dropping is done on both boards, so differences can only come from
        // storing and reading.
        for (const DeskState &d : folded.desks()) {
            if (!d.site.isEmpty())
                folded.markConnectionUnknown(d.site, d.address);
        }
        folded.dropOpenCallsOfUnheardDesks();

        OwnDatabase own;
        QVERIFY2(own.open(postgres), qPrintable(own.error));
        RecordDatabase &db = *own.db;
        QVERIFY2(db.store(records, QStringLiteral("spool"), QString()), qPrintable(db.errorString()));
        Board readBack(QStringLiteral("2026-12-13"));
        // An empty site reads every site: the Gent desks have to come back for the boards to
        // match.
        QVERIFY2(
            db.readDay(QStringLiteral("2026-12-13"), QString(),
                       [&readBack](const StoredRecord &r) { readBack.apply(r, Clock::hour(r.arrivedMs)); }),
            qPrintable(db.errorString()));
        for (const DeskState &d : readBack.desks()) {
            if (!d.site.isEmpty())
                readBack.markConnectionUnknown(d.site, d.address);
        }
        readBack.dropOpenCallsOfUnheardDesks();
        qint64 lastId = 0;
        QVERIFY2(db.lastId(&lastId), qPrintable(db.errorString()));
        // 17 steps plus the re-dated copy give 18 rows; the last id being 18 shows each record was
        // stored once.
        QCOMPARE(lastId, records.size());
        QCOMPARE(readBack.desks().size(), folded.desks().size());
        const Board::Filter all{QString(), true};
        QCOMPARE(BoardJson::snapshot(readBack, all, 0), BoardJson::snapshot(folded, all, 0));
        QCOMPARE(BoardJson::hours(readBack, all), BoardJson::hours(folded, all));
        // The held line of the other site, read back as held.
        QCOMPARE(BoardJson::snapshot(readBack, all, 0)
                     .value(QStringLiteral("centre"))
                     .toObject()
                     .value(QStringLiteral("held")),
                 1);
    }

    void findsWhereEachDesksCountStoodBeforeTheDay_data() { bothDatabases(); }

    // Desks last heard weeks ago, the same address at two sites, a summary
    // without figures, a run begun after the last summary, the day's own
    // records and a row stored after the board's read: each desk's count
    // before the day comes from its own rows before the day.
    void findsWhereEachDesksCountStoodBeforeTheDay()
    {
        QFETCH(bool, postgres);
        using K = StoredRecord::Kind;
        struct Row
        {
            const char *raw;
            const char *site;
            const char *desk;
            const char *day;
            K kind;
            qint64 count;
        };
        const QList<Row> rows{
            {"A old session", "", "10.0.0.1", "2026-11-02", K::Session, -1},
            {"A old summary", "", "10.0.0.1", "2026-11-02", K::Summary, 5},
            {"A old start", "", "10.0.0.1", "2026-11-02", K::LineStarted, -1},
            {"C session", "Gent", "10.0.0.1", "2026-12-10", K::Session, -1},
            {"A run since", "", "10.0.0.1", "2026-11-03", K::Session, -1},
            {"C summary", "Gent", "10.0.0.1", "2026-12-11", K::Summary, 3},
            {"B summary", "", "10.0.0.2", "2026-12-12", K::Summary, 7},
            {"B doubtful", "", "10.0.0.2", "2026-12-12", K::Summary, -1},
            {"A today start", "", "10.0.0.1", "2026-12-13", K::LineStarted, -1},
            {"A today summary", "", "10.0.0.1", "2026-12-13", K::Summary, 6},
            {"A today session", "", "10.0.0.1", "2026-12-13", K::Session, -1},
            {"B today summary", "", "10.0.0.2", "2026-12-13", K::Summary, 8},
            {"D today session", "", "10.0.0.4", "2026-12-13", K::Session, -1},
            {"D after the read", "", "10.0.0.4", "2026-12-12", K::Summary, 1},
        };
        QList<StoredRecord> records;
        for (const Row &row : rows) {
            StoredRecord r;
            r.seq = records.size() + 1;
            // Arrival follows seq, so the rows' order in the table is also their arrival order.
            r.arrivedMs = 1797120000000 + r.seq;
            r.day = QString::fromLatin1(row.day);
            r.site = QString::fromLatin1(row.site);
            r.desk = QString::fromLatin1(row.desk);
            r.kind = row.kind;
            r.count = row.count;
            // A summary without a count also carries no average; every other row gets 60.
            r.averageSeconds = row.count < 0 ? -1 : 60;
            r.raw = QString::fromLatin1(row.raw);
            records.append(r);
        }

        OwnDatabase own;
        QVERIFY2(own.open(postgres), qPrintable(own.error));
        RecordDatabase &db = *own.db;
        QVERIFY2(db.store(records, QStringLiteral("spool"), QString()), qPrintable(db.errorString()));
        QList<StoredRecord> before;
        // The id bound is records.size() - 1, which is 13, so row 14, "D after the read", is
        // stored but lies past the read and is not counted. Rows of the day itself, the
        // LineStarted row and the summary without a count are left out too, and the rest come back
        // in seq order.
        QVERIFY2(db.countsBefore(QStringLiteral("2026-12-13"), records.size() - 1, &before),
                 qPrintable(db.errorString()));
        QStringList found;
        for (const StoredRecord &r : before)
            found.append(r.raw);
        QCOMPARE(found, (QStringList{QStringLiteral("A old session"), QStringLiteral("A old summary"),
                                     QStringLiteral("C session"), QStringLiteral("A run since"),
                                     QStringLiteral("C summary"), QStringLiteral("B summary")}));
        // Index 1 is the old summary of the first desk, with its count of 5 intact.
        QCOMPARE(before.at(1).count, 5);
        // Index 4 is the Gent summary: the same address at another site is kept apart by its site.
        QCOMPARE(before.at(4).site, QStringLiteral("Gent"));
    }

    void readsADayAfterWhereItsDesksStoodBefore()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Clock clock;
        RecordStore store(clock);
        QVERIFY2(store.open(dir.filePath(QStringLiteral("central.sqlite")), dir.path(), qint64(1) << 20),
                 qPrintable(store.errorString()));
        // The same desk's run at two sites yesterday, then its summary of today.
        StoredRecord yesterday = summary(20), otherSite = summary(30), today = summary(22);
        // Two records the day before, one of them moved to Gent, so a read for Utrecht must skip
        // it.
        yesterday.day = otherSite.day = QStringLiteral("2026-12-12");
        otherSite.site = QStringLiteral("Gent");
        for (const StoredRecord &r : {yesterday, otherSite, today})
            store.add(r);
        // Reads go to the database, so all three must be stored before the read starts.
        QTRY_COMPARE_WITH_TIMEOUT(store.status().queued, 0, Patience);

        QStringList read;
        const auto named = [&read](const QString &what, const StoredRecord &r) {
            read.append(what + QLatin1Char(' ') + r.site + QLatin1Char(' ') + r.raw);
        };
        store
            .readDay(
                QStringLiteral("2026-12-13"), QStringLiteral("Utrecht"),
                [&](const StoredRecord &r) { named(QStringLiteral("day"), r); },
                [&](const QList<StoredRecord> &before) {
                    for (const StoredRecord &r : before)
                        named(QStringLiteral("before"), r);
                })
            .waitForFinished();
        // Only the Utrecht row from the day before appears, and it comes ahead of the day's own
        // record.
        QCOMPARE(read, (QStringList{QStringLiteral("before Utrecht ST02001:05"),
                                    QStringLiteral("day Utrecht ST02201:05")}));
    }

    void refusesASpoolAnotherCentralHolds()
    {
        QTemporaryDir dir;
        const QString database = dir.filePath(QStringLiteral("central.sqlite"));
        Clock clock;
        RecordStore first(clock), second(clock);
        // While the first store is open it holds the spool in this folder, so the second open on
        // the same folder fails with a message saying so.
        QVERIFY(first.open(database, dir.path(), qint64(1) << 20));
        QVERIFY(!second.open(database, dir.path(), qint64(1) << 20));
        QVERIFY2(second.errorString().contains(QStringLiteral("in use by another")),
                 qPrintable(second.errorString()));
    }
};

QTEST_GUILESS_MAIN(RecordStoreTest)
#include "record_store_test.moc"
