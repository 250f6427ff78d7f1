#include "call_statistics.h"
#include "fixed_clock.h"
#include "line_timers.h"
#include "picture_folder.h"

#include <QRandomGenerator>
#include <QTest>

#include <array>
#include <cmath>
#include <optional>

// Random operations on the real timing core, checked after every step against
// a small reference model written independently here.

namespace {
enum class Op { StartStop, Pause, PauseAll, Tick, LateTick, Undo, Hour };

struct Step
{
    Op op;
    int line = 0;  // StartStop, Pause, Tick, LateTick
    int value = 0; // LateTick: extra milliseconds; Hour: the hour of day
};

QString describe(const Step &s)
{
    switch (s.op) {
    case Op::StartStop:
        return QStringLiteral("startstop(%1)").arg(s.line);
    case Op::Pause:
        return QStringLiteral("pause(%1)").arg(s.line);
    case Op::PauseAll:
        return QStringLiteral("pauseall");
    case Op::Tick:
        return QStringLiteral("tick(%1)").arg(s.line);
    case Op::LateTick:
        return QStringLiteral("latetick(%1,+%2ms)").arg(s.line).arg(s.value);
    case Op::Undo:
        return QStringLiteral("undo");
    case Op::Hour:
        return QStringLiteral("hour(%1)").arg(s.value);
    }
    return {};
}

/// The reference: plain numbers, durations in seconds.
struct Model
{
    struct Line
    {
        int state = 0; // 0 idle, 1 running, 2 paused
        qint64 seconds = 0;
        qint64 runMs = 0;   // time run since the last start or resume
        qint64 counted = 0; // seconds counted since then
    };
    std::array<Line, 4> lines;
    qint64 calls = 0;
    qint64 total = 0;
    qint64 last = 0;
    std::array<int, 11> hours{};
    bool undo = false;
    std::optional<std::pair<qint64, int>> undoable; // seconds and hour index (-1: none)
    int hour = 10;

