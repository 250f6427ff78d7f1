// SPDX-License-Identifier: MIT
#include "model/board.h"
#include "model/clock.h"
#include "records.h"
#include "web/board_json.h"
#include "wire_record.h"

#include <QDateTime>
#include <QJsonArray>
#include <QTest>

namespace {
StoredRecord record(StoredRecord::Kind kind, qint64 ms, int line = 0, qint64 count = -1, qint64 average = -1,
                    const QString &initials = QString(), const QString &desk = QStringLiteral("10.0.0.5"))
{
    StoredRecord r;
    r.kind = kind;
    r.arrivedMs = ms;
    // The day is fixed to the one every Board here is built for, so records count as today's
    // unless a test overrides this field.
    r.day = QStringLiteral("2026-12-13");
    r.desk = desk;
    r.line = line;
    r.count = count;
    r.averageSeconds = average;
    r.initials = initials;
    return r;
}

/// The messages logged while it lives (they are still printed).
class LogLines
{
public:
    // Installs keep() and saves the handler it replaces. The handler and the lines are static, so
    // only one LogLines may live at a time.
    LogLines() { s_previous = qInstallMessageHandler(keep); }
    // Puts the saved handler back and empties the shared list, so lines from one test row do not
    // show up in the next.
    ~LogLines()
    {
        qInstallMessageHandler(s_previous);
        s_lines.clear();
    }
    const QStringList &lines() const { return s_lines; }

private:
    // Records the message text only, without type or context, then forwards the call so the
    // message is still printed.
    static void keep(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        s_lines.append(message);
        s_previous(type, context, message);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QStringList s_lines;
};

/// 13 December 2026 at @p time (HH:mm), local.
qint64 at(const QString &time)
{
    // The time is read in local time on the board's own day. For example, "10:00" gives that day's
    // ten o'clock in milliseconds since the epoch, which is the form arrivedMs and the connection
    // calls take.
    return QDateTime(QDate(2026, 12, 13), QTime::fromString(time, QStringLiteral("HH:mm")))
        .toMSecsSinceEpoch();
}

/// The card's state as the page reads it, and its stateSince as HH:mm ("-" for null).
QString stateOf(const QJsonObject &desk)
{
    // A null "connected" marks a desk whose connections are not known here. That case is checked
    // first, because toBool() would read null as false and report it as offline.
    const QJsonValue connected = desk.value(QStringLiteral("connected"));
    QString key = QStringLiteral("free");
    if (connected.isNull()) {
        key = QStringLiteral("other");
    } else if (!connected.toBool()) {
        key = QStringLiteral("offline");
    } else if (!desk.value(QStringLiteral("openCalls")).toArray().isEmpty()) {
        key = QStringLiteral("busy");
    }
    // The result is the state and the time joined by a space, for example "free 10:20" or "busy
    // -", which the rows of saysSinceWhenADeskIsFreeOrOffline compare as whole strings.
    const QJsonValue since = desk.value(QStringLiteral("stateSince"));
    return key + QLatin1Char(' ') +
           (since.isNull()
                ? QStringLiteral("-")
                : QDateTime::fromMSecsSinceEpoch(since.toInteger()).toString(QStringLiteral("HH:mm")));
}
} // namespace

// Drives a Board only through its public calls (apply, carry, connection events, startDay) and
// checks the results through the board's accessors and BoardJson's snapshot and hours. QtTest runs
// each private slot as a test and feeds each *_data slot's rows to the slot of the same name.
class BoardTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A count that jumps a billion and goes back costs as little as one call,
    // and a peer that starts a new run with every record stays at a bounded
    // number of runs; the figures stay as the last summary says.
    void holdsAgainstCountsAndRunsNoDeskSends()
    {
        Board board(QStringLiteral("2026-12-13"));
        const QString desk = QStringLiteral("10.0.0.9");
        StoredRecord session = record(StoredRecord::Kind::Session, at(QStringLiteral("09:00")), 0, -1, -1,
                                      QStringLiteral("GH"), desk);
        // The session record carries the escaped wire form of a session message. Each new value
        // passed to Records::session makes the record start a new run on the desk.
        session.raw = WireRecord::escaped(Records::session(0x77, u"GH"));
        board.apply(session, 9);
        // Every summary arrives at 09:30 with average 60 and applies in hour 9. Only the count
        // differs between calls.
        const auto summary = [&](qint64 count) {
            board.apply(record(StoredRecord::Kind::Summary, at(QStringLiteral("09:30")), 0, count, 60,
                               QStringLiteral("GH"), desk),
                        9);
        };
        // The count first jumps to the largest the wire allows and then drops to 1. The card must
        // still show a single call with nothing unseen, so the jump must not stay in the figures.
        summary(WireRecord::MaxCount);
        summary(1);
        const QJsonObject card =
            BoardJson::snapshot(board, {QString(), true}, 0)[QStringLiteral("desks")][0].toObject();
        QCOMPARE(card[QStringLiteral("calls")].toInteger(), 1);
        QCOMPARE(card[QStringLiteral("unseen")].toInteger(), 0);

        // Three times the per-desk bound of runs, each with a new session value. The check below
        // expects the desk to keep exactly MaxSessions runs.
        for (quint64 run = 1; run <= 3 * DeskDay::MaxSessions; ++run) {
            StoredRecord again = session;
            again.raw = WireRecord::escaped(Records::session(0x1000 + run, u"GH"));
            board.apply(again, 9);
        }
        QCOMPARE(board.desks().value(Board::key(QString(), desk)).day.sessions().size(),
                 DeskDay::MaxSessions);
    }

