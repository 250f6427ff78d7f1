// SPDX-License-Identifier: MIT
#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>

/// What orlavid-central runs with: the command line, then [central] of the
/// settings file (~/.config/orlavid.conf, then /etc/xdg/orlavid.conf), then the defaults.
struct CentralOptions
{
    QHostAddress listenAddress = QHostAddress::Any;
    quint16 listenPort = 7;
    /// A file path (SQLite), or a PostgreSQL connection string libpq takes (URI or keyword=value).
    QString database;
    QHostAddress httpAddress = QHostAddress::LocalHost;
    quint16 httpPort = 8080;
    /// Never logged. Empty, or at least BoardAuth::MinTokenLength characters.
    QString token;
    QString site;
    bool print = false;
    /// Where the spool of records not yet in the database lives; empty: $STATE_DIRECTORY,
    /// else the SQLite file's folder, else the user's data folder.
    QString stateDirectory;
    /// Whether the state directory was given (--state-dir, or systemd's $STATE_DIRECTORY).
    bool stateDirectoryGiven = false;
    /// The spool's bound: beyond it no more records are read from the desks.
    qint64 spoolLimitBytes = qint64(1) << 30;
    /// When the board marks a call (and a hold) as long: amber from the first
    /// figure, red from the second, in seconds ([board] long-call=, long-hold=).
    int longCallAmberSeconds = 10 * 60;
    int longCallRedSeconds = 20 * 60;
    int longHoldAmberSeconds = 2 * 60;
    int longHoldRedSeconds = 5 * 60;
    /// The board's language, "nl" or "en": its page and the API's errors.
    QString language = QStringLiteral("nl");
    /// Names the board also answers to in a request's Host (a DNS alias of this
    /// machine, an address behind a proxy or NAT), lower case, without a port
    /// ([board] host-names=, --host-name).
    QStringList hostNames;
    /// The roster file (names, teams and places of the desks); empty: none
    /// ([board] roster=, --roster; by default the one at Roster::defaultPath() when it exists).
    QString roster;

    /// The outcome of reading the command line.
    struct Parsed;
    /// Reads @p arguments (argv, the program first), the settings file, and the token
    /// from its file or from systemd's credentials.
    static Parsed parse(const QStringList &arguments);
    /// The default state directory: $STATE_DIRECTORY under systemd, else the user's data folder.
    static QString defaultStateDirectory();
    /// Where the site's spool lives: the state directory; empty for an SQLite
    /// file when none was given, whose spool is then kept beside the file, so
    /// centrals run by hand on files of their own never share one.
    QString spoolDirectory() const;
    /// The default database: central.sqlite in @p stateDirectory.
    static QString defaultDatabase(const QString &stateDirectory = defaultStateDirectory());
    /// Reads a size in bytes with an optional K, M, G or T suffix (powers of 1024);
    /// std::nullopt unless it is a whole positive number that fits.
    static std::optional<qint64> parseSize(const QString &text);
    /// Reads "M:SS,M:SS" (or H:MM:SS) into two seconds, the first below the
    /// second; std::nullopt otherwise.
    static std::optional<std::pair<int, int>> parseThresholds(const QString &text);
    /// Reads one host name ("overzicht.bedrijf.local") or IP address ("10.0.0.5",
    /// "fe80::1" with or without brackets) into its lower-case form;
    /// std::nullopt for anything else, a port or a wildcard included.
    static std::optional<QString> parseHostName(const QString &text);
};

struct CentralOptions::Parsed
{
    CentralOptions options;
    /// Set when the program should end at once: --help, --version (0) or a bad option (2).
    std::optional<int> exitCode;
    /// What to print before ending: on stdout for exit 0, stderr otherwise.
    QString message;
};