    int hourIndex() const
    {
        return hour >= 8 && hour <= 17 ? hour - 8 : (hour == 18 || hour == 19 ? 10 : -1);
    }
    qint64 average() const
    {
        if (calls == 0)
            return 0;
        // Round half to even, with integers only.
        const qint64 q = total / calls, r = total % calls;
        if (2 * r > calls || (2 * r == calls && q % 2 == 1))
            return q + 1;
        return q;
    }
    void advance(qint64 ms)
    {
        for (auto &l : lines)
            if (l.state == 1)
                l.runMs += ms;
    }
    void tick(int i)
    {
        Line &l = lines[i];
        if (l.state != 1)
            return; // the timer only runs while the line runs
        const qint64 due = std::max(l.counted + 1, l.runMs / 1000);
        l.seconds += due - l.counted;
        l.counted = due;
    }
    void apply(const Step &s)
    {
        switch (s.op) {
        case Op::StartStop: {
            undo = true;
            Line &l = lines[s.line];
            if (l.state == 1) {
                l.state = 0;
                ++calls;
                total += l.seconds;
                last = l.seconds;
                l.seconds = 0;
                const int h = hourIndex();
                if (h >= 0 && hours[h] < 32767)
                    ++hours[h];
                undoable = std::make_pair(last, h);
            } else {
                for (auto &other : lines)
                    if (other.state != 0)
                        other.state = 2;
                l.state = 1;
                l.runMs = 0;
                l.counted = 0;
            }
            break;
        }
        case Op::Pause:
            if (lines[s.line].state != 0)
                lines[s.line].state = 2;
            break;
        case Op::PauseAll:
            for (auto &l : lines)
                if (l.state != 0)
                    l.state = 2;
            break;
        case Op::Tick:
            advance(1000);
            tick(s.line);
            break;
        case Op::LateTick:
            advance(1000 + s.value);
            tick(s.line);
            break;
        case Op::Undo:
            if (undoable) {
                --calls;
                total -= undoable->first;
                last = 0;
                if (undoable->second >= 0 && hours[undoable->second] > 0)
                    --hours[undoable->second];
                undoable.reset();
            }
            undo = false;
            break;
        case Op::Hour:
            hour = s.value;
            break;
        }
    }
};

/// Runs @p steps on the real core and the model; the first difference, or empty.
QString firstDifference(const QList<Step> &steps)
{
    FixedClock clock(QTime(10, 0));
    ManualMonotonic monotonic;
    PictureReader pictures(QStringLiteral("/nonexistent-orlavid-pictures"));
    CallStatistics statistics(clock.source());
    LineTimers lines(statistics, pictures, monotonic.source());
    Model model;

    for (int n = 0; n < steps.size(); ++n) {
        const Step &s = steps[n];
        const auto line = static_cast<qint16>(s.line);
        switch (s.op) {
        case Op::StartStop:
            lines.cmdIni_Click(line);
            break;
        case Op::Pause:
            lines.cmdPause_Click(line);
            break;
        case Op::PauseAll:
            lines.PauseAll();
            break;
        case Op::Tick:
        case Op::LateTick:
            monotonic.advanceMs(s.op == Op::Tick ? 1000 : 1000 + s.value);
            if (lines.tmrTime(line).isActive())
                lines.tmrTime_Timer(line);
            break;
        case Op::Undo:
            if (statistics.UndoAvailable())
                statistics.cmdUndoLast_Click();
            break;
        case Op::Hour:
            clock.set(QTime(s.value, 30));
            break;
        }
        // Undo Last is a button that is disabled while unavailable.
        if (s.op != Op::Undo || model.undo)
            model.apply(s);

        QStringList diffs;
        for (int i = 0; i < 4; ++i) {
            const auto idx = static_cast<qint16>(i);
            const auto &m = model.lines[i];
            if (static_cast<int>(lines.lineState(idx)) != m.state)
                diffs << QStringLiteral("line %1 state").arg(i);
            if (lines.elapsedMinutes(idx) * 60 + lines.elapsedSeconds(idx) != m.seconds)
                diffs << QStringLiteral("line %1 elapsed %2 != %3")
                             .arg(i)
                             .arg(lines.elapsedMinutes(idx) * 60 + lines.elapsedSeconds(idx))
                             .arg(m.seconds);
            if (lines.tmrTime(idx).isActive() != (m.state == 1))
                diffs << QStringLiteral("line %1 timer").arg(i);
        }
        if (statistics.AantalCalls() != model.calls)
            diffs << QStringLiteral("count %1 != %2").arg(statistics.AantalCalls()).arg(model.calls);
        if (statistics.TotTime() != double(model.total))
            diffs << QStringLiteral("total %1 != %2").arg(statistics.TotTime()).arg(model.total);
        if (statistics.averageMinutes() * 60 + statistics.averageSeconds() != model.average())
            diffs << QStringLiteral("average");
        if (statistics.lastCallMinutes() * 60 + statistics.lastCallSeconds() != model.last)
            diffs << QStringLiteral("last call");
        if (statistics.UndoAvailable() != model.undo)
            diffs << QStringLiteral("undo available");
        for (int h = 0; h < CallStatistics::HourCount; ++h)
            if (statistics.CallsPerHour(h) != model.hours[h])
                diffs << QStringLiteral("hour %1").arg(h);
        if (!diffs.isEmpty())
            return QStringLiteral("after step %1: %2").arg(n + 1).arg(diffs.join(QStringLiteral(", ")));
    }
    return {};
}

QList<Step> randomSteps(QRandomGenerator &random, int count)
{
    QList<Step> steps;
    steps.reserve(count);
    for (int i = 0; i < count; ++i) {
        Step s{Op::Tick};
        const int line = static_cast<int>(random.bounded(4));
        switch (random.bounded(20)) {
        case 0:
        case 1:
        case 2:
            s = {Op::StartStop, line};
            break;
        case 3:
            s = {Op::Pause, line};
            break;
        case 4:
            s = {Op::PauseAll};
            break;
        case 5:
            s = {Op::LateTick, line, static_cast<int>(random.bounded(5000))};
            break;
        case 6:
            s = {Op::Undo};
            break;
        case 7:
            s = {Op::Hour, 0, static_cast<int>(random.bounded(24))};
            break;
        default:
            s = {Op::Tick, line};
            break;
        }
        steps.append(s);
    }
    return steps;
}

/// Drops steps one at a time while the difference remains: a short sequence that shows it.
QList<Step> shrink(QList<Step> steps)
{
    bool shorter = true;
    while (shorter) {
        shorter = false;
        for (int i = steps.size() - 1; i >= 0; --i) {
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
        QRandomGenerator random(QRandomGenerator::global()->generate());
        const quint32 seed = random.generate();
        random.seed(seed);
        // 100 runs of 1000 steps: 100,000 operations, each run from a fresh start.
        for (int run = 0; run < 100; ++run) {
            const QList<Step> steps = randomSteps(random, 1000);
            const QString difference = firstDifference(steps);
            if (difference.isEmpty())
                continue;
            const QList<Step> shortest = shrink(steps.mid(0, 1000));
            QStringList shown;
            for (const Step &s : shortest)
                shown << describe(s);
            QFAIL(qPrintable(QStringLiteral("seed %1: %2\nshortest sequence: %3")
                                 .arg(seed)
                                 .arg(firstDifference(shortest), shown.join(QStringLiteral(" ")))));
        }
    }
};

QTEST_GUILESS_MAIN(TimingModelTest)
#include "timing_model_test.moc"
