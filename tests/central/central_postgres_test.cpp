// SPDX-License-Identifier: MIT
#include "central_fixture.h"
#include "private_postgres.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace central_test;

namespace {
const QByteArray Stream("li01000:00AB00101:05li00000:00li01300:00");
const QStringList StreamRows{
    QStringLiteral("start|1||||li01000:00"),
    QStringLiteral("summary||AB|1|65|AB00101:05"),
    QStringLiteral("end|1|AB|||li00000:00"),
    QStringLiteral("start|4|AB|||li01300:00"),
};

qint64 count(QSqlDatabase db)
{
    QSqlQuery query(db);
    return query.exec(QStringLiteral("SELECT COUNT(*) FROM records")) && query.next()
               ? query.value(0).toLongLong()
               : -1;
}

QStringList desksOn(quint16 httpPort, const QString &query = QString())
{
    const QJsonObject board =
        QJsonDocument::fromJson(httpGet(httpPort, QStringLiteral("/api/desks") + query).body).object();
    QStringList desks;
    for (const QJsonValue &desk : board.value(QStringLiteral("desks")).toArray())
        desks << desk.toObject().value(QStringLiteral("site")).toString() + QLatin1Char(' ') +
                     desk.toObject().value(QStringLiteral("desk")).toString();
    desks.sort();
    return desks;
}
} // namespace

class CentralPostgresTest : public QObject
{
    Q_OBJECT

private:
    PrivatePostgres m_postgres;
    QTemporaryDir m_config;
    QTemporaryDir m_state;

    /// A state folder of its own for each central (where its spool lives), made on first use.
    QString state(const QString &name)
    {
        const QString path = m_state.filePath(name);
        QDir().mkpath(path);
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        QVERIFY2(m_postgres.start(QStringLiteral("orlavid")), qPrintable(m_postgres.error()));
    }

    void cleanupTestCase() { m_postgres.stop(); }

    void storesEveryRecordInPostgreSql()
    {
        CentralProcess central({QStringLiteral("--database"), m_postgres.url(QStringLiteral("orlavid")),
                                QStringLiteral("--site"), QStringLiteral("Utrecht")},
                               {}, state(QStringLiteral("stores")));
        QVERIFY2(central.waitUntilListening(), qPrintable(central.errors()));
        QTRY_VERIFY_WITH_TIMEOUT(central.errors().contains(QStringLiteral("PostgreSQL database 127.0.0.1:")),
                                 Patience);
        for (int cut = 1; cut < Stream.size(); ++cut) {
            auto desk = connectDesk(central.deskPort, QStringLiteral("127.0.10.%1").arg(cut));
            QVERIFY(desk);
            QVERIFY(sendAndAwaitEcho(*desk, Stream.first(cut)));
            QVERIFY(sendAndAwaitEcho(*desk, Stream.sliced(cut)));
        }
        QSqlDatabase db = m_postgres.connect(QStringLiteral("orlavid"));
        QVERIFY(db.isOpen());
        QTRY_COMPARE_WITH_TIMEOUT(count(db), qint64(StreamRows.size() * (Stream.size() - 1)), Patience);
        for (int cut = 1; cut < Stream.size(); ++cut)
            QCOMPARE(storedRows(db, QStringLiteral("127.0.10.%1").arg(cut)), StreamRows);
        QSqlQuery nulls(db);
        QVERIFY(nulls.exec(
                    QStringLiteral("SELECT COUNT(*) FROM records WHERE kind <> 'summary' AND calls IS NULL "
                                   "AND average_s IS NULL")) &&
                nulls.next());
        QCOMPARE(nulls.value(0).toLongLong(), qint64(3 * (Stream.size() - 1)));
        QSqlQuery version(db);
        QVERIFY(version.exec(QStringLiteral("SELECT version FROM schema_version")) && version.next());
        QCOMPARE(version.value(0).toInt(), 3);
        QSqlQuery site(db);
        QVERIFY(site.exec(QStringLiteral("SELECT DISTINCT site FROM records")) && site.next());
        QCOMPARE(site.value(0).toString(), QStringLiteral("Utrecht"));
        QCOMPARE(central.stop(), 0);
    }

