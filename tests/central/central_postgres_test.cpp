// SPDX-License-Identifier: MIT
#include "central_fixture.h"
#include "private_postgres.h"
#include "store/record_store.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace central_test;

namespace {
// Four records of ten bytes each in one stream. storesEveryRecordInPostgreSql splits it at every
// inner position to check that a record cut across two writes is still stored whole: Stream.size()
// is 40, so 39 cuts.
const QByteArray Stream("li01000:00AB00101:05li00000:00li01300:00");
// The rows storedRows must give back for each desk that sent Stream, one per record in the order
// sent. Three of the four are not summaries, which the nulls query counts.
const QStringList StreamRows{
    QStringLiteral("start|1||||li01000:00"),
    QStringLiteral("summary||AB|1|65|AB00101:05"),
    QStringLiteral("end|1|AB|||li00000:00"),
    QStringLiteral("start|4|AB|||li01300:00"),
};

// Returns -1 when the query fails or yields no row, so a lost connection never matches an expected
// count in QTRY_COMPARE and the wait simply goes on.
qint64 count(QSqlDatabase db)
{
    // The query runs on the handle passed in, so callers must have opened it first.
    QSqlQuery query(db);
    return query.exec(QStringLiteral("SELECT COUNT(*) FROM records")) && query.next()
               ? query.value(0).toLongLong()
               : -1;
}

// Takes centre.calls from the board's JSON. toInteger(-1) gives -1 when the body is not JSON or
// lacks the field. The default ?site=all counts the records of every site, not just this central's
// own.
qint64 callsOn(quint16 httpPort, const QString &query = QStringLiteral("?site=all"))
{
    return QJsonDocument::fromJson(httpGet(httpPort, QStringLiteral("/api/desks") + query).body)
        .object()
        .value(QStringLiteral("centre"))
        .toObject()
        .value(QStringLiteral("calls"))
        .toInteger(-1);
}

// An empty object when the body is not JSON, so every value read from it is then undefined and its
// toString() is empty.
QJsonObject healthOf(quint16 httpPort)
{
    return QJsonDocument::fromJson(httpGet(httpPort, QStringLiteral("/api/health")).body).object();
}

/// Runs the openssl command line in @p folder; false with its output in @p error.
bool openssl(const QString &folder, const QStringList &arguments, QString *error)
{
    // The helper waits for the process to finish, so no event loop is needed.
    QProcess process;
    process.setWorkingDirectory(folder);
    // Merged channels let readAll collect stderr too, where openssl reports its failures.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // A timeout, a crash and a nonzero exit all count as failure, and the error then carries the
    // arguments and whatever output was read.
    if (process.waitForFinished(Patience) && process.exitStatus() == QProcess::NormalExit &&
        process.exitCode() == 0)
        return true;
    *error = QStringLiteral("openssl %1: %2")
                 .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(process.readAll()));
    // On failure, *error is set; the caller stops at the first false and passes the message to
    // QVERIFY2.
    return false;
}

