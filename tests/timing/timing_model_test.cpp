// SPDX-License-Identifier: MIT
#include "central_pc.h"
#include "desk_session.h"
#include "fixed_clock.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTest>
#include <QTimerEvent>

#include <array>
#include <optional>

// Random operations on the desk's real session (lines, statistics and link,
// with their rules), checked after every step against a small reference model
// written independently here, and the bytes the central PC received at the end
// of each run against the records the model wrote. The seed is printed;
// ORLAVID_TEST_SEED replays one.

namespace {
// The random operations; Tick, LateTick and Hold all move the monotonic clock, but only the two
// ticks then fire the line's timer, and only when it is active.
enum class Op { StartStop, Pause, PauseAll, Tick, LateTick, Hold, Undo, Hour };

// Steps that ignore the line leave it at 0; a plain Tick carries 1000 ms as its value.
struct Step
{
    Op op;
    int line = 0;  // StartStop, Pause, Tick, LateTick
    int value = 0; // LateTick, Hold: milliseconds; Hour: the hour of day
};

// Gives the short form printed for each step of the shortest failing sequence.
QString describe(const Step &s)
{
    switch (s.op) {
    case Op::StartStop:
        return QStringLiteral("toggle(%1)").arg(s.line);
    case Op::Pause:
        return QStringLiteral("pause(%1)").arg(s.line);
    case Op::PauseAll:
        return QStringLiteral("pauseAll");
    case Op::Tick:
        return QStringLiteral("tick(%1)").arg(s.line);
    case Op::LateTick:
        return QStringLiteral("latetick(%1,%2ms)").arg(s.line).arg(s.value);
    case Op::Hold:
        return QStringLiteral("hold(%1ms)").arg(s.value);
    case Op::Undo:
        return QStringLiteral("undo");
    case Op::Hour:
        return QStringLiteral("hour(%1)").arg(s.value);
    }
    return {};
}

/// The agent's initials as typed, and as their bytes on the link.
const QString TypedInitials = QStringLiteral("Zq");
const QByteArray Initials = "Zq";

/// The reference: plain numbers, durations in milliseconds and seconds.
struct Model
{
    // The reference for one line: a running span counts only its whole seconds when it ends, so
    // 1700 ms in one span adds 1 second.
    struct Line
    {
        int state = 0;     // 0 idle, 1 running, 2 paused
        qint64 banked = 0; // whole seconds of the call's ended spans
        qint64 spanMs = 0; // time the running span has run

        // With banked 2 and spanMs 2500 the line shows 4 seconds.
        qint64 seconds() const { return banked + spanMs / 1000; }
        // A pause or a stop ends the span: its part-second is dropped.
        void endSpan()
        {
            banked += spanMs / 1000;
            spanMs = 0;
        }
    };
    // Four lines, indexed 0 to 3 like the line numbers randomSteps draws.
    std::array<Line, 4> lines;
    qint64 calls = 0;
    qint64 total = 0;
    qint64 last = 0;
    // Eleven slots, one for each index hourIndex can return apart from -1.
    std::array<int, 11> hours{};
    bool undo = false;
    std::optional<std::pair<qint64, int>> undoable; // seconds and hour index (-1: none)
    // Starts at 10 to match the fixed clock set to 10:00 in firstDifference.
    int hour = 10;
    QByteArray wire; // what the central PC is to receive

    // Pads with zeros on the left to width, so digits(7, 3) gives "007"; a longer number stays
    // whole, because rightJustified does not cut by default.
    static QByteArray digits(qint64 value, int width)
    {
        return QByteArray::number(value).rightJustified(width, '0');
    }

