#pragma once

#include "clock.h"

#include <QObject>

#include <array>
#include <optional>

/// The figures of the calls ended since the program started: count, total and
/// average duration, the last call, the calls per hour of the working day, and
/// Undo Last. Lives for the whole run; nothing is stored.
class CallStatistics : public QObject
{
    Q_OBJECT

public:
    /// Counters of the hours 8 to 17 (index 0 to 9) and of 18 and 19 together (index 10).
    static constexpr int HourCount = 11;

    explicit CallStatistics(TimeSource clock = systemTimeSource(), QObject *parent = nullptr);

    /// Adds an ended call of @p minutes and @p seconds to the total, the count
    /// and the last-call duration. The average is not recomputed here.
    void AddEndedCall(qint64 minutes, qint64 seconds);
    /// Recomputes the average from the total and the count.
    void CalcGemDuur();
    /// Counts the call that just ended in the counter of the current hour.
    void CountCallInHour();
    /// Takes the last ended call back out of the figures, once.
    void cmdUndoLast_Click();
    /// Makes Undo Last available (every Start/Stop click does).
    void setUndoAvailable(bool available);

    qint64 AantalCalls() const { return m_aantalCalls; }
    double TotTime() const { return m_totTime; }
    qint64 lastCallMinutes() const { return m_lastMinutes; }
    qint64 lastCallSeconds() const { return m_lastSeconds; }
    qint64 GemDuur() const { return m_gemDuur; }
    qint64 averageMinutes() const { return m_averageMinutes; }
    qint64 averageSeconds() const { return m_averageSeconds; }
    qint16 CallsPerHour(int index) const { return m_callsPerHour.at(static_cast<std::size_t>(index)); }
    bool UndoAvailable() const { return m_undoAvailable; }

    /// The counter index of an hour of the day (0 to 23), if it has one.
    static std::optional<int> hourIndex(int hour);

    /// Rounds to the nearest integer, an exact half to the even neighbour.
    static qint64 roundHalfEven(double value);

Q_SIGNALS:
    /// Any figure changed.
    void changed();

private:
    /// The last ended call as long as it can still be taken back.
    struct UndoableCall
    {
        qint64 seconds = 0;
        std::optional<int> hourIndex;
    };

    TimeSource m_clock;
    qint64 m_aantalCalls = 0;
    double m_totTime = 0;
    qint64 m_lastMinutes = 0;
    qint64 m_lastSeconds = 0;
    qint64 m_gemDuur = 0;
    qint64 m_averageMinutes = 0;
    qint64 m_averageSeconds = 0;
    std::array<qint16, HourCount> m_callsPerHour{};
    bool m_undoAvailable = false;
    std::optional<UndoableCall> m_undoable;
};
