// SPDX-License-Identifier: MIT
#include "model/desk_day.h"

#include "wire_record.h"

#include <utility>

namespace {
/// Initials as the day keeps them: no longer than DeskDay::MaxInitials.
QString kept(const QString &initials)
{
    return initials.size() <= DeskDay::MaxInitials ? initials : initials.left(DeskDay::MaxInitials);
}

/// A stored extended record decoded again from its bytes: its fields are kept only there.
WireRecord extended(const StoredRecord &record)
{
    return WireRecord::extended(WireRecord::unescaped(record.raw));
}
} // namespace

QString DeskDay::runOf(const StoredRecord &session)
{
    return QString::fromLatin1(extended(session).run);
}

bool DeskDay::isNumberedRun(const StoredRecord &session)
{
    return extended(session).kind == WireRecord::Kind::Run;
}

AgentSession &DeskDay::begin(const QString &initials, const QString &run)
{
    const bool boardFull = m_budget && m_budget->sessions >= Budget::MaxSessions;
    if (m_sessions.size() >= MaxSessions || (boardFull && !m_sessions.isEmpty())) {
        // No desk starts this many runs in a day: a peer that says it does goes on in its
        // last, which keeps the day's figures of the runs before and counts the new run from zero.
        AgentSession &last = m_sessions.last();
        const qint64 calls = last.calls();
        const qint64 seconds = last.seconds();
        last.initials = kept(initials);
        last.run = run;
        last.count = last.average = 0;
        last.baseCount = -calls;
        // However many runs go on so, the seconds of the day stay a number.
        last.baseSeconds = -std::min(seconds, MaxFoldedSeconds);
        last.numbered = false;
        last.lastSeq = 0;
        return last;
    }
    AgentSession session;
    session.initials = kept(initials);
    session.run = run;
    m_sessions.append(session);
    if (m_budget)
        ++m_budget->sessions;
    return m_sessions.last();
}

bool DeskDay::mayList() const
{
    return m_listed < MaxListedCalls && (!m_budget || m_budget->listedCalls < Budget::MaxListedCalls);
}

void DeskDay::listed(qint64 n)
{
    m_listed += n;
    if (m_budget)
        m_budget->listedCalls += n;
}

void DeskDay::carry(const StoredRecord &lastSummary, const QString &run)
{
    if (lastSummary.count < 0 || lastSummary.averageSeconds < 0)
        return;
    AgentSession &s = begin(lastSummary.initials, run);
    // The day counts from here; a run that went on in one before it keeps that one's figures.
    const qint64 calls = s.calls();
    const qint64 seconds = s.seconds();
    s.count = lastSummary.count;
    s.average = lastSummary.averageSeconds;
    s.baseCount = s.count - calls;
    s.baseSeconds = s.count * s.average - seconds;
    const WireRecord wire = extended(lastSummary);
    if (wire.isNumbered()) {
        s.numbered = true;
        s.lastSeq = wire.seq;
    }
}

void DeskDay::startDay()
{
    const AgentSession *now = current();
    QList<AgentSession> carried;
    if (now) {
        AgentSession s;
        s.initials = now->initials;
        s.run = now->run;
        s.baseCount = s.count = now->count;
        s.average = now->average;
        s.baseSeconds = s.count * s.average;
        s.numbered = now->numbered;
        s.lastSeq = now->lastSeq;
        carried.append(s);
    }
    if (m_budget)
        m_budget->sessions -= m_sessions.size() - carried.size();
    listed(-m_listed);
    m_sessions = carried;
    m_doubtful = 0;
}

void DeskDay::lineStarted(int line, qint64 atMs)
{
    // Starting a line pauses every other line of the desk.
    for (auto it = m_open.begin(); it != m_open.end(); ++it) {
        if (it.key() != line && !it->held)
            lineHeld(it.key(), atMs);
    }
    if (auto it = m_open.find(line); it != m_open.end()) {
        if (it->held) {
            it->holdMs += std::max<qint64>(0, atMs - it->heldSinceMs);
            it->held = false;
            it->heldSinceMs = 0;
            it->runningSinceMs = atMs;
        }
    } else {
        OpenCall call;
        call.sinceMs = call.runningSinceMs = atMs;
        m_open.insert(line, call);
    }
    m_freeSinceMs = 0;
}

void DeskDay::lineHeld(int line, qint64 atMs)
{
    auto it = m_open.find(line);
    if (it == m_open.end()) {
        OpenCall call;
        call.sinceMs = atMs;
        it = m_open.insert(line, call);
    } else if (it->held) {
        return;
    } else {
        it->talkMs += std::max<qint64>(0, atMs - it->runningSinceMs);
    }
    it->held = true;
    it->heldSinceMs = atMs;
    it->runningSinceMs = 0;
    ++it->holds;
    m_freeSinceMs = 0;
}