    int hourIndex() const
    {
        // Hour 12 gives 4, hours 18 and 19 both give 10, and hour 7 or 20 gives -1.
        return hour >= 8 && hour <= 17 ? hour - 8 : (hour == 18 || hour == 19 ? 10 : -1);
    }
    qint64 average() const
    {
        if (calls == 0)
            return 0;
        // Rounds half to even in integers: total 127 over 2 calls gives q 63 and r 1, so 2r equals
        // calls and q is odd, which gives 64; total 125 gives q 62, which is even, so it stays 62.
        const qint64 q = total / calls, r = total % calls;
        if (2 * r > calls || (2 * r == calls && q % 2 == 1))
            return q + 1;
        return q;
    }
    void advance(qint64 ms)
    {
        // Only a running line gains time; paused and idle lines keep their seconds.
        for (auto &l : lines)
            if (l.state == 1)
                l.spanMs += ms;
    }
    void apply(const Step &s)
    {
        switch (s.op) {
        case Op::StartStop: {
            // Every toggle turns undo on, a start as much as a stop.
            undo = true;
            Line &l = lines[std::size_t(s.line)];
            // A stop banks the span, ends the call with its whole seconds and counts it in the
            // current hour's slot, unless that hour has no slot or its counter already holds
            // 32767.
            if (l.state == 1) {
                l.endSpan();
                l.state = 0;
                ++calls;
                last = l.banked;
                total += last;
                l.banked = 0;
                const int h = hourIndex();
                if (h >= 0 && hours[std::size_t(h)] < 32767)
                    ++hours[std::size_t(h)];
                undoable = std::make_pair(last, h);
                // The stop appends the initials, the call count in three digits and the new
                // average as minutes and seconds, then a second fixed record carrying the line; a
                // first call of 75 s gives "Zq00101:15".
                wire +=
                    Initials + digits(calls, 3) + digits(average() / 60, 2) + ':' + digits(average() % 60, 2);
                wire += "li00" + QByteArray::number(s.line) + "00:00";
            } else {
                // Starting or resuming a line first pauses whichever line runs, banking its span,
                // so at most one line runs; a resumed line keeps its banked seconds.
                for (auto &other : lines)
                    if (other.state == 1) {
                        other.endSpan();
                        other.state = 2;
                    }
                l.state = 1;
                wire += "li01" + QByteArray::number(s.line) + "00:00";
            }
            break;
        }
        case Op::Pause:
            // A pause only changes a running line; pausing an idle or paused line does nothing.
            if (lines[std::size_t(s.line)].state == 1) {
                lines[std::size_t(s.line)].endSpan();
                lines[std::size_t(s.line)].state = 2;
            }
            break;
        case Op::PauseAll:
            for (auto &l : lines)
                if (l.state == 1) {
                    l.endSpan();
                    l.state = 2;
                }
            break;
        case Op::Tick:
        case Op::LateTick:
        case Op::Hold:
            // A plain Tick moves 1000 ms, a LateTick 1000 to 5999 ms and a Hold up to 4999 ms.
            advance(s.value);
            break;
        case Op::Undo:
            // The remembered call is reversed once: the count and total drop by it, the last call
            // reads 0, and its slot drops only if it had one and holds more than zero.
            if (undoable) {
                --calls;
                total -= undoable->first;
                last = 0;
                if (undoable->second >= 0 && hours[std::size_t(undoable->second)] > 0)
                    --hours[std::size_t(undoable->second)];
                undoable.reset();
            }
            // The offer is withdrawn even when there was nothing to take back.
            undo = false;
            break;
        case Op::Hour:
            // The value is any hour from 0 to 23; the real clock is set to half past that hour.
            hour = s.value;
            break;
        }
    }
};

// Delivers the timer's event at once, as the timer would when due, without waiting for real time.
void fireTick(const LineTimers &lines, int line)
{
    auto &timer = const_cast<QTimer &>(lines.tick(line));
    QTimerEvent event(timer.timerId());
    QCoreApplication::sendEvent(&timer, &event);
}

/// Runs @p steps on the real core and the model; the first difference, or empty.
QString firstDifference(const QList<Step> &steps)
{
    // Each run gets new clocks, a new central PC and a new session, so no state is carried from
    // one run to the next.
    FixedClock clock(QTime(10, 0));
    ManualMonotonic monotonic;
    CentralPc centralPc;
    DeskSession session({clock.source(), monotonic.source()});
    session.setPeer(QStringLiteral("127.0.0.1"), centralPc.port());
    session.open(TypedInitials);
    // The run cannot start until the link reports a connection and the central PC has a peer;
    // after 20 s it ends with this message as its difference.
    if (!QTest::qWaitFor([&] { return session.link().isConnected() && centralPc.peer; }, 20000))
        return QStringLiteral("no connection to the central PC");
    const LineTimers &lines = session.lines();
    const CallStatistics &statistics = session.statistics();
    // These hold what the session last signalled per line and for the figures, so they can be
    // checked against the model.
    std::array<qint64, 4> shown{};
    QObject::connect(&session, &DeskSession::lineChanged, &session,
                     [&](int line, LineState, qint64 seconds) { shown[std::size_t(line)] = seconds; });
    CallFigures shownFigures;
    QObject::connect(&session, &DeskSession::figuresChanged, &session,
                     [&](const CallFigures &figures) { shownFigures = figures; });
    Model model;

    for (int n = 0; n < steps.size(); ++n) {
        const Step &s = steps[n];
        switch (s.op) {
        case Op::StartStop:
            session.toggle(s.line);
            break;
        case Op::Pause:
            session.pause(s.line);
            break;
        case Op::PauseAll:
            session.pauseAll();
            break;
        case Op::Tick:
        case Op::LateTick:
            monotonic.advanceMs(s.value);
            // The clock moves either way, but a tick is only delivered to an active timer, as a
            // stopped timer would not fire.
            if (lines.tick(s.line).isActive())
                fireTick(lines, s.line);
            break;
        case Op::Hold:
            monotonic.advanceMs(s.value);
            break;
        case Op::Undo:
            // Undo Last is a button that is disabled while not offered.
            if (statistics.canUndo())
                session.undoLast();
            break;
        case Op::Hour:
            clock.set(QTime(s.value, 30));
            break;
        }
        // An Undo reaches the model only while the model offers it, matching the guarded button
        // press above; every other step always reaches the model.
        if (s.op != Op::Undo || model.undo)
            model.apply(s);

        QStringList diffs;
        int running = 0;
        for (int i = 0; i < 4; ++i) {
            const auto &m = model.lines[std::size_t(i)];
            running += lines.state(i) == LineState::Running ? 1 : 0;
            // The model's 0, 1 and 2 are compared with the underlying value of the line's state.
            if (static_cast<int>(lines.state(i)) != m.state)
                diffs << QStringLiteral("line %1 state").arg(i);
            if (lines.elapsedSeconds(i) != m.seconds())
                diffs << QStringLiteral("line %1 elapsed %2 != %3")
                             .arg(i)
                             .arg(lines.elapsedSeconds(i))
                             .arg(m.seconds());
            if (lines.tick(i).isActive() != (m.state == 1))
                diffs << QStringLiteral("line %1 tick").arg(i);
            // What is shown is up to date except on a running line between its ticks.
            const bool ticked = (s.op == Op::Tick || s.op == Op::LateTick) && s.line == i;
            if ((m.state != 1 || ticked) && shown[std::size_t(i)] != m.seconds())
                diffs << QStringLiteral("line %1 shows %2").arg(i).arg(shown[std::size_t(i)]);
        }
        // At most one line may run at any time.
        if (running > 1)
            diffs << QStringLiteral("%1 lines running").arg(running);
        if (statistics.callCount() != model.calls)
            diffs << QStringLiteral("count %1 != %2").arg(statistics.callCount()).arg(model.calls);
        if (statistics.totalSeconds() != model.total)
            diffs << QStringLiteral("total %1 != %2").arg(statistics.totalSeconds()).arg(model.total);
        if (statistics.averageSeconds() != model.average())
            diffs << QStringLiteral("average");
        if (statistics.lastCallSeconds() != model.last)
            diffs << QStringLiteral("last call");
        if (statistics.canUndo() != model.undo)
            diffs << QStringLiteral("undo offered");
        // The figures last signalled must equal the model's count, average, last call and undo
        // offer, in that order.
        if (shownFigures != CallFigures{model.calls, model.average(), model.last, model.undo})
            diffs << QStringLiteral("figures shown");
        for (std::size_t h = 0; h < model.hours.size(); ++h)
            if (statistics.callsPerHour()[h] != model.hours[h])
                diffs << QStringLiteral("hour %1").arg(h);
        // The first step with any difference ends the run; steps are numbered from 1 in the
        // message.
        if (!diffs.isEmpty())
            return QStringLiteral("after step %1: %2").arg(n + 1).arg(diffs.join(QStringLiteral(", ")));
    }
    // Every record was handed to the system as it was made.
    // A shorter stream is shown below as it is.
    (void)QTest::qWaitFor([&] { return centralPc.received.size() >= model.wire.size(); }, 20000);
    // The bytes must match exactly, in order, against the records the model built.
    if (centralPc.received != model.wire)
        return QStringLiteral("the central PC received %1\ninstead of %2")
            .arg(QString::fromLatin1(centralPc.received), QString::fromLatin1(model.wire));
    return {};
}

// Out of 20 rolls, 3 toggle, 1 each pauses, pauses all, ticks late, holds, undoes or changes the
// hour, and the other 11 are plain one-second ticks.
QList<Step> randomSteps(QRandomGenerator &random, int count)
{
    QList<Step> steps;
    steps.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int line = static_cast<int>(random.bounded(4));
        const int roll = static_cast<int>(random.bounded(20));
        if (roll < 3)
            steps.append({Op::StartStop, line});
        else if (roll == 3)
            steps.append({Op::Pause, line});
        else if (roll == 4)
            steps.append({Op::PauseAll});
        else if (roll == 5)
            steps.append({Op::LateTick, line, 1000 + static_cast<int>(random.bounded(5000))});
        else if (roll == 6)
            steps.append({Op::Hold, 0, static_cast<int>(random.bounded(5000))});
        else if (roll == 7)
            steps.append({Op::Undo});
        else if (roll == 8)
            steps.append({Op::Hour, 0, static_cast<int>(random.bounded(24))});
        else
            steps.append({Op::Tick, line, 1000});
    }
    return steps;
}

