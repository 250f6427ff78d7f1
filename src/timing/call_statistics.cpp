#include "call_statistics.h"

#include <cmath>
#include <limits>

CallStatistics::CallStatistics(TimeSource clock, QObject *parent)
    : QObject(parent)
    , m_clock(std::move(clock))
{
}

void CallStatistics::AddEndedCall(qint64 minutes, qint64 seconds)
{
    const qint64 duration = minutes * 60 + seconds;
    m_totTime += static_cast<double>(duration);
    ++m_aantalCalls;
    m_lastMinutes = minutes;
    m_lastSeconds = seconds;
    // The hour is filled in when the call is counted in its hour.
    m_undoable = UndoableCall{duration, std::nullopt};
    Q_EMIT changed();
}

void CallStatistics::CalcGemDuur()
{
    if (m_aantalCalls > 0) {
        m_gemDuur = roundHalfEven(m_totTime / static_cast<double>(m_aantalCalls));
        m_averageMinutes = m_gemDuur / 60;
        m_averageSeconds = m_gemDuur % 60;
    } else {
        m_averageMinutes = 0;
        m_averageSeconds = 0;
    }
    Q_EMIT changed();
}

void CallStatistics::CountCallInHour()
{
    const auto index = hourIndex(m_clock().time().hour());
    if (!index)
        return;
    auto &counter = m_callsPerHour.at(static_cast<std::size_t>(*index));
    // A counter holds at its top instead of wrapping to a negative number.
    if (counter < std::numeric_limits<qint16>::max())
        ++counter;
    if (m_undoable)
        m_undoable->hourIndex = index;
    Q_EMIT changed();
}

void CallStatistics::cmdUndoLast_Click()
{
    // Only a call that ended and was not taken back yet changes the figures;
    // with nothing to take back, Undo Last just becomes unavailable.
    if (m_undoable) {
        if (m_aantalCalls > 0)
            --m_aantalCalls;
        m_totTime -= static_cast<double>(m_undoable->seconds);
        m_lastMinutes = 0;
        m_lastSeconds = 0;
        CalcGemDuur();
        // The call leaves the hour it was counted in, not the hour of the undo.
        if (m_undoable->hourIndex) {
            auto &counter = m_callsPerHour.at(static_cast<std::size_t>(*m_undoable->hourIndex));
            if (counter > 0)
                --counter;
        }
        m_undoable.reset();
    }
    m_undoAvailable = false;
    Q_EMIT changed();
}

void CallStatistics::setUndoAvailable(bool available)
{
    if (m_undoAvailable == available)
        return;
    m_undoAvailable = available;
    Q_EMIT changed();
}

std::optional<int> CallStatistics::hourIndex(int hour)
{
    if (hour >= 8 && hour <= 17)
        return hour - 8;
    if (hour == 18 || hour == 19)
        return 10;
    return std::nullopt;
}

qint64 CallStatistics::roundHalfEven(double value)
{
    const double below = std::floor(value);
    const double fraction = value - below;
    double rounded = below;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(below, 2.0) != 0.0))
        rounded = below + 1;
    return static_cast<qint64>(rounded);
}
