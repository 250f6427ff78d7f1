// SPDX-License-Identifier: MIT
#pragma once

#include "model/board.h"
#include "model/stored_record.h"

#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <functional>

/// The state /api/health reports, as the program knows it.
struct BoardHealth
{
    /// The store's: behind or not, since when (UTC ms, 0 when not), the records
    /// waiting for the database and the last commit (UTC ms, 0 before the first).
    bool behind = false;
    qint64 behindSinceMs = 0;
    qint64 queued = 0;
    qint64 lastCommitMs = 0;
    /// The desks' connections open now.
    int desks = 0;
    /// The database as it may be shown (without its password), and its server's version (empty: unknown).
    QString database;
    QString server;
};
/// BoardSources::health's answer for @p health.
QJsonObject boardHealthJson(const BoardHealth &health);

/// What the page shows by: its language ("nl" or "en") and the long call's
/// and long hold's amber and red (seconds).
struct BoardPageConfig
{
    QString language;
    int longCallAmberSeconds = 0;
    int longCallRedSeconds = 0;
    int longHoldAmberSeconds = 0;
    int longHoldRedSeconds = 0;
};
/// BoardSources::pageConfig for @p config.
QJsonObject boardPageConfigJson(const BoardPageConfig &config);

/// Everything the web side reads, handed in by whoever builds it: the web side
/// never touches the store itself, so a slow database cannot hold a request,
/// the live board or the loop.
struct BoardSources
{
    /// Receives one stored record; runs on the store's thread.
    using RecordSink = std::function<void(const StoredRecord &record)>;
    /// Receives where each desk stood before a day (Board::carryBefore()); runs on the store's thread.
    using BeforeSink = std::function<void(const QList<StoredRecord> &records)>;

    /// Today's board, live. The web side reads it on the loop's thread only.
    Board *board = nullptr;
    /// Feeds every record of @p day (of @p site, or of all sites when empty),
    /// oldest first, to the sink, and finishes the future after the last one;
    /// a given @p before gets the desks' records of before the day first.
    /// A failed or cancelled future means the store could not answer.
    std::function<QFuture<void>(const QString &day, const QString &site, RecordSink sink, BeforeSink before)>
        readDay;
    /// The store's state: {"store": "ok"|"behind", "queued": N, "lastCommit": UTC ms,
    /// "desks": N, "behindSinceMs": UTC ms while behind}.
    std::function<QJsonObject()> health;
    /// UTC milliseconds now, from the central's clock.
    std::function<qint64()> now;
    /// The site of this central: the board's default view.
    QString site;
    /// Empty: no token needed (allowed only on a loopback address).
    QString token;
    /// Host names the board may be asked by (the Host header), besides its
    /// listening address, localhost and this machine's own name.
    QStringList hostNames;
    /// What the page shows by: {"language": "nl"|"en", "longCall": [amber, red],
    /// "longHold": [amber, red]} (seconds). Missing keys take the page's defaults.
    QJsonObject pageConfig;
};

/// The view a request's ?site= asks for: "all", another site, or (empty) this central's own;
/// and its ?team=: one team, or (empty) every team.
inline Board::Filter boardFilter(const QUrlQuery &query, const QString &ownSite)
{
    Board::Filter filter;
    const QString site = query.queryItemValue(QStringLiteral("site"), QUrl::FullyDecoded);
    if (site == QLatin1String("all"))
        filter.all = true;
    else
        filter.site = site.isEmpty() ? ownSite : site;
    filter.team = query.queryItemValue(QStringLiteral("team"), QUrl::FullyDecoded)
                      .trimmed()
                      .left(RosterTable::MaxFieldLength + 1);
    return filter;
}