/// Drops steps one at a time while the difference remains: a short sequence that shows it.
QList<Step> shrink(QList<Step> steps)
{
    // Each pass tries removing every step from the back to the front and keeps a removal whenever
    // some difference remains, not necessarily the first one; passes repeat until one removes
    // nothing, and every try replays a fresh session.
    bool shorter = true;
    while (shorter) {
        shorter = false;
        for (qsizetype i = steps.size() - 1; i >= 0; --i) {
            QList<Step> candidate = steps;
            candidate.removeAt(i);
            if (!firstDifference(candidate).isEmpty()) {
                steps = candidate;
                shorter = true;
            }
        }
    }
    return steps;
}
} // namespace

class TimingModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void randomOperationsMatchTheModel()
    {
        bool fromEnvironment = false;
        // An unset or unreadable variable leaves fromEnvironment false, and a fresh seed is drawn
        // instead.
        quint32 seed = qEnvironmentVariable("ORLAVID_TEST_SEED").toUInt(&fromEnvironment);
        if (!fromEnvironment)
            seed = QRandomGenerator::global()->generate();
        qInfo("seed %u (set ORLAVID_TEST_SEED=%u to run these steps again)", seed, seed);
        QRandomGenerator random(seed);
        // 100 runs of 1000 steps, each run from a fresh start.
        for (int run = 0; run < 100; ++run) {
            const QList<Step> steps = randomSteps(random, 1000);
            const QString difference = firstDifference(steps);
            if (difference.isEmpty())
                continue;
            // Shrinking only happens for a failing run, since each try replays the whole session.
            const QList<Step> shortest = shrink(steps);
            QStringList shown;
            for (const Step &s : shortest)
                shown << describe(s);
            // QFAIL stops the test at the first failing run; the message gives the difference
            // found by replaying the shortest sequence, followed by its steps.
            QFAIL(qPrintable(QStringLiteral("seed %1, run %2: %3\nshortest sequence: %4")
                                 .arg(seed)
                                 .arg(run)
                                 .arg(firstDifference(shortest), shown.join(QStringLiteral(" ")))));
        }
    }
};

QTEST_GUILESS_MAIN(TimingModelTest)
#include "timing_model_test.moc"
