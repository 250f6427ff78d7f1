// SPDX-License-Identifier: MIT
#include "model/board.h"

#include <QDateTime>

#include <algorithm>
#include <tuple>

Board::Board(QString day, QObject *parent)
    : QObject(parent)
    , m_day(std::move(day))
{
}

void Board::touch(const QString &key)
{
    m_changed.insert(key);
    Q_EMIT changed();
}

void Board::startDay(const QString &day)
{
    m_day = day;
    m_changed.clear();
    m_runsSaid.clear();
    m_listedSaid.clear();
    m_boardRunsSaid = m_boardListedSaid = false;
    for (auto it = m_desks.begin(); it != m_desks.end();) {
        it->day.startDay();
        if (it->connections <= 0) {
            // Not heard today yet: off the board until it is, as after a restart.
            it->day.clearOpenCalls();
            if (!it->day.sessions().isEmpty())
                m_carried.insert(it.key(), it->day);
            it = m_desks.erase(it);
            continue;
        }
        it->skippedBytes = 0;
        it->lastRecordMs = 0;
        m_changed.insert(it.key());
        ++it;
    }
    Q_EMIT dayStarted(m_day);
}

void Board::clearFigures()
{
    m_carried.clear();
    bool left = false;
    for (auto it = m_desks.begin(); it != m_desks.end();) {
        if (it->connections <= 0) {
            it = m_desks.erase(it);
            left = true;
            continue;
        }
        it->day = DeskDay();
        it->day.setBudget(&m_budget);
        it->lastRecordMs = 0;
        it->callsEndedMs = 0;
        m_changed.insert(it.key());
        ++it;
    }
    m_budget = {};
    Q_EMIT changed();
    if (left)
        Q_EMIT desksLeft();
}

void Board::forgetOtherSites(const QString &site)
{
    // A key is SITE/ADDRESS; an address holds no '/', a site's name may.
    const auto ofOtherSite = [&site](const QString &k) {
        return k.left(k.lastIndexOf(QLatin1Char('/'))) != site;
    };
    m_carried.removeIf([&](const auto &entry) { return ofOtherSite(entry.key()); });
    const qsizetype before = m_desks.size();
    m_desks.removeIf([&](const auto &entry) { return ofOtherSite(entry.key()); });
    if (m_desks.size() != before) {
        Q_EMIT changed();
        Q_EMIT desksLeft();
    }
}

void Board::carry(const StoredRecord &lastSummary, const QString &run)
{
    carriedDay(lastSummary.site, lastSummary.desk).carry(lastSummary, run);
}

void Board::carrySession(const StoredRecord &session)
{
    carriedDay(session.site, session.desk).apply(session, -1);
}

void Board::carryBefore(const QList<StoredRecord> &before)
{
    // A session record before a desk's summary names the run that summary
    // counts in; one after it is a run begun since, which starts from zero.
    QHash<QString, QString> runs;
    QHash<QString, StoredRecord> sessions;
    QSet<QString> carried;
    for (const StoredRecord &record : before) {
        const QString k = key(record.site, record.desk);
        if (record.kind != StoredRecord::Kind::Session) {
            carry(record, runs.value(k));
            carried.insert(k);
        } else if (carried.contains(k)) {
            carrySession(record);
        } else {
            runs.insert(k, DeskDay::runOf(record));
            sessions.insert(k, record);
        }
    }
    // A numbered run of a desk that has counted no call yet goes on today with
    // its initials, as it does on a board that ran through midnight.
    for (auto it = sessions.cbegin(); it != sessions.cend(); ++it) {
        if (!carried.contains(it.key()) && DeskDay::isNumberedRun(*it))
            carrySession(*it);
    }
}

DeskDay &Board::carriedDay(const QString &site, const QString &address)
{
    const QString k = key(site, address);
    const auto it = m_desks.find(k);
    if (it == m_desks.end()) {
        DeskDay &day = m_carried[k];
        day.setBudget(&m_budget);
        return day;
    }
    touch(k);
    return it->day;
}

DeskState &Board::desk(const QString &site, const QString &address)
{
    const QString k = key(site, address);
    touch(k);
    auto it = m_desks.find(k);
    if (it == m_desks.end()) {
        it = m_desks.insert(k, DeskState());
        it->site = site;
        it->address = address;
        it->day = m_carried.take(k);
        it->day.setBudget(&m_budget);
    }
    return *it;
}

void Board::apply(const StoredRecord &record, int localHour)
{
    if (record.day != m_day)
        return;
    DeskState &d = desk(record.site, record.desk);
    d.lastRecordMs = std::max(d.lastRecordMs, record.arrivedMs);
    const bool busy = !d.day.openCalls().isEmpty();
    d.day.apply(record, localHour);
    if (m_logsBounds)
        noteBounds(key(record.site, record.desk), d);
    // A call's end makes the desk free even when its start never reached the central;
    // the running figures that come with it (or later) do not.
    if (d.day.openCalls().isEmpty() && (busy || record.kind == StoredRecord::Kind::CallEnded))
        d.callsEndedMs = record.arrivedMs;
}