    // What a desk's day holds is bounded across its runs, and what all desks
    // hold together is bounded on the board: beyond, runs count on in the last
    // and calls count without their times, so every figure stays whole; long
    // initials are kept short, and still name one agent.
    void boundsWhatTheDaysHold_data()
    {
        QTest::addColumn<int>("desks");
        QTest::addColumn<int>("runs");      // per desk, each with new initials
        QTest::addColumn<int>("calls");     // per run
        QTest::addColumn<int>("initials");  // their length
        // Both expected totals are read from board.budget(), the board-wide tally across all
        // desks.
        QTest::addColumn<qint64>("listed"); // on the board, expected
        QTest::addColumn<qint64>("sessions");
        QTest::addColumn<QStringList>("said"); // in the log, each once

        // Half the per-desk bound plus ten per run. Over three runs that comes to 1.5 times the
        // bound plus 30, so the third run must go past it and the listed total stops at exactly
        // MaxListedCalls.
        const int perRun = int(DeskDay::MaxListedCalls / 2 + 10);
        const QString deskListed = QStringLiteral("desk 10.1.0.1 has 20000 calls of today listed");
        const QString deskRuns = QStringLiteral("desk 10.1.0.1 started 256 runs");
        QTest::newRow("a desk's calls over three runs")
            << 1 << 3 << perRun << 2 << qint64(DeskDay::MaxListedCalls) << qint64(3)
            << QStringList{deskListed};
        QTest::newRow("a desk's 300 runs")
            << 1 << 300 << 2 << 2 << qint64(600) << qint64(DeskDay::MaxSessions) << QStringList{deskRuns};
        QTest::newRow("initials of 5,000 characters")
            << 1 << 2 << 3 << 5000 << qint64(6) << qint64(2) << QStringList();
        // The board's bound is reached within the last but one desk; the last keeps its first run.
        const int desks = int(DeskDay::Budget::MaxSessions / DeskDay::MaxSessions + 2);
        QTest::newRow("the board's runs")
            << desks << int(DeskDay::MaxSessions) << 1 << 2 << qint64(desks) * DeskDay::MaxSessions
            << DeskDay::Budget::MaxSessions + 1
            << QStringList{deskRuns, QStringLiteral("the board holds 100000 runs of desk programs today")};
        // With the bounds named in the log lines (20000 per desk, 1000000 on the board),
        // 1000000/20000 + 3 = 53 desks each list a full desk's worth. The board stops listing
        // after the 50th desk, yet every desk keeps its one run, so sessions is 53.
        QTest::newRow("the board's listed calls")
            << int(DeskDay::Budget::MaxListedCalls / DeskDay::MaxListedCalls + 3) << 1
            << int(DeskDay::MaxListedCalls) << 2 << DeskDay::Budget::MaxListedCalls
            << DeskDay::Budget::MaxListedCalls / DeskDay::MaxListedCalls + 3
            << QStringList{deskListed, QStringLiteral("the board has 1000000 calls of today listed")};
    }

