// SPDX-License-Identifier: MIT
#pragma once

#include "stored_record.h"

#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>

#include <array>

/// Today's wallboard as a fold of the day's records, plus which desks are
/// connected now. The same fold rebuilds the board after a restart and
/// answers for past days, so the live board and the stored records never disagree.
class Board
{
public:
    /// One desk (a peer address at one site) as the board shows it.
    struct Desk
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

    explicit Board(QString day = QString());

    QString day() const { return m_day; }
    /// Starts a new day: figures back to zero; connections and open calls stay.
    void startDay(const QString &day);

    /// Folds one record in; records of another day are ignored. @p localHour is
    /// the central PC's hour of its arrival.
    void apply(const StoredRecord &record, int localHour);
    /// The initials known for a desk, for the line-status records stored.
    QString initialsOf(const QString &site, const QString &address) const;
    void connectionOpened(const QString &site, const QString &address);
    void connectionClosed(const QString &site, const QString &address);
    /// A desk of another site: whether it is connected is not known here.
    void markConnectionUnknown(const QString &site, const QString &address);
    /// Forgets the open calls of the desks with no connection (not those of
    /// other sites, whose connections are unknown here): after a restart, a
    /// desk's calls show again from its next record.
    void dropOpenCallsOfUnheardDesks();
    void countSkipped(const QString &site, const QString &address, qint64 bytes);

    /// Which desks a view shows: one site's, or all (site "all").
    struct Filter
    {
        QString site;
        bool all = false;
        bool accepts(const QString &deskSite) const { return all || deskSite == site; }
    };

    /// {day, now, desks:[...], centre:{...}, hours:[24]} for the view.
    QJsonObject snapshot(const Filter &filter, qint64 nowMs) const;
    /// Like snapshot() with only the desks changed since the last takeChanged().
    QJsonObject update(const Filter &filter, const QSet<QString> &changed, qint64 nowMs) const;
    /// {date, centre:[24], agents:[{initials, desks, hours:[24], calls}]}.
    QJsonObject hours(const Filter &filter) const;
    /// The keys of the desks changed since the last call.
    QSet<QString> takeChanged();
    bool hasChanges() const { return !m_changed.isEmpty(); }

    const QHash<QString, Desk> &desks() const { return m_desks; }
    static QString key(const QString &site, const QString &address)
    {
        return site + QLatin1Char('/') + address;
    }

private:
    Desk &desk(const QString &site, const QString &address);
    QJsonObject deskJson(const QString &key, const Desk &desk) const;
    QJsonObject centreJson(const Filter &filter) const;
    QJsonArray centreHours(const Filter &filter) const;

    QString m_day;
    QHash<QString, Desk> m_desks;
    QSet<QString> m_changed;
};
