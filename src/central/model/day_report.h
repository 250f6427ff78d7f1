// SPDX-License-Identifier: MIT
#pragma once

#include "model/roster.h"

#include <QList>
#include <QString>

#include <array>
#include <optional>

/// Adds @p value to @p sum, stopping at the largest number: each run's seconds are
/// bounded, their sum over a floor of hostile desks could still overflow.
void addSaturating(qint64 &sum, qint64 value);
/// @p total / @p n rounded to the nearest, without overflow; 0 for no calls.
qint64 roundedAverage(qint64 total, qint64 n);

/// What a day's calls add up to, for one agent, a team or everyone: the day
/// report's figures. Sums, so a team's and the total are their rows added up.
struct DayFigures
{
    /// The calls that count, and those of them the central did not see (in no hour).
    qint64 calls = 0;
    qint64 unseen = 0;
    /// The talk as the desks count it, in seconds: the average is the board's.
    qint64 seconds = 0;
    /// Of the calls the records tell: how many, their talk and hold (seconds), how
    /// often held, the longest talk (-1: none), the first start and the last end (UTC ms).
    qint64 measured = 0;
    qint64 talk = 0;
    qint64 hold = 0;
    qint64 holds = 0;
    qint64 longest = -1;
    qint64 first = 0;
    qint64 last = 0;
    /// Calls per local hour, and per quarter of an hour (0 is 0:00 to 0:15).
    std::array<qint64, 24> hours{};
    std::array<qint64, 96> quarters{};

    void add(const DayFigures &other);
    /// The average talk as the desks count it; 0 for no calls.
    qint64 average() const;
    /// Of the calls the records tell: the average hold, and the handle time (the
    /// average talk and the average hold added); none when no call tells.
    std::optional<qint64> averageHold() const;
    std::optional<qint64> averageHandle() const;
};

/// One agent of the day: one set of initials on one desk.
struct DayAgent
{
    QString site;
    QString desk;
    QString initials;
    RosterTable::Entry roster;
    DayFigures figures;

    /// What the report calls the agent: the name, else the initials.
    QString label() const { return roster.name.isEmpty() ? initials : roster.name; }
    /// Where the agent sat: the place, else the desk's address.
    QString workplace() const { return roster.place.isEmpty() ? desk : roster.place; }
};

/// The day report: every agent with calls, by team and then by name; each
/// team's figures (desks of no team under ""); and the total.
struct DayReport
{
    struct Team
    {
        QString team;
        qint64 agents = 0;
        DayFigures figures;
    };
    QList<DayAgent> agents;
    QList<Team> teams;
    DayFigures total;

    /// Whether the roster puts any agent of the day in a team.
    bool hasTeams() const { return teams.size() > 1 || (teams.size() == 1 && !teams.first().team.isEmpty()); }
};
