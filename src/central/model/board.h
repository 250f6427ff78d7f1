// SPDX-License-Identifier: MIT
#pragma once

#include "model/day_report.h"
#include "model/desk_state.h"
#include "model/roster.h"
#include "model/stored_record.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <array>
#include <memory>

/// Today's wallboard as a fold of the day's records, plus which desks are
/// connected now. The same fold rebuilds the board after a restart and
/// answers for past days, so the live board and the stored records never
/// disagree. A model: every change is announced by changed().
///
/// The board holds today's desks only: those connected now and those with a
/// record of today. Any other desk's count of earlier days is kept aside, so
/// that its first summary once it is back counts only the calls of today.
class Board : public QObject
{
    Q_OBJECT

public:
    explicit Board(QString day = QString(), QObject *parent = nullptr);

    QString day() const { return m_day; }
    /// Starts a new day: figures back to zero. The connected desks stay, with
    /// their calls in progress; every other desk leaves the board, its count kept aside.
    void startDay(const QString &day);
    /// Forgets every figure, call in progress and count kept aside before the
    /// day is folded again from the stored records; only the connected desks
    /// stay on the board, with their connections.
    void clearFigures();
    /// Forgets every desk of another site than @p site, on the board and kept
    /// aside, before their records are folded again from the database.
    void forgetOtherSites(const QString &site);
    /// The desk's last summary before the day (and the run it belongs to, when
    /// known): its count is the baseline the day counts from. Kept aside until
    /// the desk is on the board.
    void carry(const StoredRecord &lastSummary, const QString &run);
    /// A session record of before the day that came after the desk's last summary.
    void carrySession(const StoredRecord &session);
    /// Where each desk's count stood before the day: @p before as
    /// RecordDatabase::countsBefore() gives it (per desk its last summary,
    /// after the session record of its run, and a later session record when a
    /// run began since), oldest first. To be folded before the day's records.
    void carryBefore(const QList<StoredRecord> &before);

    /// Folds one record in; records of another day are ignored. @p localHour is
    /// the central PC's hour of its arrival.
    void apply(const StoredRecord &record, int localHour);
    /// The initials known for a desk, for the line-status records stored.
    QString initialsOf(const QString &site, const QString &address) const;
    /// A connection of the desk opened at @p nowMs (the central's clock): with
    /// its first, the desk is free from then on unless it says otherwise.
    void connectionOpened(const QString &site, const QString &address, qint64 nowMs);
    /// A connection of the desk closed at @p nowMs: with its last, the desk is offline
    /// from then on, or leaves the board when it sent no record today.
    void connectionClosed(const QString &site, const QString &address, qint64 nowMs);
    /// A desk of another site on the board: whether it is connected is not known here.
    void markConnectionUnknown(const QString &site, const QString &address);
    /// Forgets the open calls of the desks with no connection (not those of
    /// other sites, whose connections are unknown here): after a restart, a
    /// desk's calls show again from its next record.
    void dropOpenCallsOfUnheardDesks();
    void countSkipped(const QString &site, const QString &address, qint64 bytes);

    /// Who sits where: the names, teams and places the board gives its desks.
    /// The board sends nothing of itself when it changes: a view needs the whole board again.
    void setRoster(std::shared_ptr<const RosterTable> roster);
    std::shared_ptr<const RosterTable> roster() const { return m_roster; }

    /// Which desks a view shows: one site's, or all (site "all"); of one team
    /// (as the roster places the desks), or of every team (team empty).
    struct Filter
    {
        Filter(QString site = QString(), bool all = false, QString team = QString())
            : site(std::move(site))
            , all(all)
            , team(std::move(team))
        {
        }

        QString site;
        bool all = false;
        QString team;
        bool accepts(const QString &deskSite) const { return all || deskSite == site; }
    };
    /// Whether @p filter's view shows @p desk.
    bool shows(const Filter &filter, const DeskState &desk) const;

    /// What a desk's card shows: the agent of the desk's current session, as the
    /// roster knows them, with their runs on this desk; and the desk's own count.
    struct Card
    {
        QString initials;
        RosterTable::Entry roster;
        /// The agent's calls that count, their talk (seconds) and those not seen.
        qint64 calls = 0;
        qint64 seconds = 0;
        qint64 unseen = 0;
        /// Every agent's calls on the desk today.
        qint64 deskCalls = 0;
    };
    Card card(const DeskState &desk) const;
    /// The figures of every desk a view shows, added up.
    struct Centre
    {
        qint64 calls = 0;
        /// The talk as the desks count it, in seconds.
        qint64 seconds = 0;
        qint64 desks = 0;
        qint64 connected = 0;
        /// The open calls of the desks not known to be disconnected: talking, and held.
        qint64 openCalls = 0;
        qint64 held = 0;
        qint64 unseen = 0;
        qint64 doubtful = 0;
        /// The agents per DeskState::State: each in exactly one, adding up to the desks.
        std::array<qint64, 5> agents{};
    };
    Centre centre(const Filter &filter) const;
    /// The calls per local hour of the desks a view shows.
    std::array<qint64, 24> centreHours(const Filter &filter) const;
    /// The calls the central did not see (in no hour) of the desks a view shows.
    qint64 centreUnseen(const Filter &filter) const;
    /// The day's figures per agent (one per initials and desk), per team and in total.
    DayReport report(const Filter &filter) const;
    /// One call of the day that counts (undone calls are left out).
    struct CallRow
    {
        QString site;
        QString desk;
        QString initials;
        /// What the roster says of the desk and the agent.
        RosterTable::Entry roster;
        EndedCall call;
    };
    /// The day's calls the records tell, in the order they ended.
    QList<CallRow> calls(const Filter &filter) const;
    /// The keys of the desks changed since the last call.
    QSet<QString> takeChanged();

    /// The desks on today's board, by key(): none of them only carried over.
    const QHash<QString, DeskState> &desks() const { return m_desks; }
    /// What all desks' days hold together (their runs and listed calls), within its bounds.
    const DeskDay::Budget &budget() const { return m_budget; }
    /// Logs when a desk's day or the board reaches a bound of what it keeps, once a
    /// day each: the live board does; a past day's fold does not.
    void setLogsBounds(bool logs) { m_logsBounds = logs; }
    static QString key(const QString &site, const QString &address)
    {
        return site + QLatin1Char('/') + address;
    }

Q_SIGNALS:
    /// Desks changed; takeChanged() says which.
    void changed();
    /// A new day began: every figure is new, and desks may have left.
    void dayStarted(const QString &day);
    /// Desks left the board: a view that showed them needs the whole board again.
    void desksLeft();

private:
    DeskState &desk(const QString &site, const QString &address);
    DeskDay &carriedDay(const QString &site, const QString &address);
    void touch(const QString &key);

    QString m_day;
    /// The desks on the board: connected now or heard from today.
    QHash<QString, DeskState> m_desks;
    /// The days carried over of the desks not on the board, by key.
    QHash<QString, DeskDay> m_carried;
    /// Says so when a bound of what the day keeps is reached by the desk @p key.
    void noteBounds(const QString &key, const DeskState &desk);

    QSet<QString> m_changed;
    std::shared_ptr<const RosterTable> m_roster = std::make_shared<const RosterTable>();
    DeskDay::Budget m_budget;
    bool m_logsBounds = false;
    /// The bounds said today: per desk (its runs, its listed calls), and the board's.
    QSet<QString> m_runsSaid, m_listedSaid;
    bool m_boardRunsSaid = false, m_boardListedSaid = false;
};
