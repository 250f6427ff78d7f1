// SPDX-License-Identifier: MIT
#include "board.h"

#include <QJsonArray>

namespace {
// Index h of the array is the count for hour h, always 24 entries.
QJsonArray hoursJson(const std::array<qint64, 24> &hours)
{
    QJsonArray array;
    for (qint64 n : hours)
        array.append(n);
    return array;
}
} // namespace

Board::Board(QString day, QObject *parent)
    : QObject(parent)
    , m_day(std::move(day))
{
}

// Every touch emits changed, while the set removes repeats. Several touches of one desk between
// two takeChanged calls leave one key.
void Board::touch(const QString &key)
{
    m_changed.insert(key);
    Q_EMIT changed();
}

// Drops each desk that has no connection, no open call and no current session. Each other desk
// gets its day reset but keeps its connection count, and then every kept desk is marked changed.
void Board::startDay(const QString &day)
{
    m_day = day;
    for (auto it = m_desks.begin(); it != m_desks.end();) {
        if (it->connections == 0 && it->day.openCalls().isEmpty() && !it->day.current()) {
            it = m_desks.erase(it);
            continue;
        }
        it->day.startDay();
        it->skippedBytes = 0;
        // A desk off since before the central started keeps the time of its last record.
        if (it->connections == 0 && it->offlineSinceMs == 0)
            it->offlineSinceMs = it->lastRecordMs;
        // Reset only after the line above could copy it into offlineSinceMs.
        it->lastRecordMs = 0;
        ++it;
    }
    // Clearing first keeps keys of just-erased desks out of the set. dayStarted is emitted here
    // instead of changed.
    m_changed.clear();
    for (auto it = m_desks.cbegin(); it != m_desks.cend(); ++it)
        m_changed.insert(it.key());
    Q_EMIT dayStarted(m_day);
}

// Resets each desk's day figures and call times, but keeps its connection count, offline time and
// skipped bytes.
void Board::clearFigures()
{
    for (auto it = m_desks.begin(); it != m_desks.end(); ++it) {
        it->day = DeskDay();
        it->lastRecordMs = 0;
        it->callsEndedMs = 0;
        m_changed.insert(it.key());
    }
    Q_EMIT changed();
}

// Through desk(), so a desk not yet on the board is created and marked changed.
void Board::carry(const StoredRecord &lastSummary, const QString &run)
{
    desk(lastSummary.site, lastSummary.desk).day.carry(lastSummary, run);
}

// The session record is applied with -1 as its hour.
void Board::carrySession(const StoredRecord &session)
{
    desk(session.site, session.desk).day.apply(session, -1);
}

// Finds the desk or creates it. Every call marks the key changed and emits changed, even from
// countSkipped or markConnectionUnknown.
DeskState &Board::desk(const QString &site, const QString &address)
{
    const QString k = key(site, address);
    touch(k);
    auto it = m_desks.find(k);
    if (it == m_desks.end()) {
        it = m_desks.insert(k, DeskState());
        it->site = site;
        it->address = address;
    }
    return *it;
}

// A record of another day returns before desk(), so it neither creates a desk nor marks one
// changed.
void Board::apply(const StoredRecord &record, int localHour)
{
    if (record.day != m_day)
        return;
    DeskState &d = desk(record.site, record.desk);
    // max keeps lastRecordMs from going back when records arrive out of order.
    d.lastRecordMs = std::max(d.lastRecordMs, record.arrivedMs);
    // Read before apply, so a call that was open and is closed by this record still stamps
    // callsEndedMs.
    const bool busy = !d.day.openCalls().isEmpty();
    d.day.apply(record, localHour);
    // A call's end makes the desk free even when its start never reached the central;
    // the running figures that come with it (or later) do not.
    if (d.day.openCalls().isEmpty() && (busy || record.kind == StoredRecord::Kind::CallEnded))
        d.callsEndedMs = record.arrivedMs;
}

// Uses constFind, so an unknown desk is not created or marked, and gives an empty string.
QString Board::initialsOf(const QString &site, const QString &address) const
{
    const auto it = m_desks.constFind(key(site, address));
    return it == m_desks.cend() ? QString() : it->initials();
}

void Board::connectionOpened(const QString &site, const QString &address, qint64 nowMs)
{
    DeskState &d = desk(site, address);
    // From 0 or from unknown (-1) the count restarts at 0 and connectedSinceMs is stamped. A
    // second connection from the same desk does not restamp it, so -1 or 0 becomes 1, then 2.
    if (d.connections <= 0) {
        d.connections = 0;
        d.connectedSinceMs = nowMs;
    }
    ++d.connections;
}

