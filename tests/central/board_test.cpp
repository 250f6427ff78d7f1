// SPDX-License-Identifier: MIT
#include "board.h"

#include <QJsonArray>
#include <QTest>

namespace {
StoredRecord record(StoredRecord::Kind kind, qint64 ms, int line = 0, qint64 count = -1, qint64 average = -1,
                    const QString &initials = QString(), const QString &desk = QStringLiteral("10.0.0.5"))
{
    StoredRecord r;
    r.kind = kind;
    r.arrivedMs = ms;
    r.day = QStringLiteral("2026-12-13");
    r.desk = desk;
    r.line = line;
    r.count = count;
    r.averageSeconds = average;
    r.initials = initials;
    return r;
}
} // namespace

class BoardTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void foldsCallsOpenLinesAndHours()
    {
        Board board(QStringLiteral("2026-12-13"));
        board.connectionOpened(QString(), QStringLiteral("10.0.0.5"));
        board.apply(record(StoredRecord::Kind::LineStarted, 1000, 2), 9);
        board.apply(record(StoredRecord::Kind::LineStarted, 1500, 2), 9); // a resume keeps the first start
        const DeskState &desk = board.desks().value(Board::key(QString(), QStringLiteral("10.0.0.5")));
        QCOMPARE(desk.day.openCalls().value(2).sinceMs, 1000);
        board.apply(record(StoredRecord::Kind::Summary, 2000, 0, 1, 65, QStringLiteral("AB")), 9);
        board.apply(record(StoredRecord::Kind::CallEnded, 2000, 2), 9);
        board.apply(record(StoredRecord::Kind::Summary, 3000, 0, 2, 70, QStringLiteral("AB")), 10);
        // An undo and a new call: the count stays, the average changes, no call is added.
        board.apply(record(StoredRecord::Kind::Summary, 4000, 0, 2, 80, QStringLiteral("AB")), 11);
        // The desk program started again: its count begins anew.
        board.apply(record(StoredRecord::Kind::Summary, 5000, 0, 1, 20, QStringLiteral("AB")), 11);
        const DeskState &after = board.desks().value(Board::key(QString(), QStringLiteral("10.0.0.5")));
        QVERIFY(after.day.openCalls().isEmpty());
        const QJsonObject centre =
            board.snapshot({QString(), true}, 0).value(QStringLiteral("centre")).toObject();
        QCOMPARE(centre.value(QStringLiteral("calls")).toInteger(), 3);
        QCOMPARE(centre.value(QStringLiteral("average")).toInteger(), (2 * 80 + 20 + 1) / 3);
        QCOMPARE(after.day.sessions().size(), 2);
        // The undo took the call of hour 10 back; the new call counts in hour 11.
        QCOMPARE(after.day.sessions().first().hours[9], 1);
        QCOMPARE(after.day.sessions().first().hours[10], 0);
        QCOMPARE(after.day.sessions().first().hours[11], 1);
        QCOMPARE(after.day.sessions().last().hours[11], 1);
        QCOMPARE(after.lastRecordMs, 5000);

        const QJsonObject hours = board.hours({});
        QCOMPARE(hours.value(QStringLiteral("centre")).toArray().at(9).toInt(), 1);
        QCOMPARE(hours.value(QStringLiteral("agents"))
                     .toArray()
                     .first()
                     .toObject()
                     .value(QStringLiteral("initials"))
                     .toString(),
                 QStringLiteral("AB"));
    }

    void openCallsLastOnlyWhileTheDeskIsHeard()
    {
        const QString address = QStringLiteral("10.0.0.6");
        const auto openCalls = [&](const Board &board) {
            return board.desks().value(Board::key(QString(), address)).day.openCalls();
        };
        Board board(QStringLiteral("2026-12-13"));
        board.connectionOpened(QString(), address);
        board.apply(record(StoredRecord::Kind::LineStarted, 1000, 1, -1, -1, {}, address), 9);
        // The desk is switched off mid-call; started again, it begins a call on the same line.
        board.connectionClosed(QString(), address);
        QVERIFY(openCalls(board).isEmpty());
        board.connectionOpened(QString(), address);
        board.apply(record(StoredRecord::Kind::LineStarted, 9000, 1, -1, -1, {}, address), 10);
        QCOMPARE(openCalls(board).value(1).sinceMs, 9000);

        // Read back after a restart of the central PC: a call of a desk not
        // (yet) connected is not shown; one of another site, whose
        // connections are unknown here, is.
        Board rebuilt(QStringLiteral("2026-12-13"));
        rebuilt.apply(record(StoredRecord::Kind::LineStarted, 1000, 1, -1, -1, {}, address), 9);
        StoredRecord elsewhere = record(StoredRecord::Kind::LineStarted, 1000, 3, -1, -1, {}, address);
        elsewhere.site = QStringLiteral("Gent");
        rebuilt.apply(elsewhere, 9);
        rebuilt.markConnectionUnknown(elsewhere.site, elsewhere.desk);
        rebuilt.dropOpenCallsOfUnheardDesks();
        QVERIFY(openCalls(rebuilt).isEmpty());
        QCOMPARE(rebuilt.desks()
                     .value(Board::key(elsewhere.site, elsewhere.desk))
                     .day.openCalls()
                     .value(3)
                     .sinceMs,
                 1000);
    }

    void filtersBySiteAndIgnoresOtherDays()
    {
        Board board(QStringLiteral("2026-12-13"));
        StoredRecord here = record(StoredRecord::Kind::Summary, 1000, 0, 5, 60, QStringLiteral("AB"));
        here.site = QStringLiteral("Utrecht");
        StoredRecord there = record(StoredRecord::Kind::Summary, 1000, 0, 7, 60, QStringLiteral("CD"));
        there.site = QStringLiteral("Gent");
        StoredRecord yesterday = here;
        yesterday.day = QStringLiteral("2026-12-12");
        yesterday.desk = QStringLiteral("10.9.9.9");
        board.apply(here, 9);
        board.apply(there, 9);
        board.apply(yesterday, 9);
        Board::Filter utrecht{QStringLiteral("Utrecht"), false};
        Board::Filter all{QString(), true};
        QCOMPARE(board.snapshot(utrecht, 0).value(QStringLiteral("desks")).toArray().size(), 1);
        QCOMPARE(board.snapshot(all, 0).value(QStringLiteral("desks")).toArray().size(), 2);
        QCOMPARE(board.snapshot(all, 0)
                     .value(QStringLiteral("centre"))
                     .toObject()
                     .value(QStringLiteral("calls"))
                     .toInt(),
                 12);
        // First contact with both desks: all but the last call of each were not seen.
        QCOMPARE(board.hours(all).value(QStringLiteral("unseen")).toInteger(), 4 + 6);
    }
};

QTEST_GUILESS_MAIN(BoardTest)
#include "board_test.moc"
