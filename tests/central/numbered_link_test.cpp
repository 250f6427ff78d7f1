// SPDX-License-Identifier: MIT
// The numbered link as orlavid-central keeps it, with desks written here
// byte for byte: each record stored and counted once however often it comes,
// in the hour it happened at the desk, acknowledged once it is durable; and
// since when a desk is free or holds a caller, as the desk says, also after
// orlavid-central was started again.
#include "central.h"
#include "desk_socket.h"
#include "options_in.h"
#include "sqlite_rows.h"
#include "web/board_json.h"

#include <QDateTime>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
constexpr int Patience = 30000;

/// 13 December 2026 at @p hour:@p minute, local time.
qint64 at(int hour, int minute, int second = 0)
{
    return QDateTime(QDate(2026, 12, 13), QTime(hour, minute, second)).toMSecsSinceEpoch();
}

QByteArray esc(const QByteArray &text)
{
    return '\x1b' + text + '\n';
}

/// A desk on the numbered link from 127.0.0.N, written by hand.
class NumberedDesk
{
public:
    /// Connects, offers the numbered link, waits for the answer and says which run it is.
    bool open(quint16 port, int n, const QByteArray &run, qint64 first = 1, qint64 ageMs = 0)
    {
        m_socket = connectDesk(port, QStringLiteral("127.0.0.%1").arg(n));
        if (!m_socket)
            return false;
        m_inbox.clear();
        m_socket->write(Records::VersionOffer.toByteArray());
        if (!waitFor(Records::NumberedAnswer.toByteArray()))
            return false;
        send(esc("n " + run + " 4142 " + QByteArray::number(first) + ' ' + QByteArray::number(ageMs)));
        return true;
    }
    void send(const QByteArray &bytes)
    {
        m_socket->write(bytes);
        m_socket->flush();
    }
    /// Waits until the central has written @p bytes (among the echo).
    bool waitFor(const QByteArray &bytes)
    {
        return waitOnDesk(*m_socket, [&] {
            m_inbox += m_socket->readAll();
            return m_inbox.contains(bytes);
        });
    }
    void close()
    {
        m_socket->disconnectFromHost();
        m_socket.reset();
    }

private:
    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_inbox;
};

/// The card of the desk at 127.0.0.N.
QJsonObject card(const Central &central, int n, qint64 nowMs)
{
    const QJsonObject snapshot = BoardJson::snapshot(central.board(), {QString(), true}, nowMs);
    for (const QJsonValue &desk : snapshot.value(QStringLiteral("desks")).toArray()) {
        if (desk[QStringLiteral("desk")].toString() == QStringLiteral("127.0.0.%1").arg(n))
            return desk.toObject();
    }
    return {};
}

/// Whether @p ms is @p expected, give or take the moments the test itself took (the clock runs on).
bool near(qint64 ms, qint64 expected)
{
    return ms >= expected && ms - expected < 2000;
}

qint64 field(const QJsonObject &object, const char *name)
{
    return object.value(QLatin1String(name)).toInteger(-1);
}

/// How many rows of @p kind the SQLite file holds.
qint64 storedRows(const QString &path, const QString &kind)
{
    const QVariantList rows =
        sqliteRows(path, QStringLiteral("SELECT COUNT(*) FROM records WHERE kind = ?"), kind);
    return rows.isEmpty() ? -1 : rows.first().toLongLong();
}
} // namespace

class NumberedLinkTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    Clock m_clock;
    std::unique_ptr<Central> m_central;

    bool startCentral()
    {
        m_central = std::make_unique<Central>(optionsIn(m_dir), Central::LineSink(), &m_clock);
        return m_central->start() && QTest::qWaitFor([&] { return m_central->seeded(); }, Patience);
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_clock.setNow(at(10, 5));
        QVERIFY(startCentral());
    }
    void cleanup()
    {
        if (m_central)
            m_central->stop();
        m_central.reset();
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
    }

    // Two calls and an undo, sent again whole after every reconnect as a desk
    // whose acknowledgements were lost would: counted once, stored once,
    // and each acknowledged.
    void countsAndStoresEachRecordOnce()
    {
        const quint16 port = m_central->deskPort();
        const QByteArray calls = esc("b 1 9000 0 0") + esc("e 2 8000 0 1 0 0 1 1") + esc("b 3 5000 1 0") +
                                 esc("p 4 4000 1 1") + esc("b 5 2000 1 1") + esc("e 6 0 1 2 2 1 2 2");
        const QByteArray undo = esc("u 7 0 1 1");
        for (int round = 0; round < 3; ++round) {
            NumberedDesk desk;
            QVERIFY(desk.open(port, 21, "00000000000000aa"));
            desk.send(calls + undo + esc("w 0"));
            QVERIFY2(desk.waitFor(Records::acknowledgement(7)), "acknowledged up to the undo");
            desk.close();
        }
        const QJsonObject c = card(*m_central, 21, m_clock.nowMs());
        QCOMPARE(field(c, "calls"), 1);
        QCOMPARE(field(c, "unseen"), 0);
        QCOMPARE(c.value(QLatin1String("initials")).toString(), QStringLiteral("AB"));
        const QList<Board::CallRow> rows = m_central->board().calls({QString(), true});
        QCOMPARE(rows.size(), 1); // the undone call is gone
        QCOMPARE(rows[0].call.line, 1);
        QCOMPARE(rows[0].call.talkSeconds, 1);

        // Every record taken is in the database, then it is read.
        QVERIFY(QTest::qWaitFor([&] { return m_central->store().status().queued == 0; }, Patience));
        QVERIFY(m_central->stop());
        m_central.reset();
        const QString file = m_dir.filePath(QStringLiteral("central.sqlite"));
        QCOMPARE(storedRows(file, QStringLiteral("summary")), 3); // two ends and the undo
        QCOMPARE(storedRows(file, QStringLiteral("start")), 3);
        QCOMPARE(storedRows(file, QStringLiteral("hold")), 1);
    }

    // Calls made while the link was down come with how long ago they ended:
    // they count in that hour; with their talk and hold as the desk measured.
    void countsReplayedCallsInTheirHour()
    {
        NumberedDesk desk;
        QVERIFY(desk.open(m_central->deskPort(), 22, "00000000000000bb"));
        // At 10:05: one call ended at 08:59:30, one at 09:40.
        desk.send(esc("e 1 3930000 2 95 20 1 1 95") + esc("e 2 1500000 0 65 0 0 2 80") + esc("w 1500000"));
        QVERIFY(desk.waitFor(Records::acknowledgement(2)));
        const QJsonObject hours = BoardJson::hours(m_central->board(), {QString(), true});
        const QJsonArray centre = hours.value(QLatin1String("centre")).toArray();
        QCOMPARE(centre[8].toInt(), 1);
        QCOMPARE(centre[9].toInt(), 1);
        QCOMPARE(centre[10].toInt(), 0);
        const QJsonObject agent = hours.value(QLatin1String("agents")).toArray().first().toObject();
        QCOMPARE(field(agent, "longest"), 95);
        QCOMPARE(field(agent, "averageHold"), 10);
        QCOMPARE(field(agent, "holds"), 1);
        const QJsonObject c = card(*m_central, 22, m_clock.nowMs());
        QCOMPARE(c.value(QLatin1String("state")).toString(), QStringLiteral("free"));
        QVERIFY(near(field(c, "stateSince"), at(9, 40)));
    }

    // A desk of the previous release never offers the numbered link: it gets
    // its echo and nothing else, and its calls count as they always did.
    void takesADeskOfThePreviousReleaseAsBefore()
    {
        auto desk = connectDesk(m_central->deskPort(), QStringLiteral("127.0.0.25"));
        QVERIFY(desk);
        const QByteArray stream = Records::session(0xee, u"OL") + Records::lineStatus(1, 0) +
                                  Records::hold(0) + Records::lineStatus(1, 0) +
                                  Records::callSummary(QStringLiteral("OL"), 1, 1, 5) +
                                  Records::lineStatus(0, 0);
        QVERIFY(sendAndAwaitEcho(*desk, stream));
        QVERIFY(QTest::qWaitFor([&] { return field(card(*m_central, 25, 0), "calls") == 1; }, Patience));
        QTest::qWait(100); // time enough for an acknowledgement that must not come
        QCOMPARE(desk->readAll(), QByteArray());
        QCOMPARE(card(*m_central, 25, 0).value(QLatin1String("state")).toString(), QStringLiteral("free"));
    }

    // The run says how long ago it began; begun before midnight, it still
    // counts today with its initials, and a call sent again after
    // orlavid-central was started again counts once.
    void countsARunBegunOnAnEarlierDay_data()
    {
        QTest::addColumn<qint64>("ageMs");
        QTest::newRow("begun today") << qint64(2 * 3600 * 1000);
        QTest::newRow("begun yesterday") << qint64(11 * 3600 * 1000);
    }

    void countsARunBegunOnAnEarlierDay()
    {
        QFETCH(qint64, ageMs);
        const QByteArray run = "00000000000000ee";
        NumberedDesk desk;
        QVERIFY(desk.open(m_central->deskPort(), 28, run, 1, ageMs));
        desk.send(esc("b 1 60000 2 0") + esc("e 2 0 2 60 0 0 1 60") + esc("w 0"));
        QVERIFY(desk.waitFor(Records::acknowledgement(2)));
        desk.close();
        QVERIFY(m_central->stop());
        QVERIFY(startCentral());
        // The acknowledgement was lost with the link: the desk sends the call again.
        QVERIFY(desk.open(m_central->deskPort(), 28, run, 1, ageMs + 1000));
        desk.send(esc("b 1 61000 2 0") + esc("e 2 1000 2 60 0 0 1 60") + esc("w 1000"));
        QVERIFY(desk.waitFor(Records::acknowledgement(2)));
        QVERIFY(QTest::qWaitFor([&] { return field(card(*m_central, 28, 0), "stateSince") > 0; }, Patience));
        const QJsonObject c = card(*m_central, 28, m_clock.nowMs());
        QCOMPARE(c.value(QLatin1String("initials")).toString(), QStringLiteral("AB"));
        QCOMPARE(field(c, "calls"), 1);
        QCOMPARE(field(c, "unseen"), 0);
        const QList<Board::CallRow> rows = m_central->board().calls({QString(), true});
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].call.line, 3);
        QCOMPARE(rows[0].call.talkSeconds, 60);
    }

    // Undo Last just after midnight takes back the last call of the day
    // before: today counts today's calls alone, at their own average.
    void takesBackACallOfTheDayBefore()
    {
        m_clock.setNow(at(23, 50));
        NumberedDesk desk;
        QVERIFY(desk.open(m_central->deskPort(), 26, "00000000000000ff"));
        // Calls of 100 s and 500 s: 2 calls, average 300.
        desk.send(esc("e 1 0 0 100 0 0 1 100") + esc("e 2 0 0 500 0 0 2 300") + esc("w 0"));
        QVERIFY(desk.waitFor(Records::acknowledgement(2)));
        m_clock.setNow(at(23, 59, 59) + 900);
        QTRY_COMPARE_WITH_TIMEOUT(m_central->board().day(), QStringLiteral("2026-12-14"), Patience);
        m_clock.setNow(at(23, 59, 59) + 11000);
        // The 500 s call taken back (1 call, average 100), then one of 60 s (2 calls, average 80).
        desk.send(esc("u 3 0 1 100") + esc("b 4 60000 1 0") + esc("e 5 0 1 60 0 0 2 80") + esc("w 0"));
        QVERIFY(desk.waitFor(Records::acknowledgement(5)));
        const QJsonObject c = card(*m_central, 26, m_clock.nowMs());
        QCOMPARE(field(c, "calls"), 1);
        QCOMPARE(field(c, "average"), 60);
        const QJsonObject agent = BoardJson::hours(m_central->board(), {QString(), true})
                                      .value(QLatin1String("agents"))
                                      .toArray()
                                      .first()
                                      .toObject();
        QCOMPARE(field(agent, "calls"), 1);
        QCOMPARE(field(agent, "average"), 60);
    }

    // What the desk did just before midnight while its link was down comes
    // after midnight: it belongs to the day before, and today counts from
    // where it left the desk's figures.
    void countsTodayFromWhatCameLateOfTheDayBefore_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<int>("late");
        QTest::addColumn<QByteArray>("after");
        // Calls of 100 s and 500 s the day before, one of 60 s today.
        QTest::newRow("a call ended") << esc("e 1 0 0 100 0 0 1 100") << 2
                                      << esc("e 2 600000 0 500 0 0 2 300") + esc("e 3 0 0 60 0 0 3 220");
        QTest::newRow("an undo") << esc("e 1 0 0 100 0 0 1 100") + esc("e 2 0 0 500 0 0 2 300") << 3
                                 << esc("u 3 600000 1 100") + esc("e 4 0 0 60 0 0 2 80");
    }

    void countsTodayFromWhatCameLateOfTheDayBefore()
    {
        QFETCH(QByteArray, before);
        QFETCH(int, late);
        QFETCH(QByteArray, after);
        const QByteArray run = "0000000000000abc";
        m_clock.setNow(at(23, 40));
        NumberedDesk desk;
        QVERIFY(desk.open(m_central->deskPort(), 27, run));
        desk.send(before + esc("w 0"));
        QVERIFY(desk.waitFor(Records::acknowledgement(late - 1)));
        desk.close();
        m_clock.setNow(at(23, 59, 59) + 900);
        QTRY_COMPARE_WITH_TIMEOUT(m_central->board().day(), QStringLiteral("2026-12-14"), Patience);
        // At 00:05 the link is back, with what happened at 23:55 and a call of today.
        m_clock.setNow(at(23, 55) + 600000);
        QVERIFY(desk.open(m_central->deskPort(), 27, run, late, 1500000));
        desk.send(after + esc("w 0"));
        QVERIFY(desk.waitFor(Records::acknowledgement(late + 1)));
        const QJsonObject c = card(*m_central, 27, m_clock.nowMs());
        QCOMPARE(field(c, "calls"), 1);
        QCOMPARE(field(c, "unseen"), 0);
        QCOMPARE(field(c, "average"), 60);
    }

    // A held line and a free desk: orlavid-central is started again and the
    // desks come back saying where they stand; the times in state go on, and
    // the agents' tiles add up.
    void keepsTimeInStateAcrossARestart()
    {
        NumberedDesk holding, free;
        QVERIFY(holding.open(m_central->deskPort(), 23, "00000000000000cc"));
        QVERIFY(free.open(m_central->deskPort(), 24, "00000000000000dd"));
        // Line 1 talked 30 s, held for 20 s now; the other desk free for 14 s.
        holding.send(esc("b 1 50000 0 0") + esc("p 2 20000 0 30") + esc("w - 0 h 30 20000"));
        free.send(esc("w 14000"));
        QVERIFY(holding.waitFor(Records::acknowledgement(2)));
        QVERIFY(QTest::qWaitFor([&] { return field(card(*m_central, 24, 0), "stateSince") > 0; }, Patience));
        const QJsonObject held = card(*m_central, 23, m_clock.nowMs());
        const QJsonObject line = held.value(QLatin1String("openCalls")).toArray().first().toObject();
        QCOMPARE(held.value(QLatin1String("state")).toString(), QStringLiteral("holding"));
        QVERIFY(near(field(line, "heldSince"), at(10, 4, 40)));
        QCOMPARE(field(line, "talk"), 30);
        const qint64 freeSince = field(card(*m_central, 24, 0), "stateSince");
        QVERIFY(near(freeSince, at(10, 4, 46)));

        holding.close();
        free.close();
        QVERIFY(m_central->stop());
        m_clock.setNow(at(10, 6));
        QVERIFY(startCentral());
        QVERIFY(holding.open(m_central->deskPort(), 23, "00000000000000cc", 3, 180000));
        QVERIFY(free.open(m_central->deskPort(), 24, "00000000000000dd", 1, 180000));
        holding.send(esc("w - 0 h 30 80000"));
        free.send(esc("w 74000"));
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QJsonObject c = card(*m_central, 23, 0);
                return c.value(QLatin1String("state")) == QLatin1String("holding") &&
                       card(*m_central, 24, 0).value(QLatin1String("connected")).toBool() &&
                       near(field(card(*m_central, 24, 0), "stateSince"), at(10, 4, 46));
            },
            Patience));
        const QJsonObject again = card(*m_central, 23, m_clock.nowMs());
        QVERIFY(near(field(again.value(QLatin1String("openCalls")).toArray().first().toObject(), "heldSince"),
                     at(10, 4, 40)));

        const QJsonObject centre = BoardJson::snapshot(m_central->board(), {QString(), true}, 0)
                                       .value(QLatin1String("centre"))
                                       .toObject();
        const QJsonObject agents = centre.value(QLatin1String("agents")).toObject();
        QCOMPARE(field(agents, "holding"), 1);
        QCOMPARE(field(agents, "free"), 1);
        QCOMPARE(field(agents, "talking") + field(agents, "offline") + field(agents, "holding") +
                     field(agents, "free"),
                 field(centre, "desks"));
    }
};

QTEST_GUILESS_MAIN(NumberedLinkTest)
#include "numbered_link_test.moc"
