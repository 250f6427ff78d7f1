// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

class QHostInfo;

/// Who sits where, as the site administrator writes it in a roster file: a
/// desk (its address or host name) has a place and a team; initials within a
/// team stand for a name. Immutable once read, so the live board, a past day
/// folded on the store's thread and a request share one without a lock.
///
/// The file is plain CSV, one line per desk or agent, comma or semicolon
/// between the fields, a field in double quotes when it holds either:
///
///     desk,ADDRESS OR HOST NAME,PLACE,TEAM
///     agent,TEAM,INITIALS,NAME
///
/// ("werkplek" and "medewerker" may stand for desk and agent). Empty lines and
/// lines starting with # are left out. An agent line with no team names the
/// initials at a desk of no team, or of a team that does not list them.
class RosterTable
{
public:
    /// Bounds on what is read: the file, its lines, each field.
    static constexpr qint64 MaxFileBytes = 1 << 20;
    static constexpr int MaxLines = 20000;
    static constexpr int MaxFieldLength = 100;
    static constexpr int MaxInitialsLength = 8;
    static constexpr int MaxHostNameLength = 253;

    /// What the roster says of the agent at a desk; empty strings where it says nothing.
    struct Entry
    {
        QString name;
        QString team;
        QString place;
        friend bool operator==(const Entry &, const Entry &) = default;
    };
    /// A line left out, and why.
    struct Problem
    {
        int line = 0;
        QString why;
    };

    /// Reads a roster file's bytes; the lines that cannot be read go to @p problems.
    static RosterTable parse(const QByteArray &bytes, QList<Problem> *problems);

    /// The desk at @p address (as the board writes a desk's address) with the agent of @p initials.
    Entry lookup(const QString &address, const QString &initials) const;
    /// The team of the desk at @p address; empty when the roster does not place it.
    QString teamOf(const QString &address) const;
    /// Whether the desk at @p address is of @p team (any case); every desk is of the empty team.
    bool inTeam(const QString &address, const QString &team) const
    {
        return team.isEmpty() || teamOf(address).compare(team, Qt::CaseInsensitive) == 0;
    }
    bool isEmpty() const { return m_desks.isEmpty() && m_hosts.isEmpty() && m_names.isEmpty(); }
    /// The desks listed (by address or host name) and the names.
    qsizetype deskCount() const { return m_desks.size() + m_hosts.size(); }
    qsizetype nameCount() const { return m_names.size(); }
    /// The host names of the desks listed by name, to be resolved to addresses.
    QStringList hostNames() const { return m_hosts.keys(); }
    /// A copy in which @p host's desk is also found at @p addresses.
    RosterTable withAddresses(const QString &host, const QStringList &addresses) const;
    /// An address as the board writes a desk's: an IPv4 address mapped into IPv6 as IPv4.
    static QString normalAddress(const QString &address);

    friend bool operator==(const RosterTable &, const RosterTable &) = default;

private:
    struct Desk
    {
        QString place;
        QString team;
        friend bool operator==(const Desk &, const Desk &) = default;
    };
    /// By address; an address given in the file goes before one a host name resolved to.
    QHash<QString, Desk> m_desks;
    QHash<QString, Desk> m_resolved;
    /// By host name (lower case).
    QHash<QString, Desk> m_hosts;
    /// team + '\n' + initials (upper case) -> name.
    QHash<QString, QString> m_names;
};

/// The roster file, read at the start and again whenever it changes (an editor
/// that writes a new file and renames it over the old one included). A line
/// that cannot be read is logged with its number and left out; a file that
/// cannot be read at all leaves the roster as it was.
class Roster : public QObject
{
    Q_OBJECT

public:
    /// Where the roster is looked for when none is named.
    static QString defaultPath() { return QStringLiteral("/etc/orlavid/roster.csv"); }
    /// Lines left out that are logged one by one; the rest are counted.
    static constexpr int MaxLoggedProblems = 50;
    /// How long the file is left alone after a change before it is read, so a
    /// file being written is read once it is whole.
    static constexpr int SettleMs = 200;
    /// How often the host names of the roster are looked up again.
    static constexpr int ResolveEveryMs = 10 * 60 * 1000;

    explicit Roster(QString path, QObject *parent = nullptr);
    ~Roster() override;

    QString path() const { return m_path; }
    /// The roster as last read; never null.
    std::shared_ptr<const RosterTable> table() const { return m_table; }

public Q_SLOTS:
    /// Reads the file now.
    void reload();

Q_SIGNALS:
    /// The roster says something else than before.
    void changed();

private:
    void watch();
    /// Looks up every host name of the roster again.
    void resolve();
    void resolved(const QString &host, const QHostInfo &info);
    /// The roster as read, with the addresses its host names resolved to: changed() when it differs.
    void publish();

    QString m_path;
    std::shared_ptr<const RosterTable> m_table;
    /// The file as last read, and the addresses its host names resolved to.
    RosterTable m_read;
    QHash<QString, QStringList> m_addresses;
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
    /// A desk named by its host name may get another address (DHCP): looked up again now and then.
    QTimer m_refresh;
};
