// SPDX-License-Identifier: MIT
#include "call_statistics.h"

#include <limits>

CallStatistics::CallStatistics(TimeSource clock, QObject *parent)
    : QObject(parent)
    , m_clock(std::move(clock))
{
}

qint64 CallStatistics::callCount() const
{
    return m_count;
}

qint64 CallStatistics::totalSeconds() const
{
    return m_total;
}

qint64 CallStatistics::averageSeconds() const
{
    return m_average;
}

qint64 CallStatistics::lastCallSeconds() const
{
    return m_last;
}

CallsPerHour CallStatistics::callsPerHour() const
{
    return m_callsPerHour;
}

bool CallStatistics::canUndo() const
{
    return m_canUndo;
}

CallFigures CallStatistics::figures() const
{
    return {m_count, m_average, m_last, m_canUndo};
}

std::optional<int> CallStatistics::hourIndex(int hour)
{
    if (hour >= 8 && hour <= 17)
        return hour - 8;
    if (hour == 18 || hour == 19)
        return 10;
    return std::nullopt;
}

void CallStatistics::endCall(qint64 seconds)
{
    seconds = std::max<qint64>(0, seconds);
    ++m_count;
    m_total += seconds;
    m_last = seconds;
    updateAverage();
    UndoableCall call{seconds, std::nullopt};
    if (const auto index = hourIndex(m_clock().time().hour())) {
        qint16 &counter = m_callsPerHour[std::size_t(*index)];
        // A counter holds at its top instead of wrapping to a negative number;
        // a call it could not hold is not taken out of it again either.
        if (counter < std::numeric_limits<qint16>::max()) {
            ++counter;
            call.hourIndex = index;
        }
    }
    m_undoable = call;
    m_canUndo = true;
    Q_EMIT changed();
}

void CallStatistics::undoLast()
{
    if (!m_undoable && !m_canUndo)
        return;
    // Only a call that ended and was not taken back yet changes the figures;
    // with nothing to take back, Undo Last is only withdrawn.
    if (m_undoable) {
        m_count = std::max<qint64>(0, m_count - 1);
        m_total = std::max<qint64>(0, m_total - m_undoable->seconds);
        m_last = 0;
        updateAverage();
        // The call leaves the hour it was counted in, not the hour of the undo.
        if (m_undoable->hourIndex) {
            qint16 &counter = m_callsPerHour[std::size_t(*m_undoable->hourIndex)];
            counter = qint16(std::max(0, counter - 1));
        }
        m_undoable.reset();
    }
    m_canUndo = false;
    Q_EMIT changed();
}

void CallStatistics::offerUndo()
{
    if (m_canUndo)
        return;
    m_canUndo = true;
    Q_EMIT changed();
}

void CallStatistics::updateAverage()
{
    if (m_count == 0) {
        m_average = 0;
        return;
    }
    // Rounded to the nearest second, an exact half to the even neighbour, in
    // integers so that no total is too large to be exact.
    const qint64 quotient = m_total / m_count;
    const qint64 remainder = m_total % m_count;
    const qint64 rest = m_count - remainder;
    const bool up = remainder > rest || (remainder == rest && quotient % 2 == 1);
    m_average = up ? quotient + 1 : quotient;
}