EndedCall DeskDay::lineEnded(int line, qint64 atMs, int hour)
{
    EndedCall call;
    call.line = line;
    call.endMs = call.startMs = atMs;
    call.hour = hour;
    if (const auto it = m_open.constFind(line); it != m_open.cend()) {
        call.startMs = it->sinceMs;
        call.talkSeconds = it->talkAt(atMs) / 1000;
        const qint64 holdMs = it->holdMs + (it->held ? std::max<qint64>(0, atMs - it->heldSinceMs) : 0);
        call.holdSeconds = holdMs / 1000;
        call.holds = it->holds;
        m_open.erase(it);
    }
    return call;
}

void DeskDay::apply(const StoredRecord &record, int localHour)
{
    const int line = record.line;
    // The desk sends a call's end right after its summary; the central's clock may tick between them.
    const bool afterSummary = std::exchange(m_summaryJustCounted, false);
    switch (record.kind) {
    case StoredRecord::Kind::LineStarted:
    case StoredRecord::Kind::Hold: {
        const WireRecord wire = extended(record);
        if (wire.isNumbered()) {
            numberedRecord(record, wire, localHour);
        } else if (record.kind == StoredRecord::Kind::LineStarted) {
            lineStarted(line, record.arrivedMs);
        } else {
            lineHeld(line, record.arrivedMs);
        }
        break;
    }
    case StoredRecord::Kind::CallEnded: {
        // The summary just before counted the call; its end tells the line and, when its start
        // was seen, the lengths.
        const bool started = m_open.contains(line);
        const EndedCall call = lineEnded(line, record.arrivedMs, localHour);
        AgentSession *s = m_sessions.isEmpty() ? nullptr : &m_sessions.last();
        if (s && afterSummary && !s->ended.isEmpty() && s->ended.last().line == 0) {
            EndedCall &counted = s->ended.last();
            counted.line = call.line;
            if (!started)
                break;
            counted.startMs = call.startMs;
            counted.talkSeconds = call.talkSeconds;
            counted.holdSeconds = call.holdSeconds;
            counted.holds = call.holds;
        }
        break;
    }
    case StoredRecord::Kind::LineState: {
        const WireRecord state = extended(record);
        if (state.kind == WireRecord::Kind::Present) {
            present(record, state);
            break;
        }
        if (state.kind != WireRecord::Kind::LineState)
            break;
        // The desk's own elapsed time gives the call's talk; its start is the best known.
        OpenCall call;
        call.sinceMs = record.arrivedMs - state.elapsedSeconds * 1000;
        call.talkMs = state.elapsedSeconds * 1000;
        call.held = state.held;
        call.heldSinceMs = state.held ? record.arrivedMs : 0;
        call.runningSinceMs = state.held ? 0 : record.arrivedMs;
        m_open.insert(line, call);
        m_freeSinceMs = 0;
        break;
    }
    case StoredRecord::Kind::Session: {
        const WireRecord wire = extended(record);
        const QString run = QString::fromLatin1(wire.run);
        AgentSession *now = m_sessions.isEmpty() ? nullptr : &m_sessions.last();
        if (wire.kind == WireRecord::Kind::Run) {
            // The numbered link tells the present after what it sends again.
            if (now && now->run == run) {
                now->numbered = true;
                break;
            }
            m_open.clear();
            m_freeSinceMs = record.arrivedMs; // the run's beginning
            if (now && now->run.isEmpty() && now->initials == kept(record.initials)) {
                now->run = run;
                now->numbered = true;
                break;
            }
            begin(record.initials, run).numbered = true;
            break;
        }
        // The desk tells every line in progress right after: what was open is told anew.
        m_open.clear();
        if (now && now->run == run)
            break; // the same run, connected again
        if (now && now->run.isEmpty() && now->initials == kept(record.initials)) {
            now->run = run; // the run counted so far by inference says who it is
            break;
        }
        begin(record.initials, run);
        break;
    }
    case StoredRecord::Kind::Summary: {
        const WireRecord wire = extended(record);
        if (wire.isNumbered())
            numberedRecord(record, wire, localHour);
        else
            summary(record, localHour);
        break;
    }
    }
}

void DeskDay::present(const StoredRecord &record, const WireRecord &wire)
{
    const qint64 at = record.arrivedMs;
    QMap<int, OpenCall> open;
    for (const WireRecord::OpenLine &l : wire.openLines) {
        const int line = l.lineIndex + 1;
        OpenCall call = m_open.value(line);
        const bool known = m_open.contains(line);
        call.talkMs = l.talkSeconds * 1000;
        call.held = l.held;
        if (l.held) {
            call.heldSinceMs = at - l.sinceAgoMs;
            call.runningSinceMs = 0;
        } else {
            // The talk told counts this span too: what came before it is the rest.
            call.runningSinceMs = at - l.sinceAgoMs;
            call.talkMs = std::max<qint64>(0, call.talkMs - l.sinceAgoMs);
            call.heldSinceMs = 0;
        }
        if (!known)
            call.sinceMs = (l.held ? call.heldSinceMs : call.runningSinceMs) - call.talkMs;
        open.insert(line, call);
    }
    m_open = open;
    m_freeSinceMs = wire.freeAgoMs >= 0 ? at - wire.freeAgoMs : 0;
}