void Board::noteBounds(const QString &key, const DeskState &desk)
{
    const auto who = [&desk] {
        return desk.site.isEmpty() ? desk.address : desk.address + QStringLiteral(" of ") + desk.site;
    };
    if (desk.day.sessions().size() >= DeskDay::MaxSessions && !m_runsSaid.contains(key)) {
        m_runsSaid.insert(key);
        qWarning(
            "desk %s started %lld runs of the desk program today, the most a day keeps: further runs go on "
            "in its last, with the figures of the runs before",
            qUtf8Printable(who()), static_cast<long long>(DeskDay::MaxSessions));
    }
    if (desk.day.listedCalls() >= DeskDay::MaxListedCalls && !m_listedSaid.contains(key)) {
        m_listedSaid.insert(key);
        qWarning("desk %s has %lld calls of today listed with their times, the most a desk's day keeps: its "
                 "further calls count without their times and hours (as not seen)",
                 qUtf8Printable(who()), static_cast<long long>(DeskDay::MaxListedCalls));
    }
    if (m_budget.sessions >= DeskDay::Budget::MaxSessions && !m_boardRunsSaid) {
        m_boardRunsSaid = true;
        qWarning(
            "the board holds %lld runs of desk programs today, the most it keeps: further runs of a desk go "
            "on in its last, with the figures of the runs before",
            static_cast<long long>(DeskDay::Budget::MaxSessions));
    }
    if (m_budget.listedCalls >= DeskDay::Budget::MaxListedCalls && !m_boardListedSaid) {
        m_boardListedSaid = true;
        qWarning(
            "the board has %lld calls of today listed with their times, the most it keeps: further calls of "
            "every desk count without their times and hours (as not seen)",
            static_cast<long long>(DeskDay::Budget::MaxListedCalls));
    }
}

QString Board::initialsOf(const QString &site, const QString &address) const
{
    const auto it = m_desks.constFind(key(site, address));
    return it == m_desks.cend() ? QString() : it->initials();
}

void Board::connectionOpened(const QString &site, const QString &address, qint64 nowMs)
{
    DeskState &d = desk(site, address);
    if (d.connections <= 0) {
        d.connections = 0;
        d.connectedSinceMs = nowMs;
    }
    ++d.connections;
}

void Board::connectionClosed(const QString &site, const QString &address, qint64 nowMs)
{
    const QString k = key(site, address);
    const auto it = m_desks.find(k);
    if (it == m_desks.end() || it->connections <= 0)
        return;
    touch(k);
    if (--it->connections > 0)
        return;
    // A desk that is no longer heard may have been switched off in the middle
    // of a call: its calls would count up on the board for the rest of the
    // day. Only what it says once it is back is shown.
    it->day.clearOpenCalls();
    it->offlineSinceMs = nowMs;
    if (!it->heardToday()) {
        // Nothing of today is stored of it: a restart would not show it either. Its
        // count of before is kept aside; a desk that never counted leaves nothing,
        // so connections from ever new addresses cost nothing once closed.
        if (!it->day.sessions().isEmpty())
            m_carried.insert(k, it->day);
        m_desks.erase(it);
        Q_EMIT desksLeft();
    }
}

void Board::dropOpenCallsOfUnheardDesks()
{
    for (auto it = m_desks.begin(); it != m_desks.end(); ++it) {
        if (it->connections == 0 && !it->day.openCalls().isEmpty()) {
            it->day.clearOpenCalls();
            touch(it.key());
        }
    }
}

void Board::markConnectionUnknown(const QString &site, const QString &address)
{
    const QString k = key(site, address);
    if (const auto it = m_desks.find(k); it != m_desks.end()) {
        it->connections = -1;
        touch(k);
    }
}

void Board::countSkipped(const QString &site, const QString &address, qint64 bytes)
{
    // Bytes come over a connection: the desk is on the board.
    const QString k = key(site, address);
    if (const auto it = m_desks.find(k); it != m_desks.end()) {
        it->skippedBytes += bytes;
        touch(k);
    }
}

void Board::setRoster(std::shared_ptr<const RosterTable> roster)
{
    m_roster = roster ? std::move(roster) : std::make_shared<const RosterTable>();
}

bool Board::shows(const Filter &filter, const DeskState &desk) const
{
    return filter.accepts(desk.site) && m_roster->inTeam(desk.address, filter.team);
}

QSet<QString> Board::takeChanged()
{
    QSet<QString> changed;
    changed.swap(m_changed);
    return changed;
}

Board::Card Board::card(const DeskState &d) const
{
    // The card is the agent of the desk's current session: their sessions on this desk.
    Card card;
    card.initials = d.initials();
    card.roster = m_roster->lookup(d.address, card.initials);
    for (const AgentSession &s : d.day.sessions()) {
        card.deskCalls += s.calls();
        if (s.initials != card.initials)
            continue;
        card.calls += s.calls();
        addSaturating(card.seconds, s.seconds());
        card.unseen += s.unseen;
    }
    return card;
}

