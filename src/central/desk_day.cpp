// SPDX-License-Identifier: MIT
#include "desk_day.h"

#include "wire_record.h"

namespace {
/// The bytes of a stored record's raw text (WireRecord::escaped() undone).
QByteArray unescaped(const QString &raw)
{
    const QByteArray text = raw.toLatin1();
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            bytes += text[i];
        } else if (text[i + 1] == 'x' && i + 3 < text.size()) {
            bytes += char(text.mid(i + 2, 2).toInt(nullptr, 16));
            i += 3;
        } else {
            bytes += text[++i];
        }
    }
    return bytes;
}

/// A stored extended record decoded again from its bytes: its fields are kept only there.
WireRecord extended(const StoredRecord &record)
{
    return WireRecord::extended(unescaped(record.raw));
}
} // namespace

QString DeskDay::runOf(const StoredRecord &session)
{
    return QString::fromLatin1(extended(session).run);
}

AgentSession &DeskDay::begin(const QString &initials, const QString &run)
{
    AgentSession session;
    session.initials = initials;
    session.run = run;
    m_sessions.append(session);
    return m_sessions.last();
}

void DeskDay::carry(const StoredRecord &lastSummary, const QString &run)
{
    if (lastSummary.count < 0 || lastSummary.averageSeconds < 0)
        return;
    AgentSession &s = begin(lastSummary.initials, run);
    s.baseCount = s.count = lastSummary.count;
    s.average = lastSummary.averageSeconds;
    s.baseSeconds = s.count * s.average;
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
        carried.append(s);
    }
    m_sessions = carried;
    m_doubtful = 0;
}

void DeskDay::apply(const StoredRecord &record, int localHour)
{
    const int line = record.line;
    switch (record.kind) {
    case StoredRecord::Kind::LineStarted:
        // Starting a line pauses every other line of the desk.
        for (auto it = m_open.begin(); it != m_open.end(); ++it) {
            if (it.key() != line && !it->held) {
                it->held = true;
                it->heldSinceMs = record.arrivedMs;
            }
        }
        if (auto it = m_open.find(line); it != m_open.end()) {
            it->held = false;
            it->heldSinceMs = 0;
        } else {
            m_open.insert(line, OpenCall{record.arrivedMs, false, 0});
        }
        break;
    case StoredRecord::Kind::CallEnded:
        m_open.remove(line);
        break;
    case StoredRecord::Kind::Hold:
        if (auto it = m_open.find(line); it != m_open.end()) {
            if (!it->held) {
                it->held = true;
                it->heldSinceMs = record.arrivedMs;
            }
        } else {
            m_open.insert(line, OpenCall{record.arrivedMs, true, record.arrivedMs});
        }
        break;
    case StoredRecord::Kind::LineState: {
        const WireRecord state = extended(record);
        if (state.kind != WireRecord::Kind::LineState)
            break;
        // The desk's own elapsed time gives the call's true start.
        m_open.insert(line, OpenCall{record.arrivedMs - state.elapsedSeconds * 1000, state.held,
                                     state.held ? record.arrivedMs : 0});
        break;
    }
    case StoredRecord::Kind::Session: {
        // The desk tells every line in progress right after: what was open is told anew.
        m_open.clear();
        const QString run = runOf(record);
        AgentSession *now = m_sessions.isEmpty() ? nullptr : &m_sessions.last();
        if (now && now->run == run)
            break; // the same run, connected again
        if (now && now->run.isEmpty() && now->initials == record.initials) {
            now->run = run; // the run counted so far by inference says who it is
            break;
        }
        begin(record.initials, run);
        break;
    }
    case StoredRecord::Kind::Summary:
        summary(record, localHour);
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
        if (record.initials != s->initials || record.count < s->count || (record.count == 1 && s->count >= 1))
            s = &begin(record.initials, QString());
    }
    // Otherwise the run is known: a count that went back there is more than one Undo Last.

    const qint64 grown = record.count - s->count;
    const bool inDay = hour >= 0 && hour < 24;
    if (grown >= 1) {
        s->unseen += grown - 1;
    } else {
        // Undo Last, as often as the count says, then the call that just ended.
        for (qint64 undone = 1 - grown; undone > 0; --undone) {
            if (!s->witnessed.isEmpty()) {
                --s->hours[s->witnessed.takeLast()];
            } else if (s->unseen > 0) {
                --s->unseen;
            } else if (s->baseCount > 0) {
                // A call of before the day: the day's count starts one lower.
                s->baseSeconds -= s->baseSeconds / s->baseCount;
                --s->baseCount;
            }
        }
    }
    if (inDay) {
        ++s->hours[hour];
        s->witnessed.append(hour);
    } else {
        ++s->unseen;
    }
    s->count = record.count;
    s->average = record.averageSeconds;
}
