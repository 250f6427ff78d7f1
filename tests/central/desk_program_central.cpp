// SPDX-License-Identifier: MIT
#include "central_fixture.h"
#include "desk_program.h"
#include "picture_folder.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The built desk program on an X display of its own, driven with xdotool as an
// agent would, reporting to the built orlavid-central; what the board shows is
// read from its API.

using namespace central_test;

namespace {

/// orlavid-central on an SQLite file of @p dir, on the given ports (0: the system picks).
std::unique_ptr<CentralProcess> startCentral(const QTemporaryDir &dir, quint16 deskPort = 0,
                                             quint16 httpPort = 0)
{
    auto central = std::make_unique<CentralProcess>(
        QStringList{QStringLiteral("--database"), dir.filePath(QStringLiteral("central.sqlite")),
                    QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(deskPort),
                    QStringLiteral("--http"), QStringLiteral("127.0.0.1:%1").arg(httpPort)},
        QProcessEnvironment{}, dir.path());
    if (!central->waitUntilListening())
        return nullptr;
    return central;
}

QJsonObject getJson(quint16 httpPort, const QString &path)
{
    return QJsonDocument::fromJson(httpGet(httpPort, path).body).object();
}

/// The desk card of /api/desks whose agent is @p initials, or an empty object.
QJsonObject cardOf(const QJsonObject &board, const QString &initials)
{
    for (const QJsonValue &desk : board.value(QLatin1String("desks")).toArray()) {
        if (desk[QLatin1String("initials")].toString() == initials)
            return desk.toObject();
    }
    return {};
}

/// The agent of /api/hours named @p initials, or an empty object.
QJsonObject agentOf(const QJsonObject &hours, const QString &initials)
{
    for (const QJsonValue &agent : hours.value(QLatin1String("agents")).toArray()) {
        if (agent[QLatin1String("initials")].toString() == initials)
            return agent.toObject();
    }
    return {};
}

/// Whether the card of @p initials comes to satisfy @p condition within the patience.
template <typename Condition>
bool waitForCard(quint16 httpPort, const QString &initials, Condition condition, QJsonObject *board = nullptr)
{
    QJsonObject seen;
    const bool met = QTest::qWaitFor(
        [&] {
            seen = getJson(httpPort, QStringLiteral("/api/desks"));
            return condition(cardOf(seen, initials));
        },
        Patience);
    if (!met)
        qWarning().noquote() << "the board at the end:" << QJsonDocument(seen).toJson(QJsonDocument::Compact);
    if (board)
        *board = seen;
    return met;
}

/// Whether the board comes to show @p initials connected.
bool waitForConnected(quint16 httpPort, const QString &initials)
{
    return waitForCard(httpPort, initials, [](const QJsonObject &card) {
        return card.value(QLatin1String("connected")).toBool();
    });
}

QJsonArray openCalls(const QJsonObject &card)
{
    return card.value(QLatin1String("openCalls")).toArray();
}

int callsOf(const QJsonObject &card)
{
    return card.value(QLatin1String("calls")).toInt(-1);
}

/// Starts a call on line 1 and ends it once the board shows it open, as the agent would.
bool makeCall(quint16 httpPort, const QString &initials, int callsAfter)
{
    return pressKey("KP_1") &&
           waitForCard(httpPort, initials,
                       [](const QJsonObject &card) { return openCalls(card).size() == 1; }) &&
           pressKey("KP_1") && waitForCard(httpPort, initials, [&](const QJsonObject &card) {
               return openCalls(card).isEmpty() && callsOf(card) == callsAfter;
           });
}

/// Clicks the main window's Undo Last (its place as the window lays it out).
bool clickUndoLast()
{
    const auto window = xdotool({QStringLiteral("getactivewindow")});
    return window && xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"),
                              QString::fromLatin1(*window), QStringLiteral("70"), QStringLiteral("284"),
                              QStringLiteral("click"), QStringLiteral("1")});
}

/// The card's state word ("talking", "holding", "free", "offline").
QString stateOf(const QJsonObject &card)
{
    return card.value(QLatin1String("state")).toString();
}

/// Waits @p ms of real time, the event loop running.
void pass(int ms)
{
    QTest::qWait(ms);
}

/// orlavid-central on an SQLite file of its own, and the pictures of the desk
/// programs that report to it.
struct Office
{
    QTemporaryDir dir;
    PictureFolder pictures;
    std::unique_ptr<CentralProcess> central = startCentral(dir);

