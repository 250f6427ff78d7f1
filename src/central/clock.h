// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QString>

/// The central PC's calendar: the local day and hour a record counts for.
namespace CentralClock {
inline qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}
inline QString day(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).date().toString(Qt::ISODate);
}
inline int hour(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).time().hour();
}
} // namespace CentralClock
