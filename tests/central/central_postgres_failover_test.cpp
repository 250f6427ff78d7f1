// SPDX-License-Identifier: MIT
// Two sites' orlavid-centrals on a PostgreSQL primary and its streaming
// standby, named together in one connection string with
// target_session_attrs=read-write. The primary stops at once and the standby
// is promoted: desks are echoed and the boards run on throughout, each central
// goes on at the new primary by itself, every record is stored there once, and
// the other site's board shows them all; also when the standby had not
// received the primary's last batches.
#include "central_fixture.h"
#include "desk_load.h"
#include "private_postgres.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

using namespace central_test;

namespace {
/// How long the desks are echoed at the most: at once, whatever the database does.
constexpr qint64 EchoBoundMs = 1000;

QJsonObject health(quint16 httpPort)
{
    return QJsonDocument::fromJson(httpGet(httpPort, QStringLiteral("/api/health")).body).object();
}
} // namespace

class CentralPostgresFailoverTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString state(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(path);
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
    }

    void standbyTakesOver_data()
    {
        QTest::addColumn<bool>("lagging");
        QTest::newRow("the standby has every batch") << false;
        QTest::newRow("the standby lacks the last batches") << true;
    }

    void standbyTakesOver()
    {
        QFETCH(bool, lagging);
        const QString row = QString::fromLatin1(QTest::currentDataTag());
        PrivatePostgres primary, standby;
        QVERIFY2(primary.start(QStringLiteral("orlavid")), qPrintable(primary.error()));
        QVERIFY2(standby.startStandbyOf(primary), qPrintable(standby.error()));
        // The same two hosts, a URI at one site and keyword=value at the other.
        const QString uri =
            QStringLiteral(
                "postgresql://postgres@127.0.0.1:%1,127.0.0.1:%2/orlavid?target_session_attrs=read-write")
                .arg(primary.port)
                .arg(standby.port);
        const QString keywords =
            QStringLiteral("host=127.0.0.1,127.0.0.1 port=%1,%2 dbname=orlavid user=postgres "
                           "target_session_attrs=read-write")
                .arg(primary.port)
                .arg(standby.port);
        CentralProcess utrecht(
            {QStringLiteral("--database"), uri, QStringLiteral("--site"), QStringLiteral("Utrecht")}, {},
            state(row + QStringLiteral("/utrecht")));
        CentralProcess gent(
            {QStringLiteral("--database"), keywords, QStringLiteral("--site"), QStringLiteral("Gent")}, {},
            state(row + QStringLiteral("/gent")));
        QVERIFY2(utrecht.waitUntilListening() && utrecht.waitUntilReadBack(), qPrintable(utrecht.errors()));
        QVERIFY2(gent.waitUntilListening() && gent.waitUntilReadBack(), qPrintable(gent.errors()));
        const QString oldServer = QStringLiteral("127.0.0.1:%1").arg(primary.port);
        const QString newServer = QStringLiteral("127.0.0.1:%1").arg(standby.port);
        QCOMPARE(health(utrecht.httpPort).value(QStringLiteral("server")).toString(), oldServer);

        QSqlDatabase onPrimary = primary.connect(QStringLiteral("orlavid"));
        QSqlDatabase onStandby = standby.connect(QStringLiteral("orlavid"));
        QVERIFY(onPrimary.isOpen() && onStandby.isOpen());
        DeskLoad load;
        QVERIFY(load.connect(utrecht.deskPort, lagging ? 31 : 30));
        load.start();
        QVERIFY(QTest::qWaitFor([&] { return stored(onPrimary).first > 0; }, Patience));
        QTRY_VERIFY_WITH_TIMEOUT(boardCalls(gent.httpPort, QStringLiteral("?site=all")) > 0, Patience);
        if (lagging) {
            // The standby stops receiving the primary's WAL: what is committed from
            // now on it never gets, though the other site reads it from the primary.
            QVERIFY2(standby.configure({{QStringLiteral("primary_conninfo"), QString()}}),
                     qPrintable(standby.error()));
            QTest::qWait(300);
            const qint64 cut = load.sent();
            QTRY_VERIFY_WITH_TIMEOUT(stored(onPrimary).first > cut + 8, Patience);
            QTRY_VERIFY_WITH_TIMEOUT(boardCalls(gent.httpPort, QStringLiteral("?site=all")) > cut + 8,
                                     Patience);
            QVERIFY2(stored(onStandby).first <= cut, qPrintable(QString::number(stored(onStandby).first)));
        }

        const qint64 failedAtMs = QDateTime::currentMSecsSinceEpoch();
        primary.stop(); // pg_ctl stop -m immediate
        QVERIFY2(standby.promote(), qPrintable(standby.error()));
        // The board goes on with what the desks send.
        const qint64 sentSinceFailure = load.sent();
        QTRY_VERIFY_WITH_TIMEOUT(boardCalls(utrecht.httpPort) >= sentSinceFailure, BoardBoundMs);
        QTRY_COMPARE_WITH_TIMEOUT(health(utrecht.httpPort).value(QStringLiteral("server")).toString(),
                                  newServer, Patience);
        QTRY_VERIFY_WITH_TIMEOUT(
            health(utrecht.httpPort).value(QStringLiteral("lastCommit")).toInteger() > failedAtMs, Patience);
        const qint64 firstCommitMs =
            health(utrecht.httpPort).value(QStringLiteral("lastCommit")).toInteger() - failedAtMs;
        const QRegularExpression back(
            QStringLiteral("database is back after \\d+ s, at %1: (\\d+) records waited in the spool")
                .arg(QRegularExpression::escape(newServer)));
        // Its log comes through a pipe: the line may still be on its way.
        QTRY_VERIFY_WITH_TIMEOUT(back.match(utrecht.errors()).hasMatch(), Patience);
        const QRegularExpressionMatch backLine = back.match(utrecht.errors());
        qInfo("the primary stopped; the first commit on the promoted standby came %lld ms later, with %lld "
              "records that waited in the spool",
              static_cast<long long>(firstCommitMs), backLine.captured(1).toLongLong());

        // The other site follows the new primary too, by its notifications from then on.
        QTRY_COMPARE_WITH_TIMEOUT(health(gent.httpPort).value(QStringLiteral("server")).toString(), newServer,
                                  Patience);
        QTest::qWait(1500);
        load.stop();
        QVERIFY(load.allEchoed());
        qInfo("%lld records sent, worst echo %lld ms", static_cast<long long>(load.sent()),
              static_cast<long long>(load.worstEchoMs()));
        QVERIFY2(load.worstEchoMs() < EchoBoundMs, qPrintable(QString::number(load.worstEchoMs())));

        // Every record once on the new primary: the batches it lacked came again from the spool.
        QTRY_COMPARE_WITH_TIMEOUT(stored(onStandby).first, load.sent(), Patience);
        QCOMPARE(stored(onStandby).second, load.sent());
        QTRY_COMPARE_WITH_TIMEOUT(boardCalls(utrecht.httpPort), load.calls(), Patience);
        QTRY_COMPARE_WITH_TIMEOUT(boardCalls(gent.httpPort, QStringLiteral("?site=all")), load.calls(),
                                  Patience);
        if (lagging) {
            static const QRegularExpression again(
                QStringLiteral("the (\\d+) after it are sent again from the spool"));
            QTRY_VERIFY_WITH_TIMEOUT(again.match(utrecht.errors()).hasMatch(), Patience);
            qInfo("%lld records the old primary had committed were sent again from the spool",
                  again.match(utrecht.errors()).captured(1).toLongLong());
            // Whether the other site had to read anew depends on the ids the new
            // primary gave the batches sent again (the same as before, or not):
            // its board is right either way, as checked above.
            qInfo("the other site %s", gent.errors().contains(QStringLiteral("are read again from it"))
                                           ? "read the records of today again"
                                           : "found its last record as it read it, and went on from there");
        }
    }
};

QTEST_GUILESS_MAIN(CentralPostgresFailoverTest)
#include "central_postgres_failover_test.moc"