void Board::connectionClosed(const QString &site, const QString &address, qint64 nowMs)
{
    DeskState &d = desk(site, address);
    // An unknown (-1) or zero count is left as it is. With two connections, the first close only
    // brings the count to 1, and the open calls stay.
    if (d.connections <= 0)
        return;
    // A desk that is no longer heard may have been switched off in the middle
    // of a call: its calls would count up on the board for the rest of the
    // day. Only what it says once it is back is shown.
    if (--d.connections == 0) {
        d.day.clearOpenCalls();
        d.offlineSinceMs = nowMs;
    }
}

// Desks at unknown (-1) are skipped. Only desks that lost open calls are marked changed.
void Board::dropOpenCallsOfUnheardDesks()
{
    for (auto it = m_desks.begin(); it != m_desks.end(); ++it) {
        if (it->connections == 0 && !it->day.openCalls().isEmpty()) {
            it->day.clearOpenCalls();
            touch(it.key());
        }
    }
}

// -1 is shown as a null "connected" in deskJson, and centreJson still counts the desk's open
// calls.
void Board::markConnectionUnknown(const QString &site, const QString &address)
{
    desk(site, address).connections = -1;
}

// Accumulates until startDay sets it to 0; clearFigures leaves it.
void Board::countSkipped(const QString &site, const QString &address, qint64 bytes)
{
    desk(site, address).skippedBytes += bytes;
}

// The swap hands over the set and leaves the member empty, so each change is reported once.
QSet<QString> Board::takeChanged()
{
    QSet<QString> changed;
    changed.swap(m_changed);
    return changed;
}

QJsonObject Board::deskJson(const QString &key, const DeskState &d) const
{
    // heldSince is null unless the call is held.
    QJsonArray open;
    const QMap<int, OpenCall> &calls = d.day.openCalls();
    for (auto it = calls.cbegin(); it != calls.cend(); ++it)
        open.append(QJsonObject{
            {QStringLiteral("line"), it.key()},
            {QStringLiteral("since"), it->sinceMs},
            {QStringLiteral("held"), it->held},
            {QStringLiteral("heldSince"), it->held ? QJsonValue(it->heldSinceMs) : QJsonValue()}});
    // The card is the agent of the desk's current session: their sessions on this desk.
    const QString initials = d.initials();
    // deskCalls counts every session on the desk. The agent totals count only sessions whose
    // initials match the current ones.
    qint64 agentCalls = 0, agentSeconds = 0, agentUnseen = 0, deskCalls = 0;
    for (const AgentSession &s : d.day.sessions()) {
        deskCalls += s.calls();
        if (s.initials != initials)
            continue;
        agentCalls += s.calls();
        agentSeconds += s.seconds();
        agentUnseen += s.unseen;
    }
    // The average rounds half up: 3 calls of 200 s in all gives (200+1)/3 = 67.
    return QJsonObject{
        {QStringLiteral("id"), key},
        {QStringLiteral("site"), d.site},
        {QStringLiteral("desk"), d.address},
        {QStringLiteral("initials"), initials},
        {QStringLiteral("connected"), d.connections < 0 ? QJsonValue() : QJsonValue(d.connections > 0)},
        {QStringLiteral("openCalls"), open},
        {QStringLiteral("calls"), agentCalls},
        {QStringLiteral("average"), agentCalls > 0 ? (agentSeconds + agentCalls / 2) / agentCalls : 0},
        {QStringLiteral("unseen"), agentUnseen},
        {QStringLiteral("deskCalls"), deskCalls},
        {QStringLiteral("doubtful"), d.day.doubtful()},
        {QStringLiteral("lastRecord"), d.lastRecordMs > 0 ? QJsonValue(d.lastRecordMs) : QJsonValue()},
        {QStringLiteral("stateSince"), d.stateSinceMs() > 0 ? QJsonValue(d.stateSinceMs()) : QJsonValue()},
        {QStringLiteral("skippedBytes"), d.skippedBytes},
    };
}

// Sums over the desks whose site the filter accepts. Open and held calls are counted only when the
// connection count is not 0, so desks of unknown state are included.
QJsonObject Board::centreJson(const Filter &filter) const
{
    qint64 calls = 0, seconds = 0, open = 0, held = 0, desks = 0, connected = 0, unseen = 0, doubtful = 0;
    for (const DeskState &d : m_desks) {
        if (!filter.accepts(d.site))
            continue;
        ++desks;
        if (d.connections > 0)
            ++connected;
        if (d.connections != 0) {
            for (const OpenCall &call : d.day.openCalls())
                ++(call.held ? held : open);
        }
        for (const AgentSession &s : d.day.sessions()) {
            calls += s.calls();
            seconds += s.seconds();
            unseen += s.unseen;
        }
        doubtful += d.day.doubtful();
    }
    return QJsonObject{
        {QStringLiteral("calls"), calls},
        {QStringLiteral("average"), calls > 0 ? (seconds + calls / 2) / calls : 0},
        {QStringLiteral("desks"), desks},
        {QStringLiteral("connected"), connected},
        {QStringLiteral("openCalls"), open},
        {QStringLiteral("held"), held},
        {QStringLiteral("unseen"), unseen},
        {QStringLiteral("doubtful"), doubtful},
    };
}

