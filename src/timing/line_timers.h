// SPDX-License-Identifier: MIT
#pragma once

#include "clock.h"

#include <QObject>
#include <QTimer>

#include <array>

/// State of one telephone line.
enum class LineState {
    Idle,    ///< no call
    Running, ///< a call is being timed
    Paused,  ///< a call is on hold; its time does not count
};

/// The four telephone lines of a desk. Per line: its state and the time its
/// call has really run, measured on the monotonic clock (the spans from each
/// start or resume to the next pause or stop, summed). At most one line runs
/// at a time. A one-second tick per running line only refreshes what is shown.
class LineTimers : public QObject
{
    Q_OBJECT

public:
    static constexpr int LineCount = 4;

    explicit LineTimers(MonotonicSource monotonic = systemMonotonicSource(), QObject *parent = nullptr);

    /// The state of @p line (0 to 3); Idle for any other value.
    LineState state(int line) const;
    /// Whole seconds the line's current call has run so far; 0 for an idle line.
    qint64 elapsedSeconds(int line) const;
    /// The line's one-second display tick; active exactly while the line runs.
    /// @p line must be 0 to 3.
    const QTimer &tick(int line) const;

public Q_SLOTS:
    /// Start/Stop: starts or resumes an idle or paused line (pausing every
    /// other line first); ends the call of a running line. Other values of
    /// @p line are ignored.
    void toggle(int line);
    /// Puts a running line on hold; nothing for an idle or paused line.
    void pause(int line);
    /// Pauses every running line, lines 1 to 4 in order.
    void pauseAll();

Q_SIGNALS:
    /// @p line started or resumed; emitted after the other lines were paused.
    void lineStarted(int line);
    /// The call on @p line ended after @p seconds whole seconds of running time.
    void callEnded(int line, qint64 seconds);
    /// The state of @p line changed.
    void stateChanged(int line, LineState state);
    /// What is shown for @p line (its state or its elapsed time) changed.
    void lineChanged(int line);

private:
    struct Line
    {
        LineState state = LineState::Idle;
        qint64 banked = 0;       ///< ns run in the call's earlier spans
        qint64 runningSince = 0; ///< monotonic ns at the last start or resume
        qint64 shown = 0;        ///< whole seconds as last told with lineChanged
        QTimer tick;
    };

    static bool isLine(int line) { return line >= 0 && line < LineCount; }
    qint64 runNanoseconds(const Line &line) const;
    void setState(int line, LineState state);
    void refresh(int line);

    MonotonicSource m_monotonic;
    std::array<Line, LineCount> m_lines;
};