/// A certificate authority of the test's own, and a server certificate it
/// signed for each of @p names ("IP:127.0.0.1", "DNS:db.example"): NAME.crt and NAME.key in @p folder.
bool makeCertificates(const QString &folder, const QMap<QString, QString> &names, QString *error)
{
    // Every req call makes a fresh P-256 EC key. -nodes leaves the private key file unencrypted.
    const QStringList key{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                          QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // The self-signed CA, valid two days, written as ca.key and ca.crt in @p folder; each server
    // certificate below is signed with it.
    if (!openssl(folder,
                 QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + key +
                     QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                                 QStringLiteral("ca.crt"), QStringLiteral("-days"), QStringLiteral("2"),
                                 QStringLiteral("-subj"), QStringLiteral("/CN=Orlavid test CA")},
                 error))
        return false;
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        // The extension file holds one subjectAltName line and is handed to x509 -extfile, so the
        // signed certificate carries the name the client checks.
        QFile extensions(QDir(folder).filePath(it.key() + QStringLiteral(".ext")));
        if (!extensions.open(QIODevice::WriteOnly) ||
            extensions.write("subjectAltName=" + it.value().toUtf8() + '\n') < 0) {
            *error = extensions.errorString();
            // A file that cannot be opened or written stops the whole run with its errorString.
            return false;
        }
        extensions.close();
        // The CN is everything after the first colon: "DNS:db.elsewhere.example" gives
        // "/CN=db.elsewhere.example". The CSR is then signed by the CA; -CAcreateserial makes
        // ca.srl on first use.
        if (!openssl(folder,
                     QStringList{QStringLiteral("req")} + key +
                         QStringList{QStringLiteral("-keyout"), it.key() + QStringLiteral(".key"),
                                     QStringLiteral("-out"), it.key() + QStringLiteral(".csr"),
                                     QStringLiteral("-subj"),
                                     QStringLiteral("/CN=") + it.value().section(QLatin1Char(':'), 1)},
                     error) ||
            !openssl(folder,
                     {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                      it.key() + QStringLiteral(".csr"), QStringLiteral("-CA"), QStringLiteral("ca.crt"),
                      QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                      QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-out"),
                      it.key() + QStringLiteral(".crt"), QStringLiteral("-extfile"), extensions.fileName()},
                     error))
            return false;
    }
    return true;
}

// Gives "site desk" strings sorted, so comparisons do not depend on the board's order. With no
// query, the board lists only its own site's desks, as sitesShareOneDatabase checks.
QStringList desksOn(quint16 httpPort, const QString &query = QString())
{
    const QJsonObject board =
        QJsonDocument::fromJson(httpGet(httpPort, QStringLiteral("/api/desks") + query).body).object();
    QStringList desks;
    for (const QJsonValue &desk : board.value(QStringLiteral("desks")).toArray())
        desks << desk.toObject().value(QStringLiteral("site")).toString() + QLatin1Char(' ') +
                     desk.toObject().value(QStringLiteral("desk")).toString();
    // Sorting also makes the result equal for any two boards with the same desks, as both sites'
    // ?site=all boards are compared to one list.
    desks.sort();
    return desks;
}
} // namespace

// Runs orlavid-central processes against one PostgreSQL server that lives for the whole case.
// Slots that count rows empty the records table first, since every slot shares the orlavid
// database.
class CentralPostgresTest : public QObject
{
    Q_OBJECT

private:
    // Started in initTestCase with the orlavid database and stopped in cleanupTestCase; its port
    // and url() are what each central is given.
    PrivatePostgres m_postgres;
    // XDG_CONFIG_HOME points here, so centrals look for configuration under this temporary folder.
    QTemporaryDir m_config;
    // Holds one subfolder per central from state(); a central's spool lives there.
    QTemporaryDir m_state;

    /// A state folder of its own for each central (where its spool lives), made on first use.
    QString state(const QString &name)
    {
        // mkpath does nothing for an existing folder, so calling state() again with the same name
        // gives the same folder back, which is how a restarted central finds its spool.
        const QString path = m_state.filePath(name);
        QDir().mkpath(path);
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Set before any central starts, so every child process inherits it.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        // One server for all slots; a failure here fails the whole case.
        QVERIFY2(m_postgres.start(QStringLiteral("orlavid")), qPrintable(m_postgres.error()));
    }

    // Stops the shared server once every slot has run.
    void cleanupTestCase() { m_postgres.stop(); }

