// SPDX-License-Identifier: MIT
#include "web/day_report_json.h"

// Serializes one DayFigures. The counts, totals and hour and quarter rows are always present. The
// per-call averages, longest, first and last become null when no call was measured.
QJsonObject dayFiguresJson(const DayFigures &f)
{
    // Guards the dereference of the optionals from averageHold() and averageHandle(). With
    // measured 0, "longest" is null rather than 0, so the page cannot show a zero that was never
    // measured.
    const bool told = f.measured > 0;
    return QJsonObject{
        {QStringLiteral("calls"), f.calls},
        {QStringLiteral("unseen"), f.unseen},
        // The talk as the desk counts it, as on the board; hold beside it.
        {QStringLiteral("seconds"), f.seconds},
        {QStringLiteral("average"), f.average()},
        {QStringLiteral("measuredCalls"), f.measured},
        {QStringLiteral("talk"), f.talk},
        {QStringLiteral("hold"), f.hold},
        {QStringLiteral("holds"), f.holds},
        {QStringLiteral("averageHold"), told ? QJsonValue(*f.averageHold()) : QJsonValue()},
        {QStringLiteral("averageHandle"), told ? QJsonValue(*f.averageHandle()) : QJsonValue()},
        {QStringLiteral("longest"), told ? QJsonValue(f.longest) : QJsonValue()},
        {QStringLiteral("first"), told ? QJsonValue(f.first) : QJsonValue()},
        {QStringLiteral("last"), told ? QJsonValue(f.last) : QJsonValue()},
        {QStringLiteral("hours"), countsJson(f.hours)},
        {QStringLiteral("quarters"), countsJson(f.quarters)},
    };
}
