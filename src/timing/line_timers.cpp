// SPDX-License-Identifier: MIT
#include "line_timers.h"

namespace {
constexpr int TickMs = 1000;
constexpr qint64 NsPerSecond = 1'000'000'000;
} // namespace

LineTimers::LineTimers(MonotonicSource monotonic, QObject *parent)
    : QObject(parent)
    , m_monotonic(std::move(monotonic))
{
    for (int i = 0; i < LineCount; ++i) {
        QTimer &tick = m_lines[std::size_t(i)].tick;
        // A precise timer never fires before its interval has passed on the
        // monotonic clock, so each tick finds the next whole second reached.
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(TickMs);
        connect(&tick, &QTimer::timeout, this, [this, i] { refresh(i); });
    }
}

LineState LineTimers::state(int line) const
{
    return isLine(line) ? m_lines[std::size_t(line)].state : LineState::Idle;
}

qint64 LineTimers::elapsedSeconds(int line) const
{
    return isLine(line) ? runSeconds(m_lines[std::size_t(line)]) : 0;
}

const QTimer &LineTimers::tick(int line) const
{
    return m_lines.at(std::size_t(line)).tick;
}

void LineTimers::toggle(int line)
{
    if (!isLine(line))
        return;
    if (m_lines[std::size_t(line)].state == LineState::Running) {
        setState(line, LineState::Idle);
        return;
    }
    pauseAll();
    setState(line, LineState::Running);
}

void LineTimers::pause(int line)
{
    if (isLine(line) && m_lines[std::size_t(line)].state == LineState::Running)
        setState(line, LineState::Paused);
}

void LineTimers::pauseAll()
{
    for (int i = 0; i < LineCount; ++i)
        pause(i);
}

qint64 LineTimers::runSeconds(const Line &line) const
{
    if (line.state != LineState::Running)
        return line.banked;
    return line.banked + (m_monotonic() - line.runningSince) / NsPerSecond;
}

void LineTimers::setState(int line, LineState state)
{
    Line &changed = m_lines[std::size_t(line)];
    if (changed.state == state)
        return;
    if (changed.state == LineState::Running) {
        // The span that ends here counts every whole second it ran, whether
        // or not its last ticks have been handled yet; its part-second is
        // dropped, as a fresh one-second interval starts at the next resume.
        changed.banked += (m_monotonic() - changed.runningSince) / NsPerSecond;
        changed.tick.stop();
    }
    const qint64 callSeconds = changed.banked;
    if (state == LineState::Idle)
        changed.banked = 0;
    changed.state = state;
    if (state == LineState::Running) {
        // Read before the timer starts, so the first tick is never early by this clock.
        changed.runningSince = m_monotonic();
        changed.tick.start();
    }
    changed.shown = runSeconds(changed);

    Q_EMIT stateChanged(line, state);
    Q_EMIT lineChanged(line, state, changed.shown);
    if (state == LineState::Idle)
        Q_EMIT callEnded(line, callSeconds);
}

void LineTimers::refresh(int line)
{
    Line &ticked = m_lines[std::size_t(line)];
    const qint64 seconds = runSeconds(ticked);
    if (seconds == ticked.shown)
        return;
    ticked.shown = seconds;
    Q_EMIT lineChanged(line, ticked.state, seconds);
}
