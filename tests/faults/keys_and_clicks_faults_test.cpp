// SPDX-License-Identifier: MIT
#include "appearance.h"
#include "fault_steps.h"
#include "peers.h"

#include <QKeyEvent>
#include <QRandomGenerator>

#include <array>
#include <cfenv>
#include <optional>

namespace {

constexpr int Presses = 10000;

/// The seed of the run: ORLAVID_TEST_SEED when set, so a failure can be
/// replayed, else a new one; printed either way.
quint32 seed()
{
    bool ok = false;
    const quint32 given = qEnvironmentVariable("ORLAVID_TEST_SEED").toUInt(&ok);
    const quint32 seed = ok ? given : QRandomGenerator::system()->generate();
    qInfo("seed %u (set ORLAVID_TEST_SEED=%u to run it again)", seed, seed);
    return seed;
}

/// One key press or click of the agent's, or time passing.
struct Action
{
    enum Kind { Keypad, Start, Pause, Undo, Second, PartSecond } kind;
    int n = 0; ///< keypad digit, line index, or milliseconds of a part-second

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
        case PartSecond:
            return QStringLiteral("%1 ms without a tick").arg(n);
        case Second:
            break;
        }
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
        if (random.bounded(4) == 0)
            actions.append(Action{Action::Second, 0});
        if (random.bounded(6) == 0)
            actions.append(Action{Action::PartSecond, 1 + int(random.bounded(999))});
    }
    return actions;
}

/// The records the central PC should get, from the agent's actions alone: a
/// call lasts the whole seconds of each of its running spans, a span's
/// part-second dropped; written here without the program's code.
class RecordModel
{
public:
    void startStop(int line)
    {
        m_undoOffered = true;
        Line &l = m_lines.at(std::size_t(line));
        if (l.state == Running) {
            endSpan(l);
            ++m_calls;
            m_total += l.seconds;
            m_undoable = l.seconds;
            const qint64 average = averageSeconds();
            records += "AB" + QByteArray::number(m_calls).rightJustified(3, '0') +
                       QByteArray::number(average / 60).rightJustified(2, '0') + ':' +
                       QByteArray::number(average % 60).rightJustified(2, '0');
            records += "li00" + QByteArray::number(line) + "00:00";
            l = Line{};
            return;
        }
        pauseAll();
        l.state = Running;
        records += "li01" + QByteArray::number(line) + "00:00";
    }
    void pause(int line)
    {
        Line &l = m_lines.at(std::size_t(line));
        if (l.state == Running) {
            endSpan(l);
            l.state = Paused;
        }
    }
    void pauseAll()
    {
        for (int i = 0; i < 4; ++i)
            pause(i);
    }
    void undo()
    {
        // Undo Last is a button that is disabled while it is not offered.
        if (!m_undoOffered)
            return;
        m_undoOffered = false;
        if (m_undoable) {
            --m_calls;
            m_total -= *m_undoable;
            m_undoable.reset();
        }
    }
    void pass(qint64 ms)
    {
        for (Line &l : m_lines)
            if (l.state == Running)
                l.spanMs += ms;
    }

    QByteArray records;

private:
    enum State { Idle, Running, Paused };
    struct Line
    {
        State state = Idle;
        qint64 seconds = 0; ///< whole seconds of the call's ended spans
        qint64 spanMs = 0;  ///< the running span so far
    };
    static void endSpan(Line &l)
    {
        l.seconds += l.spanMs / 1000;
        l.spanMs = 0;
    }
    /// The average in whole seconds, an exact half to the even neighbour.
    qint64 averageSeconds() const
    {
        if (m_calls == 0)
            return 0;
        const qint64 whole = m_total / m_calls, rest = m_total % m_calls;
        return 2 * rest > m_calls || (2 * rest == m_calls && whole % 2 == 1) ? whole + 1 : whole;
    }

    std::array<Line, 4> m_lines{};
    qint64 m_calls = 0;
    qint64 m_total = 0;
    bool m_undoOffered = false;
    std::optional<qint64> m_undoable;
};

const QStringList captionPrefix{QStringLiteral("Start Timer "), QStringLiteral("Stop Timer "),
                                QStringLiteral("Restart Timer ")};