    /// The desk program started, logged in by @p initials and shown
    /// connected on the board; null when any of that failed.
    std::unique_ptr<DeskProgram> logIn(const QString &initials)
    {
        auto desk =
            std::make_unique<DeskProgram>(QStringLiteral(ORLAVID_PATH), central->deskPort, pictures.folder());
        if (!desk->startUp(initials) || !waitForConnected(central->httpPort, initials))
            return nullptr;
        return desk;
    }
};

} // namespace

class DeskProgramCentralTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString missing = whatDrivingADeskLacks(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
    }

    // One PC: AN makes a call, the program is started again, AN makes
    // another; then BO logs in on the same PC and makes one.
    void countsEveryRunAndEveryAgent()
    {
        Office office;
        QVERIFY(office.central);
        const quint16 http = office.central->httpPort;

        const auto run = [&](const QString &initials, int callsAfter) {
            const auto desk = office.logIn(initials);
            if (!desk || !makeCall(http, initials, callsAfter))
                return false;
            desk->end();
            // Its link closed with it.
            return waitForCard(http, initials, [](const QJsonObject &card) {
                return card.value(QLatin1String("connected")) == QJsonValue(false);
            });
        };
        QVERIFY(run(QStringLiteral("AN"), 1));
        QVERIFY2(run(QStringLiteral("AN"), 2), "the second run's call is counted");
        QVERIFY2(run(QStringLiteral("BO"), 1), "BO starts the day at 0 calls");

        const QJsonObject board = getJson(http, QStringLiteral("/api/desks"));
        QCOMPARE(board[QLatin1String("centre")][QLatin1String("calls")].toInt(), 3);
        QCOMPARE(cardOf(board, QStringLiteral("BO"))[QLatin1String("deskCalls")].toInt(), 3);

        const QJsonObject hours = getJson(http, QStringLiteral("/api/hours"));
        const QJsonObject an = agentOf(hours, QStringLiteral("AN")),
                          bo = agentOf(hours, QStringLiteral("BO"));
        QCOMPARE(an[QLatin1String("calls")].toInt(), 2);
        QCOMPARE(bo[QLatin1String("calls")].toInt(), 1);
        QCOMPARE(an[QLatin1String("unseen")].toInt(), 0);
        QCOMPARE(bo[QLatin1String("unseen")].toInt(), 0);
        QVERIFY(!an[QLatin1String("desk")].toString().isEmpty());
        QCOMPARE(bo[QLatin1String("desk")], an[QLatin1String("desk")]);
    }

    void showsAHeldLineHeld()
    {
        Office office;
        QVERIFY(office.central);
        const quint16 http = office.central->httpPort;
        const auto desk = office.logIn(QStringLiteral("AN"));
        QVERIFY(desk);

        QVERIFY(pressKey("KP_1"));
        QVERIFY(waitForCard(http, QStringLiteral("AN"), [](const QJsonObject &card) {
            return openCalls(card).size() == 1 && !openCalls(card)[0][QLatin1String("held")].toBool();
        }));
        QVERIFY(pressKey("KP_0"));
        QJsonObject board;
        QVERIFY(waitForCard(
            http, QStringLiteral("AN"),
            [](const QJsonObject &card) {
                return openCalls(card).size() == 1 && openCalls(card)[0][QLatin1String("held")].toBool();
            },
            &board));
        const QJsonObject line = openCalls(cardOf(board, QStringLiteral("AN")))[0].toObject();
        QCOMPARE(line[QLatin1String("line")].toInt(), 1);
        QVERIFY(line[QLatin1String("heldSince")].toDouble() >= line[QLatin1String("since")].toDouble());
        const QJsonObject centre = board[QLatin1String("centre")].toObject();
        QCOMPARE(centre[QLatin1String("held")].toInt(), 1);
        QCOMPARE(centre[QLatin1String("openCalls")].toInt(), 0);
    }

    // orlavid-central killed and started again on the same ports while a call
    // runs: the desk's link comes back by itself and tells the call again.
    void showsACallInProgressAfterTheCentralRestarts_data()
    {
        QTest::addColumn<bool>("freshStore");
        QTest::newRow("its store kept") << false;
        // Nothing stored to fold: the call can come only from what the desk tells.
        QTest::newRow("its store lost") << true;
    }

    void showsACallInProgressAfterTheCentralRestarts()
    {
        QFETCH(bool, freshStore);
        QTemporaryDir freshDir; // outlives the central started on it
        Office office;
        auto &central = office.central;
        QVERIFY(central);
        const quint16 deskPort = central->deskPort, http = central->httpPort;
        const auto desk = office.logIn(QStringLiteral("AN"));
        QVERIFY(desk);

        QVERIFY(pressKey("KP_1"));
        QJsonObject board;
        QVERIFY(waitForCard(
            http, QStringLiteral("AN"), [](const QJsonObject &card) { return openCalls(card).size() == 1; },
            &board));
        const qint64 since =
            openCalls(cardOf(board, QStringLiteral("AN")))[0][QLatin1String("since")].toInteger();
        // A call older than the tolerance below, so that one shown as just
        // started (at the reconnect) cannot pass for it.
        constexpr qint64 ToleranceMs = 2000; // whole seconds from the desk, plus its first retry interval
        QVERIFY(QTest::qWaitFor([&] { return QDateTime::currentMSecsSinceEpoch() - since > 2 * ToleranceMs; },
                                Patience));

        central->killHard();
        const qint64 killed = QDateTime::currentMSecsSinceEpoch();
        central = startCentral(freshStore ? freshDir : office.dir, deskPort, http);
        QVERIFY2(central, "started again on the same ports");
        QVERIFY(waitForCard(
            http, QStringLiteral("AN"),
            [](const QJsonObject &card) {
                return card.value(QLatin1String("connected")).toBool() && openCalls(card).size() == 1;
            },
            &board));
        const QJsonObject line = openCalls(cardOf(board, QStringLiteral("AN")))[0].toObject();
        const qint64 sinceAgain = line[QLatin1String("since")].toInteger();
        qInfo("the call shown again %lld ms after the kill, its start %+lld ms off",
              board[QLatin1String("now")].toInteger() - killed, sinceAgain - since);
        QCOMPARE(line[QLatin1String("line")].toInt(), 1);
        QCOMPARE(line[QLatin1String("held")].toBool(), false);
        QVERIFY2(qAbs(sinceAgain - since) <= ToleranceMs, qPrintable(QString::number(sinceAgain - since)));
        QCOMPARE(board[QLatin1String("centre")][QLatin1String("openCalls")].toInt(), 1);

        // Ended, it is one call.
        QVERIFY(pressKey("KP_1"));
        QVERIFY(waitForCard(
            http, QStringLiteral("AN"),
            [](const QJsonObject &card) { return openCalls(card).isEmpty() && callsOf(card) == 1; }, &board));
        QCOMPARE(board[QLatin1String("centre")][QLatin1String("calls")].toInt(), 1);
    }

    // What the desk says is what the board says: after Undo Last the count is
    // the desk's; a call with a hold shows its talk, not the hold on top; an
    // agent with a caller held and a second line talking is one agent in a
    // call; the day page's average is the board's.
    void boardFollowsUndoHoldAndConsult()
    {
        Office office;
        QVERIFY(office.central);
        const quint16 http = office.central->httpPort;
        const auto desk = office.logIn(QStringLiteral("UN"));
        QVERIFY(desk);
        const QString un = QStringLiteral("UN");

        QVERIFY(makeCall(http, un, 1));
        QVERIFY(makeCall(http, un, 2));
        QVERIFY(clickUndoLast());
        QVERIFY2(waitForCard(http, un, [](const QJsonObject &card) { return callsOf(card) == 1; }),
                 "Undo Last takes the call off the board");
        QCOMPARE(agentOf(getJson(http, QStringLiteral("/api/hours")), un)[QLatin1String("calls")].toInt(), 1);

        // 2 s talking, 3 s held, then talking again.
        QVERIFY(pressKey("KP_1"));
        QVERIFY(waitForCard(http, un, [](const QJsonObject &card) { return stateOf(card) == u"talking"; }));
        pass(2000);
        QVERIFY(pressKey("KP_0"));
        QVERIFY(waitForCard(http, un, [](const QJsonObject &card) { return stateOf(card) == u"holding"; }));
        pass(3000);
        QVERIFY(pressKey("KP_1"));
        QJsonObject board;
        QVERIFY(waitForCard(
            http, un, [](const QJsonObject &card) { return stateOf(card) == u"talking"; }, &board));
        const qint64 talkMs = board[QLatin1String("now")].toInteger() -
                              openCalls(cardOf(board, un))[0][QLatin1String("since")].toInteger();
        QVERIFY2(talkMs >= 1500 && talkMs < 4000, qPrintable(QString::number(talkMs)));

        // A consult: line 2 talks while line 1 waits. One agent, in a call.
        QVERIFY(pressKey("KP_2"));
        QVERIFY(waitForCard(
            http, un, [](const QJsonObject &card) { return openCalls(card).size() == 2; }, &board));
        const QJsonObject agents = board[QLatin1String("centre")][QLatin1String("agents")].toObject();
        QCOMPARE(stateOf(cardOf(board, un)), QStringLiteral("talking"));
        QCOMPARE(agents[QLatin1String("talking")].toInt(), 1);
        QCOMPARE(agents[QLatin1String("holding")].toInt() + agents[QLatin1String("free")].toInt() +
                     agents[QLatin1String("offline")].toInt(),
                 0);
        QCOMPARE(board[QLatin1String("centre")][QLatin1String("held")].toInt(), 1);

        // Both end: line 2, then line 1 resumed and ended.
        QVERIFY(pressKey("KP_2"));
        QVERIFY(pressKey("KP_1"));
        QVERIFY(pressKey("KP_1"));
        QVERIFY(waitForCard(
            http, un, [](const QJsonObject &card) { return callsOf(card) == 3 && openCalls(card).isEmpty(); },
            &board));
        // The day page reads the store, a moment behind the board.
        QJsonObject day;
        QVERIFY(QTest::qWaitFor(
            [&] {
                day = agentOf(getJson(http, QStringLiteral("/api/day")), un);
                return day[QLatin1String("calls")].toInt() == 3;
            },
            Patience));
        QCOMPARE(day[QLatin1String("average")].toInt(), cardOf(board, un)[QLatin1String("average")].toInt());
        QCOMPARE(day[QLatin1String("holds")].toInt(), 2); // the pause, and the consult's
    }

    // orlavid-central killed while a line is held: the hold's time goes on. Then
    // two calls are made while it is away: back, it shows them, in their hour,
    // without a further call, and the desk free since the second ended.
    void keepsTimeInStateAndCallsAcrossACentralOutage()
    {
        constexpr qint64 ToleranceMs = 2000;
        Office office;
        auto &central = office.central;
        QVERIFY(central);
        const quint16 deskPort = central->deskPort, http = central->httpPort;
        const QString ho = QStringLiteral("HO");
        const auto desk = office.logIn(ho);
        QVERIFY(desk);

        QVERIFY(pressKey("KP_1"));
        QVERIFY(waitForCard(http, ho, [](const QJsonObject &card) { return stateOf(card) == u"talking"; }));
        QVERIFY(pressKey("KP_0"));
        QJsonObject board;
        QVERIFY(waitForCard(
            http, ho, [](const QJsonObject &card) { return stateOf(card) == u"holding"; }, &board));
        const qint64 heldSince = openCalls(cardOf(board, ho))[0][QLatin1String("heldSince")].toInteger();
        pass(3000);

        central->killHard();
        central = startCentral(office.dir, deskPort, http);
        QVERIFY(central);
        QVERIFY(waitForCard(
            http, ho,
            [](const QJsonObject &card) {
                return card.value(QLatin1String("connected")).toBool() && stateOf(card) == u"holding";
            },
            &board));
        const qint64 heldAgain = openCalls(cardOf(board, ho))[0][QLatin1String("heldSince")].toInteger();
        QVERIFY2(qAbs(heldAgain - heldSince) <= ToleranceMs,
                 qPrintable(QString::number(heldAgain - heldSince)));

        central->killHard();
        QVERIFY(pressKey("KP_1")); // resumed, then ended: the first call
        QVERIFY(pressKey("KP_1"));
        pass(1200);
        QVERIFY(pressKey("KP_1")); // the second
        pass(1200);
        QVERIFY(pressKey("KP_1"));
        const qint64 secondEnded = QDateTime::currentMSecsSinceEpoch();
        const int hour = QDateTime::currentDateTime().time().hour();
        pass(2000);
        central = startCentral(office.dir, deskPort, http);
        QVERIFY(central);
        QElapsedTimer back;
        back.start();
        QVERIFY(waitForCard(
            http, ho,
            [](const QJsonObject &card) {
                return card.value(QLatin1String("connected")).toBool() && callsOf(card) == 2 &&
                       stateOf(card) == u"free";
            },
            &board));
        qInfo("the calls made while away on the board %lld ms after the central came back", back.elapsed());
        const QJsonObject card = cardOf(board, ho);
        QCOMPARE(card[QLatin1String("unseen")].toInt(), 0);
        const qint64 freeSince = card[QLatin1String("stateSince")].toInteger();
        QVERIFY2(qAbs(freeSince - secondEnded) <= ToleranceMs,
                 qPrintable(QString::number(freeSince - secondEnded)));
        const QJsonObject hours = getJson(http, QStringLiteral("/api/hours"));
        const QJsonArray perHour = agentOf(hours, ho)[QLatin1String("hours")].toArray();
        // Both ended in this hour, or the hour turned between them.
        QCOMPARE(perHour[hour].toInt() + (hour > 0 ? perHour[hour - 1].toInt() : 0), 2);
        QCOMPARE(hours[QLatin1String("unseen")].toInt(), 0);
    }
};

QTEST_GUILESS_MAIN(DeskProgramCentralTest)
#include "desk_program_central.moc"
