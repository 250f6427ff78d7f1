// SPDX-License-Identifier: MIT
#pragma once

#include "clock.h"

#include <QObject>

#include <array>
#include <optional>

/// Calls ended per hour of the working day: index 0 to 9 for the hours 8 to
/// 17, index 10 for the hours 18 and 19 together.
using CallsPerHour = std::array<qint16, 11>;

/// What the agent sees of the day's calls.
struct CallFigures
{
    qint64 callCount = 0;
    qint64 averageSeconds = 0; ///< whole seconds
    qint64 lastCallSeconds = 0;
    bool canUndo = false; ///< whether Undo Last is offered

    bool operator==(const CallFigures &) const = default;
};

/// The figures of the calls ended since the program started: count, total and
/// average duration, the last call, the calls per hour, and Undo Last.
class CallStatistics : public QObject
{
    Q_OBJECT

public:
    explicit CallStatistics(TimeSource clock = systemTimeSource(), QObject *parent = nullptr);

    /// The number of calls counted since the program started.
    qint64 callCount() const;
    /// The counted calls' total duration in seconds.
    qint64 totalSeconds() const;
    /// The average duration in whole seconds, an exact half rounded to even; 0 without calls.
    qint64 averageSeconds() const;
    /// The last ended call's duration in seconds; 0 after it was undone.
    qint64 lastCallSeconds() const;
    /// The calls counted per hour of the working day.
    CallsPerHour callsPerHour() const;
    /// Whether Undo Last is offered.
    bool canUndo() const;
    /// Count, average, last call and the Undo offer together.
    CallFigures figures() const;

    /// The counter index of an hour of the day (0 to 23), if it has one.
    static std::optional<int> hourIndex(int hour);

public Q_SLOTS:
    /// Counts an ended call of @p seconds: count, total, last call, average and
    /// the counter of the current hour (from the clock); offers Undo Last.
    /// Emits changed() once.
    void endCall(qint64 seconds);
    /// Takes the last ended call back out of every figure, including the hour
    /// it was counted in; with nothing to take back only withdraws the offer.
    void undoLast();
    /// Offers Undo Last (every Start/Stop of a line does).
    void offerUndo();

Q_SIGNALS:
    /// Any figure or the Undo offer changed.
    void changed();

private:
    /// The last ended call, as long as it can be taken back.
    struct UndoableCall
    {
        qint64 seconds = 0;
        std::optional<int> hourIndex; ///< the counter it was counted in, if any
    };

    void updateAverage();

    TimeSource m_clock;
    qint64 m_count = 0;
    qint64 m_total = 0;
    qint64 m_average = 0;
    qint64 m_last = 0;
    CallsPerHour m_callsPerHour{};
    bool m_canUndo = false;
    std::optional<UndoableCall> m_undoable;
};