    void boundsWhatTheDaysHold()
    {
        QFETCH(int, desks);
        QFETCH(int, runs);
        QFETCH(int, calls);
        QFETCH(int, initials);
        QFETCH(qint64, listed);
        QFETCH(qint64, sessions);
        QFETCH(QStringList, said);

        Board board(QStringLiteral("2026-12-13"));
        // Without this switch the bound messages are not expected; the rows' "said" lists depend
        // on it.
        board.setLogsBounds(true);
        // Declared after the board, so it captures only the messages of the folding below.
        const LogLines log;
        for (int d = 0; d < desks; ++d) {
            const QString desk = QStringLiteral("10.1.%1.%2").arg(d / 250).arg(d % 250 + 1);
            for (int run = 0; run < runs; ++run) {
                // initials - 1 padding letters, then a letter chosen by the run, then the run's
                // group of 26. With initials 2 and run 27 this gives "A" + "B" + "1" = "AB1". The
                // part that differs comes last, so in the 5,000-character row, shortened initials
                // must still keep the two runs apart.
                const QString who = QString(initials - 1, QLatin1Char('A')) + QChar(u'A' + run % 26) +
                                    QString::number(run / 26);
                // Each run sends its counts 1..calls in order, so every call is a step of one.
                // Every call arrives at 10:00 and is applied in hour 10.
                for (int call = 1; call <= calls; ++call)
                    board.apply(record(StoredRecord::Kind::Summary, at(QStringLiteral("10:00")), 0, call, 60,
                                       who, desk),
                                10);
            }
        }
        // The board-wide budget is compared against the expected totals first; the per-desk sums
        // below then show that nothing was lost to the bounds.
        QCOMPARE(board.budget().listedCalls, listed);
        QCOMPARE(board.budget().sessions, sessions);
        qint64 counted = 0, hours = 0, unseen = 0;
        for (const DeskState &desk : board.desks()) {
            QVERIFY(desk.day.sessions().size() <= DeskDay::MaxSessions);
            // Every kept run is checked against the initials bound and summed. Calls that went
            // past a bound must still appear in calls(), and in unseen, since they were not
            // listed.
            for (const AgentSession &s : desk.day.sessions()) {
                QVERIFY(s.initials.size() <= DeskDay::MaxInitials);
                counted += s.calls();
                hours += s.hours[10];
                unseen += s.unseen;
            }
        }
        // Every call counts; those not listed count as not seen, in no hour.
        QCOMPARE(counted, qint64(desks) * runs * calls);
        // All calls arrive in hour 10, so the hour-10 counts add up to exactly the listed calls.
        // The calls not listed have no hour.
        QCOMPARE(hours, listed);
        QCOMPARE(unseen, counted - listed);
        const QJsonObject centre =
            BoardJson::snapshot(board, {QString(), true}, 0)[QStringLiteral("centre")].toObject();
        QCOMPARE(centre[QStringLiteral("calls")].toInteger(), counted);
        for (const QString &line : said)
            QCOMPARE(log.lines().filter(line).size(), 1);
        // A line containing "the most" must appear exactly when some bound message is expected. A
        // row that stays within every bound must log none.
        QCOMPARE(log.lines().filter(QStringLiteral("the most")).isEmpty(), said.isEmpty());

        // A new day: today's listed calls are gone, each desk's run goes on.
        board.startDay(QStringLiteral("2026-12-14"));
        QCOMPARE(board.budget().listedCalls, 0);
        QCOMPARE(board.budget().sessions, qint64(desks));
    }

