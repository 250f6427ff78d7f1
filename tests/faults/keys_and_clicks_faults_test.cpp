// SPDX-License-Identifier: MIT
#include "appearance.h"
#include "fault_steps.h"
#include "peers.h"

#include <QKeyEvent>
#include <QRandomGenerator>

#include <cfenv>

namespace {

// randomActions stops once its list holds this many actions, Seconds included. The list therefore
// ends with 10,000 or 10,001 entries.
constexpr int Presses = 10000;

/// The seed of the run: ORLAVID_TEST_SEED when set, so a failure can be
/// replayed, else a new one; printed either way.
quint32 seed()
{
    // If the variable is unset or not a number, ok stays false and a system-random seed is drawn.
    // A given "0" is still taken as a seed.
    bool ok = false;
    const quint32 given = qEnvironmentVariable("ORLAVID_TEST_SEED").toUInt(&ok);
    const quint32 seed = ok ? given : QRandomGenerator::system()->generate();
    qInfo("seed %u (set ORLAVID_TEST_SEED=%u to run it again)", seed, seed);
    return seed;
}

/// One key press or click of the agent's, or a second passing.
struct Action
{
    enum Kind { Keypad, Start, Pause, Undo, Second } kind;
    // Zero-based: text() shows line index 2 as "3".
    int n = 0; ///< keypad digit, or line index

    QString text() const
    {
        switch (kind) {
        case Keypad:
            return QStringLiteral("keypad %1").arg(n);
        case Start:
            return QStringLiteral("click Start/Stop %1").arg(n + 1);
        case Pause:
            return QStringLiteral("click Pause %1").arg(n + 1);
        case Undo:
            return QStringLiteral("click Undo Last");
        case Second:
            break;
        }
        // A Second breaks out of the switch and gets its text here.
        return QStringLiteral("a second of the running line");
    }
};

QList<Action> randomActions(QRandomGenerator &random)
{
    QList<Action> actions;
    while (actions.size() < Presses) {
        const int pick = int(random.bounded(14));
        if (pick < 5)
            actions.append(Action{Action::Keypad, pick});
        else if (pick < 9)
            actions.append(Action{Action::Start, pick - 5});
        else if (pick < 13)
            actions.append(Action{Action::Pause, pick - 9});
        else
            actions.append(Action{Action::Undo, 0});
        // About one action in four is followed by a second of running time.
        if (random.bounded(4) == 0)
            actions.append(Action{Action::Second, 0});
    }
    return actions;
}

// brokenInvariants indexes this list with int(state), so its entries follow the values of
// LineState. Line index 1 in the second state should read "Stop Timer 2".
const QStringList captionPrefix{QStringLiteral("Start Timer "), QStringLiteral("Stop Timer "),
                                QStringLiteral("Restart Timer ")};

/// What is wrong with the desk now; empty when every invariant holds.
QStringList brokenInvariants(StartedDesk &desk)
{
    QStringList broken;
    // Each failed check adds its message rather than stopping, so one report names every broken
    // invariant at once.
    const auto expect = [&broken](bool holds, const QString &what) {
        if (!holds)
            broken.append(what);
    };
    const CallStatistics &statistics = desk.statistics();
    int running = 0;
    for (int i = 0; i < 4; ++i) {
        const LineState state = desk.lines().state(i);
        const QString line = QStringLiteral("line %1: ").arg(i + 1);
        running += state == LineState::Running;
        // A line's tick timer runs exactly when that line is Running.
        expect(desk.lines().tick(i).isActive() == (state == LineState::Running),
               line + QStringLiteral("timer"));
        expect(desk.startButton(i)->text() == captionPrefix.at(int(state)) + QString::number(i + 1),
               line + QStringLiteral("caption ") + desk.startButton(i)->text());
        const qint64 seconds = desk.lines().elapsedSeconds(i);
        expect(seconds >= 0, line + QStringLiteral("time"));
        // The seconds field must stay below 60, because whole minutes are shown elsewhere.
        expect(desk.shownSeconds(i) == seconds && desk.seconds(i)->text().toInt() < 60,
               line + QStringLiteral("time shown"));
        // An idle line holds no time.
        expect(state != LineState::Idle || seconds == 0, line + QStringLiteral("idle with time"));
    }
    expect(running <= 1, QStringLiteral("%1 lines running").arg(running));

    const qint64 count = statistics.callCount();
    expect(count >= 0, QStringLiteral("count below 0"));
    qint64 perHour = 0;
    for (const qint16 calls : statistics.callsPerHour()) {
        expect(calls >= 0, QStringLiteral("an hour counter below 0"));
        perHour += calls;
    }
    // Every call ends at 10:30 here, so each counted call is in an hour.
    expect(perHour == count, QStringLiteral("%1 calls in the hours, %2 counted").arg(perHour).arg(count));
    const qint64 total = statistics.totalSeconds();
    expect(total >= 0, QStringLiteral("total %1").arg(total));
    // nearbyint follows the current rounding mode, which the test checks is to-nearest. So 5 s
    // over 2 calls gives 2.5, which rounds to 2, and 7 s over 2 calls gives 3.5, which rounds to
    // 4. With no calls the average is 0.
    const qint64 average = count > 0 ? qint64(std::nearbyint(double(total) / double(count))) : 0;
    expect(statistics.averageSeconds() == average, QStringLiteral("average %1 s of %2 s in %3 calls")
                                                       .arg(statistics.averageSeconds())
                                                       .arg(total)
                                                       .arg(count));
    const qint64 last = statistics.lastCallSeconds();
    // The five figures are count, average minutes, average seconds, last minutes and last seconds.
    // An average of 64 s shows as "1" and "4".
    expect(desk.shownFigures() == QStringList({QString::number(count), QString::number(average / 60),
                                               QString::number(average % 60), QString::number(last / 60),
                                               QString::number(last % 60)}),
           QStringLiteral("figures shown ") + desk.shownFigures().join(QLatin1Char(' ')));
    // Undo Last is enabled exactly when the statistics can undo.
    expect(desk.button("cmdUndoLast")->isEnabled() == statistics.canUndo(),
           QStringLiteral("Undo Last enabled"));
    return broken;
}

} // namespace

class KeysAndClicksFaultsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { applyAppearance(); }

    /// Ten thousand keypad presses and clicks in random order, as fast as
    /// they come: after each one every invariant of the lines and the figures
    /// holds, and the central PC gets exactly the records of the starts and
    /// ends that happened, with the figures shown at each end.
    void randomPressesAndClicks()
    {
        // Half-way cases of the average round to the even neighbour.
        QCOMPARE(std::fegetround(), FE_TONEAREST);
        FaultyCentralPc centralPc(FaultyCentralPc::Behaviour::Collect);
        StartedDesk desk(centralPc.port());
        desk.answerStartUp(initials(QStringLiteral("AB"), Entry::Keys));
        desk.start();

        // The seed is printed before the run, so any failing order of actions can be replayed.
        const quint32 runSeed = seed();
        QRandomGenerator random(runSeed);
        const QList<Action> actions = randomActions(random);
        QByteArray expected;
        // Holds each line's state from just before an action, so that changes can be found after
        // it.
        QList<LineState> before(4, LineState::Idle);
        QString failure;
        qsizetype done = 0;
        const auto act = [&](const Action &action) {
            for (int i = 0; i < 4; ++i)
                before[i] = desk.lines().state(i);
            switch (action.kind) {
            case Action::Keypad: {
                if (!pressAtFocus(Qt::Key_0 + action.n, Qt::KeypadModifier))
                    failure = QStringLiteral("no control has the focus");
                break;
            }
            case Action::Start:
                QTest::mouseClick(desk.startButton(action.n), Qt::LeftButton);
                break;
            case Action::Pause:
                QTest::mouseClick(desk.pauseButton(action.n), Qt::LeftButton);
                break;
            case Action::Undo:
                QTest::mouseClick(desk.button("cmdUndoLast"), Qt::LeftButton);
                break;
            case Action::Second:
                for (int i = 0; i < 4; ++i)
                    if (desk.lines().state(i) == LineState::Running)
                        desk.run(i, 1);
                break;
            }
            // The records of what happened: a start or resume, or an end
            // with the figures now shown.
            for (int i = 0; i < 4; ++i) {
                const LineState now = desk.lines().state(i);
                // Moving into Running from any other state adds a start record. Running to Paused
                // adds nothing.
                if (now == LineState::Running && before[i] != LineState::Running)
                    expected += lineStatusRecord(1, i);
                if (now == LineState::Idle && before[i] == LineState::Running)
                    expected += callSummaryRecord("AB", desk.label("lblAantCalls")->text().toLongLong(),
                                                  desk.label("lblGemMin")->text().toLongLong(),
                                                  desk.label("lblGemSec")->text().toLongLong()) +
                                lineStatusRecord(0, i);
            }
        };

        // At most one line runs at every change of a line, inside an action too.
        connect(&desk.lines(), &LineTimers::lineChanged, this, [&] {
            // lineChanged can fire several times within one action. This catches two lines running
            // even briefly, although the checks after each action only see the final state.
            int running = 0;
            for (int i = 0; i < 4; ++i)
                running += desk.lines().state(i) == LineState::Running;
            // Only the first failure is kept, so the report points at where things first went
            // wrong.
            if (running > 1 && failure.isEmpty())
                failure = QStringLiteral("during action %1: %2 lines running").arg(done).arg(running);
        });

        QList<Stepper::Step> steps;
        for (const Action &action : actions)
            steps.append([&, action] {
                // Once something has failed, the remaining steps do nothing, which leaves the desk
                // as it was at the failure.
                if (!failure.isEmpty())
                    return;
                act(action);
                const QStringList broken = brokenInvariants(desk);
                if (failure.isEmpty() && !broken.isEmpty())
                    failure = QStringLiteral("after action %1 (%2): %3")
                                  .arg(done)
                                  .arg(action.text(), broken.join(QStringLiteral("; ")));
                // Counts finished actions. The failure messages use it to number the action
                // involved.
                ++done;
            });
        // Stepper runs one action per pass of the event loop, so the desk's own events run between
        // them.
        QVERIFY(Stepper().run(steps));
        QVERIFY2(failure.isEmpty(), qPrintable(failure + QStringLiteral(", seed %1").arg(runSeed)));
        // Every action ran, and none was cut short by the timeout.
        QCOMPARE(done, actions.size());

        qInfo("%lld calls ended, %lld counted after the undos, %lld bytes of records",
              qint64(expected.count("li00")), desk.statistics().callCount(), qint64(expected.size()));
        // The run did reach every kind of moment.
        QVERIFY(desk.statistics().callCount() > 0);
        // "li00" occurs only at the start of a stop record, so this counts ended calls. More than
        // 100 shows that the random run really did start and finish calls.
        QVERIFY(expected.count("li00") > 100);
        expected = markTheEnd(desk, expected);
        QVERIFY(centralPc.waitForBytes(expected.size()));
        QCOMPARE(centralPc.received(), expected);
        // No dialog appeared after the start-up.
        QCOMPARE(desk.laterDialogs(), QStringList());
        QVERIFY(visibleMessageBoxes().isEmpty());
    }
};

QTEST_MAIN(KeysAndClicksFaultsTest)
#include "keys_and_clicks_faults_test.moc"
