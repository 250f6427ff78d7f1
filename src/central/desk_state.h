// SPDX-License-Identifier: MIT
#pragma once

#include <QMap>
#include <QString>

#include <array>

/// One desk (a peer address at one site) as the board shows it: its day's figures so far.
struct DeskState
{
    QString site;
    QString address;
    QString initials;
    /// Open connections now; -1 when unknown (a desk of another site).
    int connections = 0;
    /// Line (1 to 4) -> UTC ms its call started; a resume keeps the first start.
    QMap<int, qint64> openCalls;
    /// Calls and their seconds from earlier runs of the desk program today
    /// (a run ends when its count goes down), and the current run's figures.
    qint64 earlierCalls = 0;
    qint64 earlierSeconds = 0;
    qint64 runCount = 0;
    qint64 runAverage = 0;
    qint64 lastRecordMs = 0;
    qint64 skippedBytes = 0;
    /// Calls ended today per local hour.
    std::array<qint64, 24> hours{};

    qint64 calls() const { return earlierCalls + runCount; }
    qint64 averageSeconds() const
    {
        const qint64 n = calls();
        return n > 0 ? (earlierSeconds + runCount * runAverage + n / 2) / n : 0;
    }
};
