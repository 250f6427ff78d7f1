// SPDX-License-Identifier: MIT
#pragma once

#include "model/stored_record.h"
#include "wire_record.h"

#include <QList>
#include <QMap>
#include <QString>

#include <algorithm>
#include <array>

/// A call in progress on one line of a desk.
struct OpenCall
{
    /// UTC ms the call started (a resume keeps it).
    qint64 sinceMs = 0;
    /// Whether the line is paused now, and since when (UTC ms; 0 when it runs).
    bool held = false;
    qint64 heldSinceMs = 0;
    /// Talk before the running span began (while held: all of it so far), in ms.
    qint64 talkMs = 0;
    /// UTC ms the running span began (the start or the last resume); 0 while held.
    qint64 runningSinceMs = 0;
    /// Time on hold of the spans that ended, in ms, and how often the call was held.
    qint64 holdMs = 0;
    qint64 holds = 0;

    /// The call's talk at @p nowMs, in ms: the held time never counts.
    qint64 talkAt(qint64 nowMs) const
    {
        return talkMs + (held ? 0 : std::max<qint64>(0, nowMs - runningSinceMs));
    }
    /// The moment from which the time until now is the call's talk, while it runs.
    qint64 talkOriginMs() const { return runningSinceMs - talkMs; }

    friend bool operator==(const OpenCall &, const OpenCall &) = default;
};

/// A call that ended and counted, as far as the records tell it.
struct EndedCall
{
    /// Line 1 to 4; 0 when not known.
    int line = 0;
    /// UTC ms of its start and its end.
    qint64 startMs = 0;
    qint64 endMs = 0;
    /// Its talk (as the desk counts it) and its time on hold, in whole seconds, and how often it was held.
    qint64 talkSeconds = 0;
    qint64 holdSeconds = 0;
    qint64 holds = 0;
    /// The local hour it ended in.
    int hour = 0;

    friend bool operator==(const EndedCall &, const EndedCall &) = default;
};

/// One run of the desk program with one agent's initials, as far as the day goes.
struct AgentSession
{
    QString initials;
    /// The run's id when the desk says it (extended link); empty when inferred.
    QString run;
    /// The run's count and seconds before the day began (a run carried over midnight).
    qint64 baseCount = 0;
    qint64 baseSeconds = 0;
    /// The run's count and average (whole seconds) from its last summary.
    qint64 count = 0;
    qint64 average = 0;
    /// Calls that ended today per local hour they ended in.
    std::array<qint64, 24> hours{};
    /// Calls the central did not witness: counted in the day, in no hour.
    qint64 unseen = 0;
    /// The witnessed calls of the day, the last one last: where an Undo Last takes one back.
    QList<EndedCall> ended;
    /// The run numbers its records: the last number applied (records up to it came already).
    bool numbered = false;
    qint64 lastSeq = 0;

    /// Today's calls of this session.
    qint64 calls() const { return count - baseCount; }
    /// Today's talk time of this session, in seconds.
    qint64 seconds() const { return std::max<qint64>(0, count * average - baseSeconds); }
};

/// A desk's day as the stored records tell it, fed in their order: the ended
/// calls (a summary and its end record), in the local hour they arrived; the
/// agents' sessions; the calls in progress and which of them are held.
///
/// A desk on the numbered link says everything itself: each record comes once
/// (a number seen before is left out), at the time it happened at the desk,
/// with each call's talk, hold and holds, and every Undo Last.
///
/// The desk's running count confirms and corrects: the same count again is an
/// Undo Last and a new call, a count that goes back (or starts at 1 again) is
/// a new run of the desk program, and a count that jumps counts the calls
/// the central did not see apart, in no hour. A desk that says which run it
/// is (its session record) needs no guessing. Pure: no clock, no signals, so
/// the live board, a restart and a past day fold the same records the same.
class DeskDay
{
public:
    /// Runs of the desk program in one day, and calls of the day listed with
    /// their times, beyond what any desk reaches: a peer beyond them costs no
    /// more memory (its further runs count on in the last, its further calls as
    /// unseen). Initials are kept up to MaxInitials characters.
    static constexpr qsizetype MaxSessions = 256;
    static constexpr qsizetype MaxListedCalls = 20000;
    static constexpr qsizetype MaxInitials = 64;
    /// The seconds of the runs before that one run beyond MaxSessions goes on
    /// with at most: far beyond any day, far below what overflows.
    static constexpr qint64 MaxFoldedSeconds = 1'000'000'000'000'000'000;

