// SPDX-License-Identifier: MIT
#pragma once

#include "desk_day.h"

#include <QString>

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

    QString initials() const { return day.initials(); }
};
