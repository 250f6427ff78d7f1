// SPDX-License-Identifier: MIT
#pragma once

#include "model/desk_day.h"

#include <QString>

#include <algorithm>

/// One desk (a peer address at one site) as the board shows it: its day and its connections.
struct DeskState
{
    QString site;
    QString address;
    /// Open connections now; -1 when unknown (a desk of another site).
    int connections = 0;
    qint64 lastRecordMs = 0;
    qint64 skippedBytes = 0;
    /// The day's sessions, calls and calls in progress.
    DeskDay day;
    /// The central's time (UTC ms) its connections last went from none to one; 0 before.
    qint64 connectedSinceMs = 0;
    /// The central's time its last connection closed, or the best known when that
    /// was not seen (its last record, once a new day has begun); 0 when not known.
    qint64 offlineSinceMs = 0;
    /// When the desk was last left with no call in progress, by the record that ended
    /// them; 0 when no call of today's records ended.
    qint64 callsEndedMs = 0;

    /// What the agent is doing: each agent in exactly one state.
    enum class State { Talking, Holding, Free, Offline, Unknown };

    QString initials() const { return day.initials(); }
    /// In a call when a line talks, on hold when a line is held and none talks;
    /// another site's desk with no call is Unknown: its connections are not known here.
    State state() const
    {
        if (connections == 0)
            return State::Offline;
        State state = connections < 0 ? State::Unknown : State::Free;
        for (const OpenCall &call : day.openCalls()) {
            if (!call.held)
                return State::Talking;
            state = State::Holding;
        }
        return state;
    }
    /// Whether a record of today came from it: with a connection, what keeps it on today's board.
    bool heardToday() const { return lastRecordMs > 0; }

    /// Since when (UTC ms) the desk is free or offline; 0 while a call goes on, for
    /// another site's desk and when nothing says. Not connected and no close seen
    /// (the central started since): its last record is the nearest known.
    qint64 stateSinceMs() const
    {
        if (connections < 0)
            return 0;
        if (connections == 0)
            return offlineSinceMs > 0 ? offlineSinceMs : lastRecordMs;
        if (!day.openCalls().isEmpty())
            return 0;
        // A desk on the numbered link says since when it is free, also across reconnects.
        if (day.freeSinceMs() > 0)
            return day.freeSinceMs();
        return std::max(connectedSinceMs, callsEndedMs);
    }
};
