// SPDX-License-Identifier: MIT
#include "web/board_json.h"

#include "web/day_report_json.h"

#include <QJsonArray>

namespace {
// Maps each desk state to the word the page reads; Unknown breaks out of the switch, and so does
// any value the switch does not list, and both come out as "unknown".
QString stateName(DeskState::State state)
{
    switch (state) {
    case DeskState::State::Talking:
        return QStringLiteral("talking");
    case DeskState::State::Holding:
        return QStringLiteral("holding");
    case DeskState::State::Free:
        return QStringLiteral("free");
    case DeskState::State::Offline:
        return QStringLiteral("offline");
    case DeskState::State::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// Builds one desk as the page draws it, under the board's key for it. The open calls come from the
// desk's day, and the initials, roster fields and call counts come from Board::card.
QJsonObject deskJson(const Board &board, const QString &key, const DeskState &d)
{
    QJsonArray open;
    // A QMap keyed by line, so the open calls go out in ascending line order.
    const QMap<int, OpenCall> &calls = d.day.openCalls();
    // "since": while the line runs, the time from it until now is the call's talk,
    // as the desk shows it (the holds never count); "talk": the talk so far while held.
    for (auto it = calls.cbegin(); it != calls.cend(); ++it)
        open.append(
            QJsonObject{{QStringLiteral("line"), it.key()},
                        {QStringLiteral("start"), it->sinceMs},
                        {QStringLiteral("since"), it->held ? it->sinceMs : it->talkOriginMs()},
                        {QStringLiteral("held"), it->held},
                        {QStringLiteral("heldSince"), it->held ? QJsonValue(it->heldSinceMs) : QJsonValue()},
                        {QStringLiteral("talk"), it->held ? QJsonValue(it->talkMs / 1000) : QJsonValue()},
                        {QStringLiteral("holds"), it->holds}});
    // The card is read once here and feeds the initials, roster and count fields below.
    const Board::Card card = board.card(d);
    // "connected" is null while connections is negative and otherwise tells whether any connection
    // is open. "average" is 0 for a card with no calls, so roundedAverage is never given a zero
    // count here. lastRecord and stateSince go out as null unless positive, so an unset 0 is never
    // shown as a time.
    return QJsonObject{
        {QStringLiteral("id"), key},
        {QStringLiteral("site"), d.site},
        {QStringLiteral("desk"), d.address},
        {QStringLiteral("initials"), card.initials},
        {QStringLiteral("name"), card.roster.name},
        {QStringLiteral("team"), card.roster.team},
        {QStringLiteral("place"), card.roster.place},
        {QStringLiteral("connected"), d.connections < 0 ? QJsonValue() : QJsonValue(d.connections > 0)},
        {QStringLiteral("state"), stateName(d.state())},
        {QStringLiteral("openCalls"), open},
        {QStringLiteral("calls"), card.calls},
        {QStringLiteral("average"), card.calls > 0 ? roundedAverage(card.seconds, card.calls) : 0},
        {QStringLiteral("unseen"), card.unseen},
        {QStringLiteral("deskCalls"), card.deskCalls},
        {QStringLiteral("doubtful"), d.day.doubtful()},
        {QStringLiteral("lastRecord"), d.lastRecordMs > 0 ? QJsonValue(d.lastRecordMs) : QJsonValue()},
        {QStringLiteral("stateSince"), d.stateSinceMs() > 0 ? QJsonValue(d.stateSinceMs()) : QJsonValue()},
        {QStringLiteral("skippedBytes"), d.skippedBytes},
    };
}

// Builds the totals for one view, with a count of agents in each state beside the call figures.
QJsonObject centreJson(const Board::Centre &c)
{
    // agents holds one count per state, indexed by the state's underlying enum value.
    const auto agents = [&c](DeskState::State state) { return c.agents[size_t(state)]; };
    return QJsonObject{
        {QStringLiteral("calls"), c.calls},
        {QStringLiteral("average"), roundedAverage(c.seconds, c.calls)},
        {QStringLiteral("desks"), c.desks},
        {QStringLiteral("connected"), c.connected},
        {QStringLiteral("openCalls"), c.openCalls},
        {QStringLiteral("held"), c.held},
        {QStringLiteral("unseen"), c.unseen},
        {QStringLiteral("doubtful"), c.doubtful},
        // Each agent in exactly one state: these add up to the desks on the board.
        {QStringLiteral("agents"),
         QJsonObject{{QStringLiteral("talking"), agents(DeskState::State::Talking)},
                     {QStringLiteral("holding"), agents(DeskState::State::Holding)},
                     {QStringLiteral("free"), agents(DeskState::State::Free)},
                     {QStringLiteral("offline"), agents(DeskState::State::Offline)},
                     {QStringLiteral("unknown"), agents(DeskState::State::Unknown)}}},
    };
}

/// What a snapshot and an update both carry: the day, the time, the desks and the centre.
QJsonObject boardJson(const Board &board, const Board::Filter &filter, QJsonArray desks, qint64 nowMs)
{
    // The centre, its hours and its unseen count are worked out for the whole view on every call.
    // An update that names one changed desk still carries totals that take in every desk the view
    // shows.
    return QJsonObject{
        {QStringLiteral("day"), board.day()},
        {QStringLiteral("now"), nowMs},
        {QStringLiteral("desks"), desks},
        {QStringLiteral("centre"), centreJson(board.centre(filter))},
        {QStringLiteral("hours"), countsJson(board.centreHours(filter))},
        {QStringLiteral("unseen"), board.centreUnseen(filter)},
    };
}

// Gives "all" whenever filter.all is set, whatever filter.site holds; otherwise gives the site's
// name.
QString siteOf(const Board::Filter &filter)
{
    return filter.all ? QStringLiteral("all") : filter.site;
}
} // namespace

namespace BoardJson {
// Walks every desk on the board and keeps those the view shows. The desks come in QHash order, so
// they arrive in no set order.
QJsonObject snapshot(const Board &board, const Board::Filter &filter, qint64 nowMs)
{
    QJsonArray desks;
    const QHash<QString, DeskState> &all = board.desks();
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        if (board.shows(filter, *it))
            desks.append(deskJson(board, it.key(), *it));
    }
    // Only a snapshot gets the type "snapshot" with the view's site and team; update() adds just
    // its type and no site or team.
    QJsonObject message = boardJson(board, filter, std::move(desks), nowMs);
    message.insert(QStringLiteral("type"), QStringLiteral("snapshot"));
    message.insert(QStringLiteral("site"), siteOf(filter));
    message.insert(QStringLiteral("team"), filter.team);
    return message;
}

// Changed keys that are no longer on the board, or that the view does not show, are skipped. An
// update may then list no desks yet still carry the view's totals.
QJsonObject update(const Board &board, const Board::Filter &filter, const QSet<QString> &changed,
                   qint64 nowMs)
{
    QJsonArray desks;
    const QHash<QString, DeskState> &all = board.desks();
    // changed is a set, so each desk appears at most once in one update.
    for (const QString &k : changed) {
        const auto it = all.constFind(k);
        if (it != all.cend() && board.shows(filter, *it))
            desks.append(deskJson(board, k, *it));
    }
    QJsonObject message = boardJson(board, filter, std::move(desks), nowMs);
    message.insert(QStringLiteral("type"), QStringLiteral("update"));
    return message;
}

// Turns Board::report for the view into JSON. Each agent gets its day figures plus its initials,
// roster fields, site and desk, and each team gets its figures with its name and its agent count.
QJsonObject hours(const Board &board, const Board::Filter &filter)
{
    const DayReport day = board.report(filter);
    QJsonArray agents;
    for (const DayAgent &a : day.agents) {
        QJsonObject agent = dayFiguresJson(a.figures);
        agent.insert(QStringLiteral("initials"), a.initials);
        agent.insert(QStringLiteral("name"), a.roster.name);
        agent.insert(QStringLiteral("team"), a.roster.team);
        agent.insert(QStringLiteral("place"), a.roster.place);
        agent.insert(QStringLiteral("site"), a.site);
        agent.insert(QStringLiteral("desk"), a.desk);
        // Built from the agent's one desk, so this array always has a single element here.
        agent.insert(QStringLiteral("desks"), QJsonArray{a.desk});
        agents.append(agent);
    }
    QJsonArray teams;
    for (const DayReport::Team &t : day.teams) {
        QJsonObject team = dayFiguresJson(t.figures);
        team.insert(QStringLiteral("team"), t.team);
        team.insert(QStringLiteral("agents"), t.agents);
        teams.append(team);
    }
    // "centre" here is the 24 hourly counts from centreHours. In a snapshot or update, "centre" is
    // instead the totals object and those counts sit under "hours".
    return QJsonObject{
        {QStringLiteral("date"), board.day()},
        {QStringLiteral("site"), siteOf(filter)},
        {QStringLiteral("team"), filter.team},
        {QStringLiteral("centre"), countsJson(board.centreHours(filter))},
        {QStringLiteral("unseen"), board.centreUnseen(filter)},
        {QStringLiteral("agents"), agents},
        {QStringLiteral("teams"), teams},
        {QStringLiteral("total"), dayFiguresJson(day.total)},
    };
}
} // namespace BoardJson