Board::Centre Board::centre(const Filter &filter) const
{
    Centre c;
    for (const DeskState &d : m_desks) {
        if (!shows(filter, d))
            continue;
        ++c.desks;
        ++c.agents[size_t(d.state())];
        if (d.connections > 0)
            ++c.connected;
        if (d.connections != 0) {
            for (const OpenCall &call : d.day.openCalls())
                ++(call.held ? c.held : c.openCalls);
        }
        for (const AgentSession &s : d.day.sessions()) {
            c.calls += s.calls();
            addSaturating(c.seconds, s.seconds());
            c.unseen += s.unseen;
        }
        c.doubtful += d.day.doubtful();
    }
    return c;
}

std::array<qint64, 24> Board::centreHours(const Filter &filter) const
{
    std::array<qint64, 24> sum{};
    for (const DeskState &d : m_desks) {
        if (!shows(filter, d))
            continue;
        for (const AgentSession &s : d.day.sessions()) {
            for (int h = 0; h < 24; ++h)
                sum[h] += s.hours[h];
        }
    }
    return sum;
}

qint64 Board::centreUnseen(const Filter &filter) const
{
    qint64 unseen = 0;
    for (const DeskState &d : m_desks) {
        if (!shows(filter, d))
            continue;
        for (const AgentSession &s : d.day.sessions())
            unseen += s.unseen;
    }
    return unseen;
}

DayReport Board::report(const Filter &filter) const
{
    // An agent is one set of initials on one desk: two desks' agents with the
    // same initials are two people unless a desk says otherwise.
    QMap<std::tuple<QString, QString, QString>, DayAgent> agents;
    const QDateTime dayStart(QDate::fromString(m_day, Qt::ISODate), QTime(0, 0));
    for (const DeskState &d : m_desks) {
        if (!shows(filter, d))
            continue;
        for (const AgentSession &s : d.day.sessions()) {
            if (s.calls() == 0)
                continue;
            DayAgent &a = agents[{s.initials, d.site, d.address}];
            a.site = d.site;
            a.desk = d.address;
            a.initials = s.initials;
            DayFigures &f = a.figures;
            for (int h = 0; h < 24; ++h)
                f.hours[h] += s.hours[h];
            f.calls += s.calls();
            addSaturating(f.seconds, s.seconds());
            f.unseen += s.unseen;
            for (const EndedCall &c : s.ended) {
                if (f.measured == 0 || c.startMs < f.first)
                    f.first = c.startMs;
                f.last = std::max(f.last, c.endMs);
                ++f.measured;
                addSaturating(f.talk, c.talkSeconds);
                addSaturating(f.hold, c.holdSeconds);
                f.holds += c.holds;
                f.longest = std::max(f.longest, c.talkSeconds);
                // The quarter of the hour the call counts in, as far as its end tells.
                const qint64 hourStart = dayStart.addSecs(qint64(c.hour) * 3600).toMSecsSinceEpoch();
                const qint64 quarter = std::clamp<qint64>((c.endMs - hourStart) / (15 * 60 * 1000), 0, 3);
                ++f.quarters[size_t(c.hour * 4 + quarter)];
            }
        }
    }
    DayReport report;
    for (DayAgent &a : agents) {
        if (a.figures.calls == 0)
            continue;
        a.roster = m_roster->lookup(a.desk, a.initials);
        report.agents.append(std::move(a));
    }
    // By team, then by name (or initials), then by place.
    std::sort(report.agents.begin(), report.agents.end(), [](const DayAgent &a, const DayAgent &b) {
        const auto key = [](const DayAgent &x) {
            return std::tuple(x.roster.team.toCaseFolded(), x.label().toCaseFolded(), x.workplace(), x.site);
        };
        return key(a) < key(b);
    });
    for (const DayAgent &a : std::as_const(report.agents)) {
        if (report.teams.isEmpty() || report.teams.last().team != a.roster.team)
            report.teams.append(DayReport::Team{a.roster.team, 0, {}});
        ++report.teams.last().agents;
        report.teams.last().figures.add(a.figures);
        report.total.add(a.figures);
    }
    return report;
}

QList<Board::CallRow> Board::calls(const Filter &filter) const
{
    QList<CallRow> rows;
    for (const DeskState &d : m_desks) {
        if (!shows(filter, d))
            continue;
        for (const AgentSession &s : d.day.sessions()) {
            for (const EndedCall &c : s.ended)
                rows.append(
                    CallRow{d.site, d.address, s.initials, m_roster->lookup(d.address, s.initials), c});
        }
    }
    std::sort(rows.begin(), rows.end(), [](const CallRow &a, const CallRow &b) {
        return std::tie(a.call.endMs, a.site, a.desk) < std::tie(b.call.endMs, b.site, b.desk);
    });
    return rows;
}
