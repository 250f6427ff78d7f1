// SPDX-License-Identifier: MIT
#pragma once

#include "call_statistics.h"
#include "central_link.h"
#include "clock.h"
#include "line_timers.h"

#include <QObject>
#include <QString>

#include <array>
#include <deque>

/// The clocks a session runs on: the time of day for the calls per hour and
/// the monotonic clock for the calls' durations. Tests put their own in.
struct SessionClocks
{
    TimeSource timeOfDay = systemTimeSource();
    MonotonicSource monotonic = systemMonotonicSource();
};

/// What the link to the central PC is doing, as the agent may be told it.
struct LinkStatus
{
    enum class State {
        Closed,     ///< not opened yet, or closed at shut-down
        Connecting, ///< an attempt is under way
        Connected,  ///< records go out
        Waiting,    ///< the next attempt is planned
    };
    State state = State::Closed;
    /// While Waiting: milliseconds from now until the next attempt.
    qint64 nextAttemptInMs = -1;
    /// The central PC's name as the agent sees it.
    QString hostName;

    bool operator==(const LinkStatus &) const = default;
};

/// One agent's working day at the desk: the four lines, the call statistics
/// and the link to the central PC, and the rules that join them. Every start
/// or resume of a line sends a line-status record; every ended call is
/// counted and sends a call-summary record and a line-status record, each
/// change's records handed to the system at once. Every Start/Stop offers
/// Undo Last. What is to be shown leaves as signals that carry their values.
///
/// A connection that an Orlavid central PC greeted (CentralLink::extended())
/// also gets what only the desk knows: at once a session record (this run's
/// id and the initials), then a line-state record per running or held line
/// with its call's seconds so far; and a hold record whenever a running line
/// is paused. Any other peer gets exactly the records above and nothing more.
///
/// Each start or resume, hold, counted call and Undo Last that took a call
/// back is also a numbered record of the run (from 1), kept with its time
/// whether or not a link is up, until the central PC holds it; at most
/// MaxKept, the oldest dropped first. A greeted connection is offered version
/// 2 before anything else; once the central PC accepts it, that connection
/// gets the run, every numbered record it does not hold yet, how the desk
/// stands now, and from then on each numbered record as it happens instead of
/// any other record. Every connection starts at version 1 again.
class DeskSession : public QObject
{
    Q_OBJECT

public:
    /// The most numbered records kept for the central PC.
    static constexpr qsizetype MaxKept = 10000;

    explicit DeskSession(SessionClocks clocks = {}, QObject *parent = nullptr);

    /// The central PC the link is to reach; see CentralLink::setPeer().
    void setPeer(const QString &host, quint16 port);
    /// Starts the day: @p initials (as typed, any length, maybe empty) begin
    /// every call-summary record, and the link makes its first attempt. The
    /// outcome of that attempt comes as firstAttemptEnded().
    void open(const QString &initials);
    /// Closes the link for the rest of the run; the lines go on.
    void closeLink();

    CallFigures figures() const;
    LinkStatus linkStatus() const;
    /// The time of day, on the session's clock.
    QDateTime now() const;

    LineTimers &lines() { return m_lines; }
    const LineTimers &lines() const { return m_lines; }
    const CallStatistics &statistics() const { return m_statistics; }
    CentralLink &link() { return m_link; }
    /// This run's id: random, made once per session, the same on every
    /// connection of the run.
    quint64 runId() const { return m_runId; }
    /// The number of the oldest numbered record kept, or the next number when none is.
    qint64 firstKept() const;
    /// How many numbered records are kept, waiting for the central PC to hold them.
    qsizetype keptCount() const { return qsizetype(m_kept.size()); }

public Q_SLOTS:
    /// Start/Stop of @p line (0 to 3): starts or resumes an idle or paused
    /// line, ends the call of a running one; offers Undo Last, and every line
    /// is shown anew afterwards. Other values are ignored.
    void toggle(int line);
    /// Pause of @p line: a running line is put on hold, a paused one goes
    /// through the pause again and is shown anew; nothing for an idle line.
    void pause(int line);
    /// Pause of lines 1 to 4, in that order.
    void pauseAll();
    /// Takes the last ended call back out of the figures.
    void undoLast();

Q_SIGNALS:
    /// What is shown of @p line changed: its state or its elapsed seconds.
    void lineChanged(int line, LineState state, qint64 elapsedSeconds);
    /// An operation went through @p line: whatever shows its @p state is to be
    /// brought up anew (its picture read again). Follows every start, stop and
    /// pause of the line, and every Start/Stop for all four lines.
    void lineRefreshed(int line, LineState state);
    /// The count, the average, the last call or the Undo offer changed.
    void figuresChanged(const CallFigures &figures);
    /// The link's state, its planned attempt or the central PC's name changed.
    void linkChanged(const LinkStatus &status);
    /// The first attempt to connect after open() ended: @p connected, or not
    /// with the socket's own @p message. Later attempts go on quietly.
    void firstAttemptEnded(bool connected, const QString &message);

private:
    /// A numbered record as kept until the central PC holds it.
    struct Numbered
    {
        enum class Kind {
            Begun,     ///< a line started or resumed
            Held,      ///< a running line was put on hold
            Counted,   ///< a call ended and was counted
            TakenBack, ///< Undo Last took the last counted call back
        };
        Kind kind = Kind::Begun;
        qint64 seq = 0;
        qint64 atNs = 0; ///< when it happened, on the monotonic clock
        int line = 0;
        qint64 talk = 0; ///< the call's seconds
        qint64 holdSeconds = 0;
        qint64 holds = 0;
        qint64 count = 0; ///< the figures after it
        qint64 average = 0;
    };
    /// Per line, what the numbered records tell beyond the line's own timing.
    struct LineSpan
    {
        LineState state = LineState::Idle;
        qint64 sinceNs = 0; ///< the last change of state
        qint64 heldNs = 0;  ///< the current call's time on hold, but for a hold under way
        qint64 holds = 0;   ///< the current call's holds
    };

    void takeLineState(int line, LineState state);
    void sendLineStarted(int line);
    void sendCallEnded(int line, qint64 seconds);
    void sendLineHeld(int line);
    void sendSession();
    void offerVersion();
    void takeVersion(int version);
    void takeAcknowledged(qint64 seq);
    /// Whether any line runs or is held.
    bool anyLineOpen() const;
    /// Whether the open connection takes numbered records only.
    bool speaksNumbered() const;
    /// Numbers @p record, keeps it and sends it where it is wanted; returns
    /// whether the open connection took it instead of any other record.
    bool keep(Numbered record);
    QByteArray encoded(const Numbered &record, qint64 nowNs) const;
    QByteArray present(qint64 nowNs) const;
    void tellLink();
    void tellFirstAttempt(bool connected, const QString &message);

    SessionClocks m_clocks;
    CallStatistics m_statistics;
    LineTimers m_lines;
    CentralLink m_link;
    QString m_initials;
    const quint64 m_runId;
    std::deque<Numbered> m_kept; ///< oldest first
    qint64 m_nextSeq = 1;
    qint64 m_openedNs = 0;    ///< when the run began
    qint64 m_freeSinceNs = 0; ///< when the desk was last left with no open line
    std::array<LineSpan, LineTimers::LineCount> m_spans;
    bool m_awaitingFirstAttempt = false;
};
