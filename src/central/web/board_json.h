// SPDX-License-Identifier: MIT
#pragma once

#include "model/board.h"

#include <QJsonObject>
#include <QSet>
#include <QString>

/// The board as the page and the API read it.
namespace BoardJson {
/// {type: "snapshot", day, now, site, team, desks:[...], centre:{...}, hours:[24], unseen} for the view.
QJsonObject snapshot(const Board &board, const Board::Filter &filter, qint64 nowMs);
/// Like snapshot() with only the desks of @p changed (as Board::takeChanged() gives them).
QJsonObject update(const Board &board, const Board::Filter &filter, const QSet<QString> &changed,
                   qint64 nowMs);
/// {date, site, team, centre:[24], unseen, agents:[{initials, name, team, place, site, desk,
/// desks, ...dayFiguresJson()}], teams:[{team, agents, ...}], total:{...}}: Board::report() as JSON.
QJsonObject hours(const Board &board, const Board::Filter &filter);
} // namespace BoardJson
