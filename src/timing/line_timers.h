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
/// call has run: over the spans from each start or resume to the next pause or
/// stop, the sum of each span's whole seconds on the monotonic clock. A span's
/// part-second never counts, as a fresh one-second interval per resume would
/// count it, and a held event loop costs no second. At most one line runs at a
/// time. A one-second tick per running line only refreshes what is shown.
class LineTimers : public QObject
{
    Q_OBJECT

public:
    static constexpr int LineCount = 4;

    explicit LineTimers(MonotonicSource monotonic = systemMonotonicSource(), QObject *parent = nullptr);

    /// Whether @p line is a line number, 0 to 3.
    static constexpr bool isLine(int line) { return line >= 0 && line < LineCount; }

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
    /// Other values of @p line are ignored.
    void pause(int line);
    /// Pauses every running line, lines 1 to 4 in order.
    void pauseAll();

Q_SIGNALS:
    /// The state of @p line changed; a start or resume comes after the other
    /// lines were paused.
    void stateChanged(int line, LineState state);
    /// What is shown of @p line changed: its @p state, or the whole seconds
    /// @p elapsedSeconds its call has run.
    void lineChanged(int line, LineState state, qint64 elapsedSeconds);
    /// The call on @p line ended after @p seconds whole seconds of running
    /// time; follows the line's change to Idle.
    void callEnded(int line, qint64 seconds);

private:
    struct Line
    {
        LineState state = LineState::Idle;
        qint64 banked = 0;       ///< whole seconds of the call's earlier spans
        qint64 runningSince = 0; ///< monotonic ns at the last start or resume
        qint64 shown = 0;        ///< whole seconds as last told with lineChanged
        QTimer tick;
    };

    qint64 runSeconds(const Line &line) const;
    void setState(int line, LineState state);
    void refresh(int line);

    MonotonicSource m_monotonic;
    std::array<Line, LineCount> m_lines;
};