void DeskDay::numberedRecord(const StoredRecord &record, const WireRecord &wire, int hour)
{
    AgentSession *s = m_sessions.isEmpty() ? nullptr : &m_sessions.last();
    if (s && s->numbered) {
        if (wire.seq <= s->lastSeq)
            return; // it came before: sent again because its acknowledgement was lost
        s->lastSeq = wire.seq;
    }
    const int line = wire.lineIndex + 1;
    const qint64 at = record.arrivedMs;
    switch (wire.kind) {
    case WireRecord::Kind::Began:
        lineStarted(line, at);
        m_open[line].talkMs = wire.elapsedSeconds * 1000;
        break;
    case WireRecord::Kind::Paused:
        lineHeld(line, at);
        m_open[line].talkMs = wire.elapsedSeconds * 1000;
        break;
    case WireRecord::Kind::Ended: {
        EndedCall call = lineEnded(line, at, hour);
        if (m_open.isEmpty())
            m_freeSinceMs = at;
        call.talkSeconds = wire.elapsedSeconds;
        call.holdSeconds = wire.holdSeconds;
        call.holds = wire.holds;
        if (call.startMs == at) // its start is not known: as long before as it lasted
            call.startMs = at - (wire.elapsedSeconds + wire.holdSeconds) * 1000;
        if (record.count < 0 || record.averageSeconds < 0) {
            ++m_doubtful;
            break;
        }
        if (!s)
            s = &begin(record.initials, QString());
        countCall(*s, record, call);
        break;
    }
    case WireRecord::Kind::Undone: {
        if (!s || record.count < 0 || record.averageSeconds < 0)
            break;
        const qint64 grown = record.count - s->count;
        const bool nothingToday = s->ended.isEmpty() && s->unseen == 0;
        if (grown < 0)
            takeBack(*s, -grown);
        else
            s->unseen += grown; // calls whose records were lost, then the undo of one of them
        s->count = record.count;
        s->average = record.averageSeconds;
        // Only calls of before the day were taken back: the day starts where the figures now stand.
        if (grown < 0 && nothingToday)
            s->baseSeconds = s->count * s->average;
        break;
    }
    default:
        break;
    }
}

void DeskDay::summary(const StoredRecord &record, int hour)
{
    if (record.count < 0 || record.averageSeconds < 0) {
        ++m_doubtful;
        return;
    }
    AgentSession *s = m_sessions.isEmpty() ? nullptr : &m_sessions.last();
    if (!s) {
        s = &begin(record.initials, QString());
    } else if (s->run.isEmpty()) {
        // Nothing but the figures says which run this is: new initials, a count that
        // went back, or a count of 1 again are a new run of the desk program.
        if (kept(record.initials) != s->initials || record.count < s->count ||
            (record.count == 1 && s->count >= 1))
            s = &begin(record.initials, QString());
    }
    // Otherwise the run is known: a count that went back there is more than one Undo Last.
    // The line and the lengths come with the end record that follows.
    EndedCall call;
    call.startMs = call.endMs = record.arrivedMs;
    call.hour = hour;
    countCall(*s, record, call);
    m_summaryJustCounted = true;
}

void DeskDay::takeBack(AgentSession &s, qint64 n)
{
    // The last calls listed first, then the unseen ones, then calls of before
    // the day; however far a count goes back, this costs no more than the list.
    for (; n > 0 && !s.ended.isEmpty(); --n) {
        --s.hours[s.ended.takeLast().hour];
        listed(-1);
    }
    const qint64 unseen = std::min(n, s.unseen);
    s.unseen -= unseen;
    n -= unseen;
    const qint64 before = std::min(n, s.baseCount);
    if (before > 0) {
        // Calls of before the day: the day's count starts that much lower, each an average one.
        s.baseSeconds -= s.baseSeconds / s.baseCount * before;
        s.baseCount -= before;
    }
}

void DeskDay::countCall(AgentSession &s, const StoredRecord &record, EndedCall call)
{
    const qint64 grown = record.count - s.count;
    if (grown >= 1)
        s.unseen += grown - 1;
    else
        takeBack(s, 1 - grown); // Undo Last, as often as the count says, then the call that just ended
    if (call.hour >= 0 && call.hour < 24 && mayList()) {
        ++s.hours[call.hour];
        s.ended.append(call);
        listed(1);
    } else {
        ++s.unseen;
    }
    s.count = record.count;
    s.average = record.averageSeconds;
}