// Adds each session's 24 hourly counts for the accepted desks.
QJsonArray Board::centreHours(const Filter &filter) const
{
    std::array<qint64, 24> sum{};
    for (const DeskState &d : m_desks) {
        if (!filter.accepts(d.site))
            continue;
        for (const AgentSession &s : d.day.sessions()) {
            for (int h = 0; h < 24; ++h)
                sum[h] += s.hours[h];
        }
    }
    return hoursJson(sum);
}

qint64 Board::centreUnseen(const Filter &filter) const
{
    qint64 unseen = 0;
    for (const DeskState &d : m_desks) {
        if (!filter.accepts(d.site))
            continue;
        for (const AgentSession &s : d.day.sessions())
            unseen += s.unseen;
    }
    return unseen;
}

// Lists every accepted desk, together with the centre totals, hours and unseen count.
QJsonObject Board::snapshot(const Filter &filter, qint64 nowMs) const
{
    QJsonArray desks;
    for (auto it = m_desks.cbegin(); it != m_desks.cend(); ++it) {
        if (filter.accepts(it->site))
            desks.append(deskJson(it.key(), *it));
    }
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("snapshot")},
        {QStringLiteral("day"), m_day},
        {QStringLiteral("now"), nowMs},
        {QStringLiteral("site"), filter.all ? QStringLiteral("all") : filter.site},
        {QStringLiteral("desks"), desks},
        {QStringLiteral("centre"), centreJson(filter)},
        {QStringLiteral("hours"), centreHours(filter)},
        {QStringLiteral("unseen"), centreUnseen(filter)},
    };
}

// Keys of desks removed since they were marked are skipped. The centre figures are computed in
// full every time.
QJsonObject Board::update(const Filter &filter, const QSet<QString> &changed, qint64 nowMs) const
{
    QJsonArray desks;
    for (const QString &k : changed) {
        const auto it = m_desks.constFind(k);
        if (it != m_desks.cend() && filter.accepts(it->site))
            desks.append(deskJson(k, *it));
    }
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("update")},
        {QStringLiteral("day"), m_day},
        {QStringLiteral("now"), nowMs},
        {QStringLiteral("desks"), desks},
        {QStringLiteral("centre"), centreJson(filter)},
        {QStringLiteral("hours"), centreHours(filter)},
        {QStringLiteral("unseen"), centreUnseen(filter)},
    };
}

// Agents are keyed by initials, site and desk, so the list is ordered by initials, then site, then
// desk. "desks" always holds one address.
QJsonObject Board::hours(const Filter &filter) const
{
    // An agent is one set of initials on one desk: two desks' agents with the
    // same initials are two people unless a desk says otherwise.
    struct Agent
    {
        QString site;
        QString desk;
        QString initials;
        std::array<qint64, 24> hours{};
        qint64 calls = 0;
        qint64 unseen = 0;
    };
    QMap<std::tuple<QString, QString, QString>, Agent> agents;
    for (const DeskState &d : m_desks) {
        if (!filter.accepts(d.site))
            continue;
        for (const AgentSession &s : d.day.sessions()) {
            // Sessions without calls add nothing and create no agent.
            if (s.calls() == 0)
                continue;
            Agent &a = agents[{s.initials, d.site, d.address}];
            a.site = d.site;
            a.desk = d.address;
            a.initials = s.initials;
            for (int h = 0; h < 24; ++h)
                a.hours[h] += s.hours[h];
            a.calls += s.calls();
            a.unseen += s.unseen;
        }
    }
    QJsonArray list;
    for (const Agent &a : agents) {
        if (a.calls == 0)
            continue;
        list.append(QJsonObject{
            {QStringLiteral("initials"), a.initials},
            {QStringLiteral("site"), a.site},
            {QStringLiteral("desk"), a.desk},
            {QStringLiteral("desks"), QJsonArray{a.desk}},
            {QStringLiteral("calls"), a.calls},
            {QStringLiteral("unseen"), a.unseen},
            {QStringLiteral("hours"), hoursJson(a.hours)},
        });
    }
    return QJsonObject{
        {QStringLiteral("date"), m_day},
        {QStringLiteral("site"), filter.all ? QStringLiteral("all") : filter.site},
        {QStringLiteral("centre"), centreHours(filter)},
        {QStringLiteral("unseen"), centreUnseen(filter)},
        {QStringLiteral("agents"), list},
    };
}
