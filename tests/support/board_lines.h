// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

/// The agents of a day's figures ({agents, ...} as BoardJson::hours() and the API
/// give them) in comparable lines, one per agent:
/// "AB@127.0.0.1 calls 3 unseen 1 9h:2 10h:1".
inline QStringList agentLines(const QJsonObject &hours)
{
    QStringList lines;
    for (const QJsonValue &value : hours.value(QStringLiteral("agents")).toArray()) {
        const QJsonObject agent = value.toObject();
        // The page of a day adds a row for measured calls no summary counted: no agent of the board.
        if (!agent.contains(QStringLiteral("desk")))
            continue;
        QStringList inHours;
        const QJsonArray perHour = agent.value(QStringLiteral("hours")).toArray();
        for (int h = 0; h < 24; ++h) {
            if (perHour.at(h).toInteger() != 0)
                inHours << QStringLiteral("%1h:%2").arg(h).arg(perHour.at(h).toInteger());
        }
        lines << QStringLiteral("%1@%2 calls %3 unseen %4 %5")
                     .arg(agent.value(QStringLiteral("initials")).toString(),
                          agent.value(QStringLiteral("desk")).toString())
                     .arg(agent.value(QStringLiteral("calls")).toInteger())
                     .arg(agent.value(QStringLiteral("unseen")).toInteger())
                     .arg(inHours.join(QLatin1Char(' ')));
    }
    return lines;
}