    void sitesShareOneDatabase()
    {
        const QString url = m_postgres.url(QStringLiteral("orlavid"));
        QSqlDatabase db = m_postgres.connect(QStringLiteral("orlavid"));
        QSqlQuery(db).exec(QStringLiteral("DELETE FROM records"));
        CentralProcess utrecht(
            {QStringLiteral("--database"), url, QStringLiteral("--site"), QStringLiteral("Utrecht")}, {},
            state(QStringLiteral("utrecht")));
        CentralProcess gent(
            {QStringLiteral("--database"), url, QStringLiteral("--site"), QStringLiteral("Gent")}, {},
            state(QStringLiteral("gent")));
        QVERIFY2(utrecht.waitUntilListening(), qPrintable(utrecht.errors()));
        QVERIFY2(gent.waitUntilListening(), qPrintable(gent.errors()));
        auto a = connectDesk(utrecht.deskPort, QStringLiteral("127.0.11.1"));
        auto b = connectDesk(gent.deskPort, QStringLiteral("127.0.11.2"));
        QVERIFY(a && b);
        QVERIFY(sendAndAwaitEcho(*a, "UT00101:05"));
        QVERIFY(sendAndAwaitEcho(*b, "GE00202:00li01000:00"));

        QTRY_COMPARE_WITH_TIMEOUT(desksOn(utrecht.httpPort),
                                  QStringList{QStringLiteral("Utrecht 127.0.11.1")}, Patience);
        const QStringList both{QStringLiteral("Gent 127.0.11.2"), QStringLiteral("Utrecht 127.0.11.1")};
        // Another site's records reach this board through the database's
        // notification of each committed batch: a site that read the database
        // only at its start would never show them.
        QTRY_COMPARE_WITH_TIMEOUT(desksOn(utrecht.httpPort, QStringLiteral("?site=all")), both, Patience);
        QTRY_COMPARE_WITH_TIMEOUT(desksOn(gent.httpPort, QStringLiteral("?site=all")), both, Patience);
        QCOMPARE(desksOn(gent.httpPort), QStringList{QStringLiteral("Gent 127.0.11.2")});
        const auto callsOn = [](quint16 port) {
            return QJsonDocument::fromJson(httpGet(port, QStringLiteral("/api/desks?site=all")).body)
                .object()
                .value(QStringLiteral("centre"))
                .toObject()
                .value(QStringLiteral("calls"))
                .toInt();
        };
        QCOMPARE(callsOn(utrecht.httpPort), 3);
        const QByteArray csv = httpGet(utrecht.httpPort, QStringLiteral("/api/records.csv?site=all")).body;
        QCOMPARE(csv.trimmed().count('\n'), 3);
        QVERIFY(csv.contains("\"Gent\"") && csv.contains("\"Utrecht\""));

        // Every central's connection cut: each finds out, connects again and
        // reads from the last record it had, so nothing of the other site is missed.
        QSqlQuery cut(db);
        QVERIFY(cut.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                                        "application_name = 'orlavid-central'")));
        QVERIFY(sendAndAwaitEcho(*a, "UT00202:05"));
        QTRY_COMPARE_WITH_TIMEOUT(callsOn(gent.httpPort), 4, Patience);
        QCOMPARE(callsOn(utrecht.httpPort), 4);
    }

    void killedAndStartedAgainKeepsItsRecords()
    {
        const QString url = m_postgres.url(QStringLiteral("orlavid"));
        QSqlDatabase db = m_postgres.connect(QStringLiteral("orlavid"));
        QSqlQuery(db).exec(QStringLiteral("DELETE FROM records"));
        qint64 committed = 0;
        {
            CentralProcess central({QStringLiteral("--database"), url}, {}, state(QStringLiteral("killed")));
            QVERIFY2(central.waitUntilListening(), qPrintable(central.errors()));
            auto desk = connectDesk(central.deskPort, QStringLiteral("127.0.12.1"));
            QVERIFY(desk);
            QByteArray calls;
            for (int n = 1; n <= 20; ++n)
                calls += "li01000:00PG" + QByteArray::number(n).rightJustified(3, '0') + "01:00li00000:00";
            QVERIFY(sendAndAwaitEcho(*desk, calls));
            QTRY_COMPARE_WITH_TIMEOUT(count(db), 60, Patience);
            committed = 60;
            desk->write("li01000:00");
            desk->flush();
            central.killHard();
        }
        const qint64 after = count(db);
        QVERIFY(after == committed || after == committed + 1);
        CentralProcess again({QStringLiteral("--database"), url}, {}, state(QStringLiteral("killed")));
        QVERIFY2(again.waitUntilListening() && again.waitUntilReadBack(), qPrintable(again.errors()));
        const QJsonObject board =
            QJsonDocument::fromJson(httpGet(again.httpPort, QStringLiteral("/api/desks")).body).object();
        QCOMPARE(board.value(QStringLiteral("centre")).toObject().value(QStringLiteral("calls")).toInt(), 20);
        // A record that reached the spool but not the database is stored now; none twice.
        QVERIFY2(again.waitUntilSpoolDrained(), qPrintable(again.errors()));
        QVERIFY2(count(db) >= after && count(db) <= committed + 1, qPrintable(QString::number(count(db))));
    }

    void servesDesksWhileItsDatabaseCannotBeReached()
    {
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
        QVERIFY(sendAndAwaitEcho(*desk, "li01000:00UN00101:05"));
        QTRY_VERIFY_WITH_TIMEOUT(
            central.errors().contains(QStringLiteral("PostgreSQL database cannot be reached")), Patience);
        const QJsonObject board =
            QJsonDocument::fromJson(httpGet(central.httpPort, QStringLiteral("/api/desks")).body).object();
        QCOMPARE(board.value(QStringLiteral("centre")).toObject().value(QStringLiteral("calls")).toInt(), 1);
        QCOMPARE(central.stop(), 0);
        QVERIFY2(central.errors().contains(QStringLiteral("2 records wait in the spool for the next start")),
                 qPrintable(central.errors()));
    }
};

QTEST_GUILESS_MAIN(CentralPostgresTest)
#include "central_postgres_test.moc"
