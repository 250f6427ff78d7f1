// SPDX-License-Identifier: MIT
#pragma once

#include "model/day_report.h"

#include <QJsonArray>
#include <QJsonObject>

#include <array>

/// A row of counts (per hour, per quarter) as a JSON array.
template <size_t N> QJsonArray countsJson(const std::array<qint64, N> &counts)
{
    QJsonArray array;
    for (qint64 n : counts)
        array.append(n);
    return array;
}

/// {calls, unseen, seconds, average, measuredCalls, talk, hold, holds, averageHold,
/// averageHandle, longest, first, last, hours:[24], quarters:[96]}; null where no call tells.
QJsonObject dayFiguresJson(const DayFigures &figures);
