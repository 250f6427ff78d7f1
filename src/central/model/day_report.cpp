// SPDX-License-Identifier: MIT
#include "model/day_report.h"

#include <algorithm>
#include <limits>

void addSaturating(qint64 &sum, qint64 value)
{
    // On overflow, qAddOverflow reports it and the sum is pinned at the largest qint64.
    if (qAddOverflow(sum, value, &sum))
        sum = std::numeric_limits<qint64>::max();
}

qint64 roundedAverage(qint64 total, qint64 n)
{
    if (n <= 0)
        return 0;
    // This adds 1 when the remainder is at least half of n, tested as r >= n - r so that 2*r
    // cannot overflow; for example 10/4 gives 2 plus 1 because 2 >= 2, so 3.
    return total / n + (total % n >= n - total % n ? 1 : 0);
}

void DayFigures::add(const DayFigures &o)
{
    // The first and last times are merged only from figures that measured calls, so an empty
    // side's zero is never taken as the first start.
    if (o.measured > 0) {
        first = measured > 0 ? std::min(first, o.first) : o.first;
        last = std::max(last, o.last);
    }
    calls += o.calls;
    unseen += o.unseen;
    addSaturating(seconds, o.seconds);
    measured += o.measured;
    addSaturating(talk, o.talk);
    addSaturating(hold, o.hold);
    holds += o.holds;
    longest = std::max(longest, o.longest);
    for (size_t h = 0; h < hours.size(); ++h)
        hours[h] += o.hours[h];
    for (size_t q = 0; q < quarters.size(); ++q)
        quarters[q] += o.quarters[q];
}

qint64 DayFigures::average() const
{
    return roundedAverage(seconds, calls);
}

std::optional<qint64> DayFigures::averageHold() const
{
    return measured > 0 ? std::optional(roundedAverage(hold, measured)) : std::nullopt;
}

std::optional<qint64> DayFigures::averageHandle() const
{
    // The talk on the desks' count and the hold beside it, so that it never comes
    // out below the average talk shown next to it.
    if (measured <= 0)
        return std::nullopt;
    // The two averages are added and then rounded once.
    return qRound64(double(seconds) / double(std::max<qint64>(1, calls)) + double(hold) / double(measured));
}