/// What is wrong with the desk now; empty when every invariant holds.
QStringList brokenInvariants(StartedDesk &desk)
{
    QStringList broken;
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
        expect(desk.lines().tick(i).isActive() == (state == LineState::Running),
               line + QStringLiteral("timer"));
        expect(desk.startButton(i)->text() == captionPrefix.at(int(state)) + QString::number(i + 1),
               line + QStringLiteral("caption ") + desk.startButton(i)->text());
        const qint64 seconds = desk.lines().elapsedSeconds(i);
        expect(seconds >= 0, line + QStringLiteral("time"));
        // Up to date, but on a running line whose tick is still to come.
        const bool shownInStep = desk.shownSeconds(i) == seconds ||
                                 (state == LineState::Running && desk.shownSeconds(i) < seconds);
        expect(shownInStep && desk.seconds(i)->text().toInt() < 60, line + QStringLiteral("time shown"));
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
    const qint64 average = count > 0 ? qint64(std::nearbyint(double(total) / double(count))) : 0;
    expect(statistics.averageSeconds() == average, QStringLiteral("average %1 s of %2 s in %3 calls")
                                                       .arg(statistics.averageSeconds())
                                                       .arg(total)
                                                       .arg(count));
    const qint64 last = statistics.lastCallSeconds();
    expect(desk.shownFigures() == QStringList({QString::number(count), QString::number(average / 60),
                                               QString::number(average % 60), QString::number(last / 60),
                                               QString::number(last % 60)}),
           QStringLiteral("figures shown ") + desk.shownFigures().join(QLatin1Char(' ')));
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
    /// they come, with whole seconds and part-seconds passing between them:
    /// after each one every invariant of the lines and the figures holds, and
    /// the central PC gets, byte for byte, the records an independent model
    /// of the agent's actions writes.
    void randomPressesAndClicks()
    {
        // Half-way cases of the average round to the even neighbour.
        QCOMPARE(std::fegetround(), FE_TONEAREST);
        FaultyCentralPc centralPc(FaultyCentralPc::Behaviour::Collect);
        StartedDesk desk(centralPc.port());
        desk.answerStartUp(initials(QStringLiteral("AB"), Entry::Keys));
        desk.start();

        const quint32 runSeed = seed();
        QRandomGenerator random(runSeed);
        const QList<Action> actions = randomActions(random);
        RecordModel model;
        QString failure;
        qsizetype done = 0;
        const auto act = [&](const Action &action) {
            switch (action.kind) {
            case Action::Keypad: {
                if (!pressAtFocus(Qt::Key_0 + action.n, Qt::KeypadModifier))
                    failure = QStringLiteral("no control has the focus");
                if (action.n == 0)
                    model.pauseAll();
                else if (action.n <= 4)
                    model.startStop(action.n - 1);
                break;
            }
            case Action::Start:
                QTest::mouseClick(desk.startButton(action.n), Qt::LeftButton);
                model.startStop(action.n);
                break;
            case Action::Pause:
                QTest::mouseClick(desk.pauseButton(action.n), Qt::LeftButton);
                model.pause(action.n);
                break;
            case Action::Undo:
                QTest::mouseClick(desk.button("cmdUndoLast"), Qt::LeftButton);
                model.undo();
                break;
            case Action::Second:
                for (int i = 0; i < 4; ++i)
                    if (desk.lines().state(i) == LineState::Running)
                        desk.run(i, 1);
                model.pass(1000);
                break;
            case Action::PartSecond:
                // The event loop was busy: time passes, no tick comes.
                desk.monotonic.advanceMs(action.n);
                model.pass(action.n);
                break;
            }
        };

        // At most one line runs at every change of a line, inside an action too.
        connect(&desk.lines(), &LineTimers::lineChanged, this, [&] {
            int running = 0;
            for (int i = 0; i < 4; ++i)
                running += desk.lines().state(i) == LineState::Running;
            if (running > 1 && failure.isEmpty())
                failure = QStringLiteral("during action %1: %2 lines running").arg(done).arg(running);
        });

        QList<Stepper::Step> steps;
        for (const Action &action : actions)
            steps.append([&, action] {
                if (!failure.isEmpty())
                    return;
                act(action);
                const QStringList broken = brokenInvariants(desk);
                if (failure.isEmpty() && !broken.isEmpty())
                    failure = QStringLiteral("after action %1 (%2): %3")
                                  .arg(done)
                                  .arg(action.text(), broken.join(QStringLiteral("; ")));
                ++done;
            });
        QVERIFY(Stepper().run(steps));
        QVERIFY2(failure.isEmpty(), qPrintable(failure + QStringLiteral(", seed %1").arg(runSeed)));
        QCOMPARE(done, actions.size());

        QByteArray expected = model.records;
        qInfo("%lld calls ended, %lld counted after the undos, %lld bytes of records",
              qint64(expected.count("li00")), desk.statistics().callCount(), qint64(expected.size()));
        // The run did reach every kind of moment.
        QVERIFY(desk.statistics().callCount() > 0);
        QVERIFY(expected.count("li00") > 100);
        expected = markTheEnd(desk, expected);
        QVERIFY(centralPc.waitForBytes(expected.size()));
        QCOMPARE(centralPc.received(), expected);
        QCOMPARE(desk.laterDialogs(), QStringList());
        QVERIFY(visibleMessageBoxes().isEmpty());
    }
};

QTEST_MAIN(KeysAndClicksFaultsTest)
#include "keys_and_clicks_faults_test.moc"