    void foldsCallsOpenLinesAndHours()
    {
        Board board(QStringLiteral("2026-12-13"));
        // The desk is connected first, so its line records count as heard.
        board.connectionOpened(QString(), QStringLiteral("10.0.0.5"), 500);
        board.apply(record(StoredRecord::Kind::LineStarted, 1000, 2), 9);
        board.apply(record(StoredRecord::Kind::LineStarted, 1500, 2), 9); // a resume keeps the first start
        const DeskState &desk = board.desks().value(Board::key(QString(), QStringLiteral("10.0.0.5")));
        QCOMPARE(desk.day.openCalls().value(2).sinceMs, 1000);
        board.apply(record(StoredRecord::Kind::Summary, 2000, 0, 1, 65, QStringLiteral("AB")), 9);
        board.apply(record(StoredRecord::Kind::CallEnded, 2000, 2), 9);
        // The count goes from 1 to 2 while the board is in hour 10, which adds a call to
        // hours[10].
        board.apply(record(StoredRecord::Kind::Summary, 3000, 0, 2, 70, QStringLiteral("AB")), 10);
        // An undo and a new call: the count stays, the average changes, no call is added.
        board.apply(record(StoredRecord::Kind::Summary, 4000, 0, 2, 80, QStringLiteral("AB")), 11);
        // The desk program started again: its count begins anew.
        board.apply(record(StoredRecord::Kind::Summary, 5000, 0, 1, 20, QStringLiteral("AB")), 11);
        const DeskState &after = board.desks().value(Board::key(QString(), QStringLiteral("10.0.0.5")));
        QVERIFY(after.day.openCalls().isEmpty());
        const QJsonObject centre =
            BoardJson::snapshot(board, {QString(), true}, 0).value(QStringLiteral("centre")).toObject();
        QCOMPARE(centre.value(QStringLiteral("calls")).toInteger(), 3);
        // Three calls across two runs: two with average 80 and one with average 20. The centre's
        // average is rounded to the nearest second: (160 + 20 + 3/2) / 3 = 181 / 3 = 60.
        QCOMPARE(centre.value(QStringLiteral("average")).toInteger(), (2 * 80 + 20 + 1) / 3);
        QCOMPARE(after.day.sessions().size(), 2);
        // The undo took the call of hour 10 back; the new call counts in hour 11.
        QCOMPARE(after.day.sessions().first().hours[9], 1);
        QCOMPARE(after.day.sessions().first().hours[10], 0);
        QCOMPARE(after.day.sessions().first().hours[11], 1);
        QCOMPARE(after.day.sessions().last().hours[11], 1);
        QCOMPARE(after.lastRecordMs, 5000);

        // Passes a default Filter. The centre's hour 9 must still show the first call, and the
        // agents list must name AB.
        const QJsonObject hours = BoardJson::hours(board, {});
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
        // Reads the open calls of the site-less desk at the fixed address, on whichever board is
        // passed in.
        const auto openCalls = [&](const Board &board) {
            return board.desks().value(Board::key(QString(), address)).day.openCalls();
        };
        Board board(QStringLiteral("2026-12-13"));
        board.connectionOpened(QString(), address, 500);
        board.apply(record(StoredRecord::Kind::LineStarted, 1000, 1, -1, -1, {}, address), 9);
        // The desk is switched off mid-call; started again, it begins a call on the same line.
        board.connectionClosed(QString(), address, 5000);
        QVERIFY(openCalls(board).isEmpty());
        board.connectionOpened(QString(), address, 8000);
        board.apply(record(StoredRecord::Kind::LineStarted, 9000, 1, -1, -1, {}, address), 10);
        QCOMPARE(openCalls(board).value(1).sinceMs, 9000);

        // Read back after a restart of the central PC: a call of a desk not
        // (yet) connected is not shown; one of another site, whose
        // connections are unknown here, is.
        Board rebuilt(QStringLiteral("2026-12-13"));
        // Replays a line start on a board that has seen no connection for this desk, as after a
        // restart of the central.
        rebuilt.apply(record(StoredRecord::Kind::LineStarted, 1000, 1, -1, -1, {}, address), 9);
        StoredRecord elsewhere = record(StoredRecord::Kind::LineStarted, 1000, 3, -1, -1, {}, address);
        elsewhere.site = QStringLiteral("Gent");
        rebuilt.apply(elsewhere, 9);
        rebuilt.markConnectionUnknown(elsewhere.site, elsewhere.desk);
        // This drop removes the site-less desk's call because no connection was ever opened for it
        // on this board.
        rebuilt.dropOpenCallsOfUnheardDesks();
        QVERIFY(openCalls(rebuilt).isEmpty());
        QCOMPARE(rebuilt.desks()
                     .value(Board::key(elsewhere.site, elsewhere.desk))
                     .day.openCalls()
                     .value(3)
                     .sinceMs,
                 1000);
    }

    void givesACountedCallTheEndThatFollowsItsSummary_data()
    {
        QTest::addColumn<bool>("startSeen");
        QTest::addColumn<qint64>("endMs");
        QTest::addColumn<bool>("otherRecordBetween");
        QTest::addColumn<int>("line");
        QTest::addColumn<qint64>("startMs");
        QTest::addColumn<qint64>("talkSeconds");
        QTest::newRow("the same millisecond")
            << true << qint64(61000) << false << 2 << qint64(1000) << qint64(60);
        // The central's clock ticked between the two records the desk sent together.
        QTest::newRow("a millisecond later")
            << true << qint64(61001) << false << 2 << qint64(1000) << qint64(60);
        // Its start came before the central was started again, say: the line and no length.
        QTest::newRow("start not seen") << false << qint64(61001) << false << 2 << qint64(61000) << qint64(0);
        // Another record between them: that end is not this summary's.
        QTest::newRow("another record between")
            << true << qint64(61000) << true << 0 << qint64(61000) << qint64(0);
    }