    void storesEveryRecordInPostgreSql()
    {
        CentralProcess central({QStringLiteral("--database"), m_postgres.url(QStringLiteral("orlavid")),
                                QStringLiteral("--site"), QStringLiteral("Utrecht")},
                               {}, state(QStringLiteral("stores")));
        QVERIFY2(central.waitUntilListening(), qPrintable(central.errors()));
        // Waits for the log line naming the server, which shows the central reached PostgreSQL
        // before any desk writes.
        QTRY_VERIFY_WITH_TIMEOUT(central.errors().contains(QStringLiteral("PostgreSQL database 127.0.0.1:")),
                                 Patience);
        for (int cut = 1; cut < Stream.size(); ++cut) {
            auto desk = connectDesk(central.deskPort, QStringLiteral("127.0.10.%1").arg(cut));
            QVERIFY(desk);
            QVERIFY(sendAndAwaitEcho(*desk, Stream.first(cut)));
            // The echo of the first part must come before the rest is sent, so the central really
            // sees two separate writes.
            QVERIFY(sendAndAwaitEcho(*desk, Stream.sliced(cut)));
        }
        QSqlDatabase db = m_postgres.connect(QStringLiteral("orlavid"));
        QVERIFY(db.isOpen());
        // 4 rows for each of 39 desks is 156 rows.
        QTRY_COMPARE_WITH_TIMEOUT(count(db), qint64(StreamRows.size() * (Stream.size() - 1)), Patience);
        for (int cut = 1; cut < Stream.size(); ++cut)
            QCOMPARE(storedRows(db, QStringLiteral("127.0.10.%1").arg(cut)), StreamRows);
        // Every non-summary record is stored with calls and average_s both null: 3 per desk gives
        // 3 × 39 = 117.
        QSqlQuery nulls(db);
        QVERIFY(nulls.exec(
                    QStringLiteral("SELECT COUNT(*) FROM records WHERE kind <> 'summary' AND calls IS NULL "
                                   "AND average_s IS NULL")) &&
                nulls.next());
        QCOMPARE(nulls.value(0).toLongLong(), qint64(3 * (Stream.size() - 1)));
        QSqlQuery version(db);
        QVERIFY(version.exec(QStringLiteral("SELECT version FROM schema_version")) && version.next());
        // The schema_version table must hold 3.
        QCOMPARE(version.value(0).toInt(), 3);
        QSqlQuery site(db);
        QVERIFY(site.exec(QStringLiteral("SELECT DISTINCT site FROM records")) && site.next());
        QCOMPARE(site.value(0).toString(), QStringLiteral("Utrecht"));
        // stop() gives the exit code; 0 means the central shut down in order.
        QCOMPARE(central.stop(), 0);
    }

