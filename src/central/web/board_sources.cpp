// SPDX-License-Identifier: MIT
#include "web/board_sources.h"

#include <QJsonArray>

// Builds the health object. "store" reads "behind" or "ok" from h.behind, while lastCommit and
// server become JSON null when unset (0 ms, empty), not 0 or "".
QJsonObject boardHealthJson(const BoardHealth &h)
{
    QJsonObject health{
        {QStringLiteral("store"), h.behind ? QStringLiteral("behind") : QStringLiteral("ok")},
        {QStringLiteral("queued"), h.queued},
        {QStringLiteral("lastCommit"), h.lastCommitMs > 0 ? QJsonValue(h.lastCommitMs) : QJsonValue()},
        {QStringLiteral("desks"), h.desks},
        {QStringLiteral("database"), h.database},
        {QStringLiteral("server"), h.server.isEmpty() ? QJsonValue() : QJsonValue(h.server)}};
    // behindSinceMs is added only while behind, so a healthy store's object has no such key.
    if (h.behind)
        health.insert(QStringLiteral("behindSinceMs"), h.behindSinceMs);
    return health;
}

QJsonObject boardPageConfigJson(const BoardPageConfig &c)
{
    // Each pair goes out as an [amber, red] array: amber 300 and red 600 give "longCall": [300,
    // 600].
    return QJsonObject{
        {QStringLiteral("language"), c.language},
        {QStringLiteral("longCall"), QJsonArray{c.longCallAmberSeconds, c.longCallRedSeconds}},
        {QStringLiteral("longHold"), QJsonArray{c.longHoldAmberSeconds, c.longHoldRedSeconds}}};
}