    void givesACountedCallTheEndThatFollowsItsSummary()
    {
        QFETCH(bool, startSeen);
        QFETCH(qint64, endMs);
        QFETCH(bool, otherRecordBetween);
        QFETCH(int, line);
        QFETCH(qint64, startMs);
        QFETCH(qint64, talkSeconds);
        Board board(QStringLiteral("2026-12-13"));
        board.connectionOpened(QString(), QStringLiteral("10.0.0.5"), 500);
        if (startSeen)
            board.apply(record(StoredRecord::Kind::LineStarted, 1000, 2), 9);
        board.apply(record(StoredRecord::Kind::Summary, 61000, 0, 1, 60, QStringLiteral("AB")), 9);
        if (otherRecordBetween)
            board.apply(record(StoredRecord::Kind::LineStarted, 61000, 3), 9);
        board.apply(record(StoredRecord::Kind::CallEnded, endMs, 2), 9);
        // board.calls() must list exactly one call for the one counted summary, whether or not an
        // end was paired with it.
        const QList<Board::CallRow> calls = board.calls({QString(), true});
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().call.line, line);
        QCOMPARE(calls.first().call.talkSeconds, talkSeconds);
        QCOMPARE(calls.first().call.startMs, startMs);
    }

    void filtersBySiteAndIgnoresOtherDays()
    {
        Board board(QStringLiteral("2026-12-13"));
        StoredRecord here = record(StoredRecord::Kind::Summary, 1000, 0, 5, 60, QStringLiteral("AB"));
        here.site = QStringLiteral("Utrecht");
        StoredRecord there = record(StoredRecord::Kind::Summary, 1000, 0, 7, 60, QStringLiteral("CD"));
        there.site = QStringLiteral("Gent");
        // A copy of Utrecht's record with yesterday's day and its own desk. The counts below
        // expect it to add no desk and no calls.
        StoredRecord yesterday = here;
        yesterday.day = QStringLiteral("2026-12-12");
        yesterday.desk = QStringLiteral("10.9.9.9");
        board.apply(here, 9);
        board.apply(there, 9);
        board.apply(yesterday, 9);
        // The Utrecht filter shows one desk. The all-sites filter shows both of today's desks,
        // whose counts add up to 5 + 7 = 12.
        Board::Filter utrecht{QStringLiteral("Utrecht"), false};
        Board::Filter all{QString(), true};
        QCOMPARE(BoardJson::snapshot(board, utrecht, 0).value(QStringLiteral("desks")).toArray().size(), 1);
        QCOMPARE(BoardJson::snapshot(board, all, 0).value(QStringLiteral("desks")).toArray().size(), 2);
        QCOMPARE(BoardJson::snapshot(board, all, 0)
                     .value(QStringLiteral("centre"))
                     .toObject()
                     .value(QStringLiteral("calls"))
                     .toInt(),
                 12);
        // First contact with both desks: all but the last call of each were not seen.
        QCOMPARE(BoardJson::hours(board, all).value(QStringLiteral("unseen")).toInteger(), 4 + 6);
    }

    void keepsTheCountOfADeskOffTheBoard_data()
    {
        QTest::addColumn<bool>("connectedBeforeTheReadBack");
        QTest::newRow("heard only after the read-back") << false;
        QTest::newRow("connected before the read-back") << true;
    }

    void keepsTheCountOfADeskOffTheBoard()
    {
        // The central reads the day back as a restart does: the desk's last
        // summary of yesterday, then today's records.
        QFETCH(bool, connectedBeforeTheReadBack);
        const QString address = QStringLiteral("10.0.0.8");
        Board board(QStringLiteral("2026-12-13"));
        if (connectedBeforeTheReadBack)
            board.connectionOpened(QString(), address, at(QStringLiteral("07:59")));
        // The board's figures are cleared before the read-back, as a restart's replay starts from
        // none.
        board.clearFigures();
        StoredRecord yesterday = record(StoredRecord::Kind::Summary, at(QStringLiteral("07:00")) - 86400000,
                                        0, 40, 60, QStringLiteral("AB"), address);
        yesterday.day = QStringLiteral("2026-12-12");
        // Yesterday's last summary, count 40 for AB, is carried as the starting point of that
        // desk's count.
        board.carry(yesterday, QString());
        board.carry(record(StoredRecord::Kind::Summary, 0, 0, 7, 60, QStringLiteral("CD"),
                           QStringLiteral("10.0.0.9")),
                    QString());
        QCOMPARE(board.desks().size(), connectedBeforeTheReadBack ? 1 : 0);

        board.connectionOpened(QString(), address, at(QStringLiteral("08:00")));
        // Today's count is 41 after the carried 40, so exactly one call is counted, and the 40
        // earlier calls are not reported as unseen.
        board.apply(record(StoredRecord::Kind::Summary, at(QStringLiteral("08:10")), 0, 41, 60,
                           QStringLiteral("AB"), address),
                    8);
        const QJsonObject snapshot = BoardJson::snapshot(board, {QString(), true}, 0);
        const QJsonArray desks = snapshot.value(QStringLiteral("desks")).toArray();
        QCOMPARE(desks.size(), 1);
        QCOMPARE(desks.first().toObject().value(QStringLiteral("calls")).toInteger(), 1);
        QCOMPARE(
            snapshot.value(QStringLiteral("centre")).toObject().value(QStringLiteral("desks")).toInteger(),
            1);
        QCOMPARE(BoardJson::hours(board, {QString(), true}).value(QStringLiteral("unseen")).toInteger(), 0);
    }

    void saysSinceWhenADeskIsFreeOrOffline_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("state");
        // "HH:mm open|close": a connection of the desk; "HH:mm start|end|hold N": a line
        // record; "HH:mm figures": a summary; "restart": the records so far folded into
        // a board with no connections, as the central does once it started again;
        // "midnight": the next day begins; "elsewhere": another site's desk. The state
        // "gone": the desk is not on the board.
        const auto row = [](const char *name, const char *steps, const char *state) {
            // Adds one row with its step list and the state it should end in.
            QTest::newRow(name) << QString::fromLatin1(steps) << QString::fromLatin1(state);
        };
        row("idle, then its connection drops", "10:00 open, 10:05 start 1, 10:21 end 1, 10:41 close",
            "offline 10:41");
        row("the running figures after a call's end", "10:00 open, 10:05 start 1, 10:20 end 1, 10:22 figures",
            "free 10:20");
        row("a call whose start the central missed", "10:00 open, 10:12 figures, 10:12 end 1", "free 10:12");
        row("in a call: no time of its own", "10:00 open, 10:05 start 1", "busy -");
        row("one line ends, another is held", "10:00 open, 10:05 start 1, 10:06 start 2, 10:08 end 2",
            "busy -");
        row("a hold that ends", "10:00 open, 10:05 hold 1, 10:15 end 1", "free 10:15");
        row("connected again after its last call",
            "10:00 open, 10:05 start 1, 10:10 end 1, 10:20 close, 10:30 open", "free 10:30");
        row("a second connection does not make it free anew", "10:00 open, 10:10 open, 10:20 close",
            "free 10:00");
        row("offline when the last connection closes",
            "10:00 open, 10:05 figures, 10:10 open, 10:20 close, 10:30 close", "offline 10:30");
        row("closed before its first record", "10:00 open, 10:10 open, 10:20 close, 10:30 close", "gone");
        row("restarted: offline since its last record",
            "10:00 open, 10:05 start 1, 10:10 end 1, 10:12 figures, restart", "offline 10:12");
        row("restarted mid-call, then connected", "10:00 open, 10:05 start 1, restart, 10:30 open",
            "free 10:30");
        row("free across midnight", "22:00 open, 23:10 start 1, 23:20 end 1, midnight", "free 23:20");
        row("offline across midnight", "22:00 open, 23:10 figures, 23:30 close, midnight", "gone");
        row("restarted, then midnight", "22:00 open, 23:10 figures, restart, midnight", "gone");
        row("offline across midnight, back in the morning",
            "22:00 open, 23:10 figures, 23:30 close, midnight, 08:00 open", "free 08:00");
        row("in a call across midnight", "22:00 open, 23:50 start 1, midnight", "busy -");
        row("another site's desk across midnight", "23:10 figures, elsewhere, midnight", "gone");
        row("another site's desk", "10:05 figures, elsewhere", "other -");
    }

    void saysSinceWhenADeskIsFreeOrOffline()
    {
        QFETCH(QString, steps);
        QFETCH(QString, state);
        const QString address = QStringLiteral("10.0.0.7");
        // Each step announces the desk, or asks for the whole board again (a desk
        // left or a day began), so the boards open get its new state.
        int wholeBoards = 0, wholeBoardsSeen = 0;
        // The board is held by pointer so that a "restart" step can replace it with a fresh one.
        std::unique_ptr<Board> board;
        const auto newBoard = [&] {
            board = std::make_unique<Board>(QStringLiteral("2026-12-13"));
            // `this` is the context object, so when newBoard() replaces the board, the old board's
            // connections go with it and only the live board bumps the counter.
            connect(board.get(), &Board::desksLeft, this, [&] { ++wholeBoards; });
            connect(board.get(), &Board::dayStarted, this, [&] { ++wholeBoards; });
        };
        newBoard();
        QList<StoredRecord> records;
        qint64 count = 0;
        const auto announced = [&] {
            // std::exchange stores the current count and returns the old one. If a desksLeft or
            // dayStarted signal came during this step, the step counts as announced for every
            // desk.
            const bool whole = std::exchange(wholeBoardsSeen, wholeBoards) < wholeBoards;
            // Otherwise the step must have put this desk's key among the board's changed keys.
            return board->takeChanged().contains(Board::key(QString(), address)) || whole;
        };
        for (const QString &step : steps.split(QStringLiteral(", "))) {
            const QStringList words = step.split(QLatin1Char(' '));
            const QString what = words.value(1);
            // The "restart", "midnight" and "elsewhere" steps have no second word. They get 0
            // instead of being parsed as a time by at().
            const qint64 ms = what.isEmpty() ? 0 : at(words.at(0));
            const int line = words.value(2).toInt();
            // Only line records and summaries were kept in records, so the rebuilt board sees no
            // connection. Each record is applied with the hour that Clock::hour gives for its
            // arrival time.
            if (step == QLatin1String("restart")) {
                newBoard();
                for (const StoredRecord &stored : std::as_const(records))
                    board->apply(stored, Clock::hour(stored.arrivedMs));
                // Drops the calls of desks with no connection, just as the central does after
                // reading the day back.
                board->dropOpenCallsOfUnheardDesks();
            } else if (step == QLatin1String("midnight")) {
                board->startDay(QStringLiteral("2026-12-14"));
            } else if (step == QLatin1String("elsewhere")) {
                board->markConnectionUnknown(QString(), address);
            } else if (what == QLatin1String("open")) {
                board->connectionOpened(QString(), address, ms);
            } else if (what == QLatin1String("close")) {
                board->connectionClosed(QString(), address, ms);
            } else {
                // "start", "end" and "hold" become the matching line records. Any other word, such
                // as "figures", becomes a summary whose count grows by one at each such step, so
                // every one of them counts a new call.
                const StoredRecord r =
                    what == QLatin1String("start")
                        ? record(StoredRecord::Kind::LineStarted, ms, line, -1, -1, {}, address)
                    : what == QLatin1String("end")
                        ? record(StoredRecord::Kind::CallEnded, ms, line, -1, -1, {}, address)
                    : what == QLatin1String("hold")
                        ? record(StoredRecord::Kind::Hold, ms, line, -1, -1, {}, address)
                        : record(StoredRecord::Kind::Summary, ms, 0, ++count, 60, QStringLiteral("AB"),
                                 address);
                records.append(r);
                board->apply(r, Clock::hour(ms));
            }
            // Every step must reach the open pages, either as a change to this desk or as a
            // request to send the whole board again.
            QVERIFY2(announced(), qPrintable(step));
        }
        const QJsonArray desks =
            BoardJson::snapshot(*board, {QString(), true}, 0).value(QStringLiteral("desks")).toArray();
        // An empty desks list is written as "gone". Otherwise the single card is turned into
        // "state HH:mm" by stateOf for the comparison.
        QCOMPARE(desks.isEmpty() ? QStringLiteral("gone") : stateOf(desks.first().toObject()), state);
        QVERIFY(desks.size() <= 1);
    }
};

// Supplies main() with a Qt application that has no GUI and runs every test slot of BoardTest.
QTEST_GUILESS_MAIN(BoardTest)
#include "board_test.moc"