    void sitesShareOneDatabase()
    {
        const QString url = m_postgres.url(QStringLiteral("orlavid"));
        QSqlDatabase db = m_postgres.connect(QStringLiteral("orlavid"));
        // Emptied first, so the counts below hold only what this slot sends.
        QSqlQuery(db).exec(QStringLiteral("DELETE FROM records"));
        CentralProcess utrecht(
            {QStringLiteral("--database"), url, QStringLiteral("--site"), QStringLiteral("Utrecht")}, {},
            state(QStringLiteral("utrecht")));
        CentralProcess gent(
            {QStringLiteral("--database"), url, QStringLiteral("--site"), QStringLiteral("Gent")}, {},
            state(QStringLiteral("gent")));
        QVERIFY2(utrecht.waitUntilListening(), qPrintable(utrecht.errors()));
        QVERIFY2(gent.waitUntilListening(), qPrintable(gent.errors()));
        // Each desk connects from its own loopback address, which the board uses to name it.
        auto a = connectDesk(utrecht.deskPort, QStringLiteral("127.0.11.1"));
        auto b = connectDesk(gent.deskPort, QStringLiteral("127.0.11.2"));
        QVERIFY(a && b);
        QVERIFY(sendAndAwaitEcho(*a, "UT00101:05"));
        QVERIFY(sendAndAwaitEcho(*b, "GE00202:00li01000:00"));

        // Without a query, Utrecht's board shows only its own desk, though Gent's records are in
        // the same database.
        QTRY_COMPARE_WITH_TIMEOUT(desksOn(utrecht.httpPort),
                                  QStringList{QStringLiteral("Utrecht 127.0.11.1")}, Patience);
        const QStringList both{QStringLiteral("Gent 127.0.11.2"), QStringLiteral("Utrecht 127.0.11.1")};
        // Another site's records reach this board through the database's
        // notification of each committed batch: a site that read the database
        // only at its start would never show them.
        QTRY_COMPARE_WITH_TIMEOUT(desksOn(utrecht.httpPort, QStringLiteral("?site=all")), both, Patience);
        QTRY_COMPARE_WITH_TIMEOUT(desksOn(gent.httpPort, QStringLiteral("?site=all")), both, Patience);
        QCOMPARE(desksOn(gent.httpPort), QStringList{QStringLiteral("Gent 127.0.11.2")});
        // callsOn defaults to ?site=all, so the 3 calls count the records of both sites.
        QCOMPARE(callsOn(utrecht.httpPort), 3);
        const QByteArray csv = httpGet(utrecht.httpPort, QStringLiteral("/api/records.csv?site=all")).body;
        // trimmed drops the last newline, so 3 newlines mean four lines in the CSV for both sites.
        QCOMPARE(csv.trimmed().count('\n'), 3);
        QVERIFY(csv.contains("\"Gent\"") && csv.contains("\"Utrecht\""));

        // Every central's connection cut: each finds out, connects again and
        // reads from the last record it had, so nothing of the other site is missed.
        QSqlQuery cut(db);
        // Ends every server connection whose application_name is orlavid-central, so both centrals
        // lose theirs at once.
        QVERIFY(cut.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                                        "application_name = 'orlavid-central'")));
        // The record is sent after the cut, so Utrecht must connect again to store it.
        QVERIFY(sendAndAwaitEcho(*a, "UT00202:05"));
        // Gent counts it only after it has connected again and read on from its last record.
        QTRY_COMPARE_WITH_TIMEOUT(callsOn(gent.httpPort), 4, Patience);
        QCOMPARE(callsOn(utrecht.httpPort), 4);
    }

    void killedAndStartedAgainKeepsItsRecords()
    {
        const QString url = m_postgres.url(QStringLiteral("orlavid"));
        QSqlDatabase db = m_postgres.connect(QStringLiteral("orlavid"));
        QSqlQuery(db).exec(QStringLiteral("DELETE FROM records"));
        // Stays 0 unless the first block reaches its count.
        qint64 committed = 0;
        {
            CentralProcess central({QStringLiteral("--database"), url}, {}, state(QStringLiteral("killed")));
            QVERIFY2(central.waitUntilListening(), qPrintable(central.errors()));
            auto desk = connectDesk(central.deskPort, QStringLiteral("127.0.12.1"));
            QVERIFY(desk);
            QByteArray calls;
            // Twenty groups of three records, numbered 001 to 020 by rightJustified, which the
            // database holds as 60 rows and the board shows as 20 calls.
            for (int n = 1; n <= 20; ++n)
                calls += "li01000:00PG" + QByteArray::number(n).rightJustified(3, '0') + "01:00li00000:00";
            QVERIFY(sendAndAwaitEcho(*desk, calls));
            QTRY_COMPARE_WITH_TIMEOUT(count(db), 60, Patience);
            committed = 60;
            // One more record, written without waiting for its echo, so when the kill comes it may
            // be in the spool, in the database or in neither; hence 60 or 61 below.
            desk->write("li01000:00");
            desk->flush();
            // Killed without an orderly stop, so the central cannot drain its spool or say goodbye
            // to the server.
            central.killHard();
        }
        const qint64 after = count(db);
        QVERIFY(after == committed || after == committed + 1);
        // Same state folder as the killed central, so the new one finds that spool.
        CentralProcess again({QStringLiteral("--database"), url}, {}, state(QStringLiteral("killed")));
        // Waits for the read-back from the database, so the board below shows the stored records
        // rather than an empty start.
        QVERIFY2(again.waitUntilListening() && again.waitUntilReadBack(), qPrintable(again.errors()));
        const QJsonObject board =
            QJsonDocument::fromJson(httpGet(again.httpPort, QStringLiteral("/api/desks")).body).object();
        // The 20 calls come back from the database alone, since this process received no desk
        // data.
        QCOMPARE(board.value(QStringLiteral("centre")).toObject().value(QStringLiteral("calls")).toInt(), 20);
        // A record that reached the spool but not the database is stored now; none twice.
        QVERIFY2(again.waitUntilSpoolDrained(), qPrintable(again.errors()));
        // The count never drops below what survived the kill and never goes above 61, so a record
        // in both the spool and the database is not stored twice.
        QVERIFY2(count(db) >= after && count(db) <= committed + 1, qPrintable(QString::number(count(db))));
    }

    void servesDesksWhileItsDatabaseCannotBeReached()
    {
        // Port 0 lets the system choose a free port. After close() nothing listens there, so the
        // central's database address points at no server.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 nothing = probe.serverPort();
        probe.close();
        CentralProcess central({QStringLiteral("--database"),
                                QStringLiteral("postgresql://postgres@127.0.0.1:%1/orlavid").arg(nothing)},
                               {}, state(QStringLiteral("unreachable")));
        QVERIFY2(central.waitUntilListening(), qPrintable(central.errors()));
        auto desk = connectDesk(central.deskPort, QStringLiteral("127.0.13.1"));
        QVERIFY(desk);
        // The echo comes although no database can be reached: desks do not wait on the store.
        QVERIFY(sendAndAwaitEcho(*desk, "li01000:00UN00101:05"));
        QTRY_VERIFY_WITH_TIMEOUT(
            central.errors().contains(QStringLiteral("PostgreSQL database cannot be reached")), Patience);
        const QJsonObject board =
            QJsonDocument::fromJson(httpGet(central.httpPort, QStringLiteral("/api/desks")).body).object();
        // The board counts this call from what the central received itself.
        QCOMPARE(board.value(QStringLiteral("centre")).toObject().value(QStringLiteral("calls")).toInt(), 1);
        QCOMPARE(central.stop(), 0);
        // The two records sent cannot be stored, so they stay in the spool when the central stops.
        QVERIFY2(central.errors().contains(QStringLiteral("2 records wait in the spool for the next start")),
                 qPrintable(central.errors()));
    }
    void showsTheAddressWithoutItsPassword()
    {
        // The server trusts the test's connections: the password is never asked for.
        const QString secret = QStringLiteral("Geheim-7f3a");
        // The URI carries a password; sslmode=disable avoids TLS, which this server does not have
        // on here.
        CentralProcess central(
            {QStringLiteral("--database"),
             QStringLiteral("postgresql://postgres:%1@127.0.0.1:%2/orlavid?sslmode=disable")
                 .arg(secret)
                 .arg(m_postgres.port)},
            {}, state(QStringLiteral("secret")));
        QVERIFY2(central.waitUntilListening() && central.waitUntilReadBack(), qPrintable(central.errors()));
        const QJsonObject health = healthOf(central.httpPort);
        // The server field names only host and port.
        QCOMPARE(health.value(QStringLiteral("server")).toString(),
                 QStringLiteral("127.0.0.1:%1").arg(m_postgres.port));
        // The database field is shown in keyword=value form, though it was given as a URI.
        const QString shown = health.value(QStringLiteral("database")).toString();
        QVERIFY2(shown.contains(QStringLiteral("host=127.0.0.1")) &&
                     shown.contains(QStringLiteral("sslmode=disable")),
                 qPrintable(shown));
        // The log warns that the address holds a password without quoting it.
        QVERIFY2(central.errors().contains(QStringLiteral("holds a password")), qPrintable(central.errors()));
        QCOMPARE(central.stop(), 0);
        // Checked after stop(), so the whole log, shutdown included, is searched.
        QVERIFY2(!central.errors().contains(secret), qPrintable(central.errors()));
        QVERIFY(!QJsonDocument(health).toJson().contains(secret.toUtf8()));
    }

    void aChangedAddressKeepsTheSitesSpool()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 nothing = probe.serverPort();
        probe.close();
        const QString folder = state(QStringLiteral("moved"));
        const QString site = QStringLiteral("Utrecht");
        // Each run starts Utrecht's central in the one shared folder, sends @p records and stops
        // it before the next run, so every run takes over the same spool.
        const auto run = [&](const QString &database, const QByteArray &records) {
            CentralProcess central({QStringLiteral("--database"), database, QStringLiteral("--site"), site},
                                   {}, folder);
            QVERIFY2(central.waitUntilListening(), qPrintable(central.errors()));
            auto desk = connectDesk(central.deskPort, QStringLiteral("127.0.14.1"));
            QVERIFY(desk);
            QVERIFY(sendAndAwaitEcho(*desk, records));
            // With no server the queue never empties, so four sync intervals give the records time
            // to reach the spool. Otherwise it waits until nothing is queued, which means all are
            // stored.
            if (database.contains(QStringLiteral(":%1/").arg(nothing)))
                QTest::qWait(RecordStore::SyncIntervalMs * 4);
            else
                QTRY_VERIFY_WITH_TIMEOUT(
                    healthOf(central.httpPort).value(QStringLiteral("queued")).toInt() == 0, Patience);
            // Must exit before the next run, or that run would find the site's spool still in use.
            QCOMPARE(central.stop(), 0);
        };
        // Stored in the database named first; then two records wait while the one named is away.
        run(m_postgres.url(QStringLiteral("orlavid")), "FI00101:05");
        // Same site and folder, but no server: these two records stay in the spool.
        run(QStringLiteral("postgresql://postgres@127.0.0.1:%1/orlavid").arg(nothing),
            "li01000:00MV00101:05");
        // Another database, written another way: what waited goes there, and only that.
        QSqlQuery(m_postgres.connect(QStringLiteral("postgres")))
            .exec(QStringLiteral("CREATE DATABASE moved"));
        // The moved database, written in keyword form, with the same site and folder. It takes
        // over the spool and stores what waited there.
        CentralProcess moved(
            {QStringLiteral("--database"),
             QStringLiteral("host=127.0.0.1 port=%1 dbname=moved user=postgres").arg(m_postgres.port),
             QStringLiteral("--site"), site},
            {}, folder);
        QVERIFY2(moved.waitUntilListening() && moved.waitUntilSpoolDrained(), qPrintable(moved.errors()));
        // moved holds just the two spooled records, not FI, which was stored in orlavid before.
        QCOMPARE(storedRows(m_postgres.connect(QStringLiteral("moved")), QStringLiteral("127.0.14.1")),
                 QStringList({QStringLiteral("start|1||||li01000:00"),
                              QStringLiteral("summary||MV|1|65|MV00101:05")}));
        // orlavid still holds only FI: the spool went to the address named now, not back to the
        // first one.
        QCOMPARE(storedRows(m_postgres.connect(QStringLiteral("orlavid")), QStringLiteral("127.0.14.1")),
                 QStringList{QStringLiteral("summary||FI|1|65|FI00101:05")});
        // A second central of the site on this machine is refused, whatever address it names.
        CentralProcess second({QStringLiteral("--database"), m_postgres.url(QStringLiteral("orlavid")),
                               QStringLiteral("--site"), site},
                              {}, folder);
        QVERIFY(!second.waitUntilListening());
        QVERIFY2(second.errors().contains(QStringLiteral("in use by another orlavid-central")),
                 qPrintable(second.errors()));
        // Another site's central has a spool of its own in the same folder.
        CentralProcess gent({QStringLiteral("--database"), m_postgres.url(QStringLiteral("orlavid")),
                             QStringLiteral("--site"), QStringLiteral("Gent")},
                            {}, folder);
        // Gent shares the folder but not the spool, so it starts while moved runs.
        QVERIFY2(gent.waitUntilListening(), qPrintable(gent.errors()));
    }

    void takesTheSpoolAnEarlierVersionKeptForTheAddress()
    {
        const QString folder = state(QStringLiteral("earlier"));
        const QString url = m_postgres.url(QStringLiteral("orlavid"));
        {
            // Port 1 has no server here, so the record waits in the spool.
            CentralProcess away(
                {QStringLiteral("--database"), QStringLiteral("host=127.0.0.1 port=1 dbname=orlavid")}, {},
                folder);
            QVERIFY2(away.waitUntilListening(), qPrintable(away.errors()));
            auto desk = connectDesk(away.deskPort, QStringLiteral("127.0.16.1"));
            QVERIFY(desk);
            QVERIFY(sendAndAwaitEcho(*desk, "EV00101:05"));
            QCOMPARE(away.stop(), 0);
        }
        // Where an earlier version kept it: a folder named after the address.
        const QString former =
            folder + QStringLiteral("/spool-") +
            QString::fromLatin1(
                QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha1).toHex().left(12));
        // Moves the spool there, so the next central must find it under that name.
        QVERIFY(QDir().rename(folder + QStringLiteral("/spool"), former));
        CentralProcess central({QStringLiteral("--database"), url}, {}, folder);
        QVERIFY2(central.waitUntilListening() && central.waitUntilSpoolDrained(),
                 qPrintable(central.errors()));
        // The log says the earlier folder was taken as the site's spool.
        QVERIFY2(central.errors().contains(QStringLiteral("is the site's spool")),
                 qPrintable(central.errors()));
        QCOMPARE(storedRows(m_postgres.connect(QStringLiteral("orlavid")), QStringLiteral("127.0.16.1")),
                 QStringList{QStringLiteral("summary||EV|1|65|EV00101:05")});
    }

    void readsTheOtherSitesAgainWhenTheDatabaseLostThem()
    {
        const QString url = m_postgres.url(QStringLiteral("orlavid"));
        QSqlDatabase db = m_postgres.connect(QStringLiteral("orlavid"));
        QSqlQuery(db).exec(QStringLiteral("DELETE FROM records"));
        CentralProcess utrecht(
            {QStringLiteral("--database"), url, QStringLiteral("--site"), QStringLiteral("Utrecht")}, {},
            state(QStringLiteral("lost-utrecht")));
        CentralProcess gent(
            {QStringLiteral("--database"), url, QStringLiteral("--site"), QStringLiteral("Gent")}, {},
            state(QStringLiteral("lost-gent")));
        QVERIFY2(utrecht.waitUntilListening() && utrecht.waitUntilReadBack(), qPrintable(utrecht.errors()));
        QVERIFY2(gent.waitUntilListening() && gent.waitUntilReadBack(), qPrintable(gent.errors()));
        auto desk = connectDesk(utrecht.deskPort, QStringLiteral("127.0.15.1"));
        QVERIFY(desk);
        // Three records from one desk; Gent's board must count all 3 before any are lost.
        QVERIFY(sendAndAwaitEcho(*desk, "LO00101:05LO00201:05LO00301:05"));
        QTRY_COMPARE_WITH_TIMEOUT(callsOn(gent.httpPort), 3, Patience);
        // The database no longer holds the last two, as a standby that took over
        // before it had them would not: the other site's board shows what it holds.
        QSqlQuery lose(db);
        // Keeps only the first record, as a promoted standby that lacked the later batches would.
        QVERIFY(lose.exec(QStringLiteral("DELETE FROM records WHERE calls > 1")));
        // Cutting the connections makes Gent connect again and compare what it has read with what
        // the database now holds.
        QVERIFY(lose.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                                         "application_name = 'orlavid-central'")));
        // Gent's board drops back to what the database holds rather than keeping what it read
        // before.
        QTRY_COMPARE_WITH_TIMEOUT(callsOn(gent.httpPort), 1, Patience);
        // The log line shows that Gent reread the records and did not just carry on.
        QTRY_VERIFY_WITH_TIMEOUT(gent.errors().contains(QStringLiteral("are read again from it")), Patience);
        // And follows on from there.
        QVERIFY(sendAndAwaitEcho(*desk, "LO00402:00"));
        // The next record arrives by the usual notification, so Gent goes on from the reread
        // state.
        QTRY_COMPARE_WITH_TIMEOUT(callsOn(gent.httpPort), 4, Patience);
    }

    void verifiesTheServersCertificate()
    {
        QTemporaryDir tls;
        QVERIFY(tls.isValid());
        QString error;
        QVERIFY2(makeCertificates(tls.path(),
                                  {{QStringLiteral("right"), QStringLiteral("IP:127.0.0.1")},
                                   {QStringLiteral("wrong"), QStringLiteral("DNS:db.elsewhere.example")}},
                                  &error),
                 qPrintable(error));
        // Both pairs go to the server under file names like right.crt, so serve() can switch
        // between them by name.
        for (const QString &name : {QStringLiteral("right"), QStringLiteral("wrong")}) {
            for (const QString &kind : {QStringLiteral(".crt"), QStringLiteral(".key")})
                QVERIFY2(m_postgres.install(tls.filePath(name + kind), name + kind),
                         qPrintable(m_postgres.error()));
        }
        // Turns TLS on with one pair, so the same server can present either certificate in turn.
        const auto serve = [this](const QString &name) {
            return m_postgres.configure({{QStringLiteral("ssl"), QStringLiteral("on")},
                                         {QStringLiteral("ssl_cert_file"), name + QStringLiteral(".crt")},
                                         {QStringLiteral("ssl_key_file"), name + QStringLiteral(".key")}});
        };
        // verify-full checks the server's chain against the test CA and its name against
        // 127.0.0.1.
        const QString verified =
            QStringLiteral(
                "host=127.0.0.1 port=%1 dbname=orlavid user=postgres sslmode=verify-full sslrootcert=%2")
                .arg(m_postgres.port)
                .arg(tls.filePath(QStringLiteral("ca.crt")));
        QVERIFY2(serve(QStringLiteral("right")), qPrintable(m_postgres.error()));
        {
            CentralProcess central({QStringLiteral("--database"), verified}, {},
                                   state(QStringLiteral("tls")));
            QVERIFY2(central.waitUntilListening() && central.waitUntilReadBack(),
                     qPrintable(central.errors()));
            // Joining pg_stat_ssl on pid shows whether a central's connection uses TLS; a
            // connection that fell back to plain text would not count.
            QSqlQuery encrypted(m_postgres.connect(QStringLiteral("orlavid")));
            QVERIFY(encrypted.exec(
                        QStringLiteral("SELECT COUNT(*) FROM pg_stat_ssl s JOIN pg_stat_activity a USING "
                                       "(pid) WHERE a.application_name = 'orlavid-central' AND s.ssl")) &&
                    encrypted.next());
            QVERIFY(encrypted.value(0).toInt() >= 1);
            QCOMPARE(central.stop(), 0);
        }
        // A server whose certificate names another host is refused, and the log says why.
        QVERIFY2(serve(QStringLiteral("wrong")), qPrintable(m_postgres.error()));
        // A fresh state folder, so the spool of the earlier central is not involved.
        CentralProcess central({QStringLiteral("--database"), verified}, {},
                               state(QStringLiteral("tls-wrong")));
        // The central starts and listens although its database refuses it.
        QVERIFY2(central.waitUntilListening(), qPrintable(central.errors()));
        QTRY_VERIFY_WITH_TIMEOUT(
            central.errors().contains(QStringLiteral("PostgreSQL database cannot be reached")), Patience);
        // In libpq's words: server certificate for "db.elsewhere.example" (and 1
        // other name) does not match host name "127.0.0.1".
        static const QRegularExpression refused(QStringLiteral(
            "cannot be reached: .*server certificate for \"db\\.elsewhere\\.example\".* does not "
            "match host name \"127\\.0\\.0\\.1\""));
        // The libpq reason appears after "cannot be reached" in the log.
        QVERIFY2(refused.match(central.errors()).hasMatch(), qPrintable(central.errors()));
        auto desk = connectDesk(central.deskPort, QStringLiteral("127.0.17.1"));
        QVERIFY(desk);
        // Desks are still echoed while the database is refused.
        QVERIFY(sendAndAwaitEcho(*desk, "TL00101:05"));
        QCOMPARE(central.stop(), 0);
        // Leaves the shared server without TLS again, so it accepts plain connections.
        QVERIFY(m_postgres.configure({{QStringLiteral("ssl"), QStringLiteral("off")}}));
    }
};

// Runs without a GUI application object; the slots run in the order they are declared.
QTEST_GUILESS_MAIN(CentralPostgresTest)
#include "central_postgres_test.moc"
