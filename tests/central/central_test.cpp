// SPDX-License-Identifier: MIT
// Central in this process, on a clock the test sets: the board starts a new
// day at midnight by itself, and each record counts for the day it came on.
#include "central.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {
constexpr int Patience = 30000;

qint64 calls(const Board &board)
{
    qint64 n = 0;
    for (const DeskState &desk : board.desks())
        n += desk.calls();
    return n;
}

/// On ports the system chooses, with its database and spool in @p dir.
CentralOptions optionsIn(const QTemporaryDir &dir)
{
    CentralOptions options;
    options.listenAddress = QHostAddress::LocalHost;
    options.listenPort = 0;
    options.httpPort = 0;
    options.database = dir.filePath(QStringLiteral("central.sqlite"));
    options.stateDirectory = dir.path();
    return options;
}
} // namespace

class CentralTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsANewDayAtMidnight()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QDate day(2026, 12, 13);
        Clock clock;
        clock.setNow(QDateTime(day, QTime(23, 59, 58, 500)).toMSecsSinceEpoch());
        const CentralOptions options = optionsIn(dir);
        Central central(options, {}, &clock);
        QVERIFY2(central.start(), qPrintable(central.errorString()));
        QCOMPARE(central.board().day(), QStringLiteral("2026-12-13"));

        QTcpSocket desk;
        desk.connectToHost(QHostAddress::LocalHost, central.deskPort());
        QVERIFY(desk.waitForConnected(Patience));
        desk.write("MN00101:05");
        QTRY_COMPARE_WITH_TIMEOUT(calls(central.board()), 1, Patience);
        QCOMPARE(central.board().desks().cbegin()->hours[23], 1);

        // Midnight passes on the clock alone: no record is needed to start the day.
        QTRY_COMPARE_WITH_TIMEOUT(central.board().day(), QStringLiteral("2026-12-14"), Patience);
        QCOMPARE(calls(central.board()), 0);
        // The desk stays on the board, connected; its next call counts for the new day.
        QCOMPARE(central.board().desks().size(), 1);
        QCOMPARE(central.board().desks().cbegin()->connections, 1);
        desk.write("MN00202:05");
        QTRY_COMPARE_WITH_TIMEOUT(calls(central.board()), 2, Patience);
        QCOMPARE(central.board().desks().cbegin()->hours[0], 2);

        QTRY_COMPARE_WITH_TIMEOUT(central.store().status().queued, 0, Patience);
        central.stop();
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("look"));
        db.setDatabaseName(options.database);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("SELECT day, raw FROM records ORDER BY id")));
        QStringList rows;
        while (query.next())
            rows << query.value(0).toString() + QLatin1Char(' ') + query.value(1).toString();
        QCOMPARE(rows, (QStringList{QStringLiteral("2026-12-13 MN00101:05"),
                                    QStringLiteral("2026-12-14 MN00202:05")}));
    }

    void setClockPlansMidnightAgain()
    {
        // Set while running, far from midnight first: the new moment counts.
        QTemporaryDir dir;
        Clock clock;
        clock.setNow(QDateTime(QDate(2026, 12, 13), QTime(9, 0)).toMSecsSinceEpoch());
        const CentralOptions options = optionsIn(dir);
        Central central(options, {}, &clock);
        QVERIFY2(central.start(), qPrintable(central.errorString()));
        clock.setNow(QDateTime(QDate(2026, 12, 13), QTime(23, 59, 59, 800)).toMSecsSinceEpoch());
        QTRY_COMPARE_WITH_TIMEOUT(central.board().day(), QStringLiteral("2026-12-14"), Patience);
    }
};

QTEST_GUILESS_MAIN(CentralTest)
#include "central_test.moc"
