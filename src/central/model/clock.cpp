// SPDX-License-Identifier: MIT
#include "model/clock.h"

#include <QDateTime>

// The offset stored by setNow() is added to the system time, so a clock that was set keeps
// advancing at the real pace.
qint64 Clock::nowMs() const
{
    return QDateTime::currentMSecsSinceEpoch() + m_offsetMs.load(std::memory_order_relaxed);
}

QString Clock::day(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).date().toString(Qt::ISODate);
}

int Clock::hour(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).time().hour();
}

qint64 Clock::untilMidnightMs() const
{
    const qint64 now = nowMs();
    // The next local midnight is the start of tomorrow's date; the result is clamped at zero.
    const QDateTime midnight = QDateTime::fromMSecsSinceEpoch(now).date().addDays(1).startOfDay();
    return std::max<qint64>(midnight.toMSecsSinceEpoch() - now, 0);
}

void Clock::setNow(qint64 ms)
{
    // Only the difference from the system clock is stored, so nowMs() runs on from @p ms.
    m_offsetMs.store(ms - QDateTime::currentMSecsSinceEpoch(), std::memory_order_relaxed);
    Q_EMIT moved();
}