    /// What all desks' days of one board hold together, and their bounds: a
    /// floor of hostile desks each at its own bounds costs no more than these
    /// (the first run of a desk is always kept). See setBudget().
    struct Budget
    {
        static constexpr qint64 MaxSessions = 100000;
        static constexpr qint64 MaxListedCalls = 1000000;
        qint64 sessions = 0;
        qint64 listedCalls = 0;
    };
    /// Counts this day's runs and listed calls in @p budget (shared by a board's
    /// desks, outliving them), and keeps within its bounds; none when null.
    void setBudget(Budget *budget) { m_budget = budget; }

    /// Folds one record of the day in; @p localHour is the local hour of its arrival.
    void apply(const StoredRecord &record, int localHour);
    /// The desk's last summary before the day (and its run, when known): its
    /// count is where the day's counting starts, not calls of the day.
    void carry(const StoredRecord &lastSummary, const QString &run);
    /// A new day: the figures go to zero, the running run's count becomes the baseline.
    void startDay();
    /// The desk is no longer heard: its calls in progress are not known any more.
    void clearOpenCalls() { m_open.clear(); }

    const QList<AgentSession> &sessions() const { return m_sessions; }
    /// The session going on now, or null before the desk's first summary or session record.
    const AgentSession *current() const { return m_sessions.isEmpty() ? nullptr : &m_sessions.last(); }
    QString initials() const { return m_sessions.isEmpty() ? QString() : m_sessions.last().initials; }
    /// Line (1 to 4) -> its call in progress.
    const QMap<int, OpenCall> &openCalls() const { return m_open; }
    /// Calls listed with their times, all sessions together.
    qint64 listedCalls() const { return m_listed; }
    /// Summaries kept out of the figures: their digits allowed no sure reading.
    qint64 doubtful() const { return m_doubtful; }
    /// Since when (UTC ms) the desk says it has no line open; 0 when it does not say.
    qint64 freeSinceMs() const { return m_freeSinceMs; }

    /// The run id of a stored session record; empty when it has none.
    static QString runOf(const StoredRecord &session);
    /// Whether a stored session record is a run of the numbered link.
    static bool isNumberedRun(const StoredRecord &session);

private:
    void summary(const StoredRecord &record, int hour);
    /// Counts the call that ended with @p record's figures; @p call is what is known of it.
    void countCall(AgentSession &s, const StoredRecord &record, EndedCall call);
    /// Takes @p n calls back out of the day, the last ones first.
    void takeBack(AgentSession &s, qint64 n);
    /// Whether one more call may be listed, by this day's bound and the board's.
    bool mayList() const;
    /// @p n calls more listed (fewer when negative).
    void listed(qint64 n);
    void numberedRecord(const StoredRecord &record, const WireRecord &wire, int hour);
    void present(const StoredRecord &record, const WireRecord &wire);
    AgentSession &begin(const QString &initials, const QString &run);
    void lineStarted(int line, qint64 atMs);
    void lineHeld(int line, qint64 atMs);
    /// The call on @p line ended at @p atMs: what is known of it; the line is free again.
    EndedCall lineEnded(int line, qint64 atMs, int hour);

    QList<AgentSession> m_sessions;
    QMap<int, OpenCall> m_open;
    qint64 m_doubtful = 0;
    qint64 m_freeSinceMs = 0;
    /// The last record applied was a summary that counted a call: an end record now is that call's.
    bool m_summaryJustCounted = false;
    /// Calls listed in all sessions.
    qint64 m_listed = 0;
    Budget *m_budget = nullptr;
};
