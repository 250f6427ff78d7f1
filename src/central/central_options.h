// SPDX-License-Identifier: MIT
#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

/// What orlavid-central runs with: the command line, then [central] of the
/// settings file (~/.config/orlavid.conf, then /etc/xdg/orlavid.conf), then the defaults.
struct CentralOptions
{
    QHostAddress listenAddress = QHostAddress::Any;
    quint16 listenPort = 7;
    /// A file path (SQLite) or postgresql://USER@HOST[:PORT]/DB.
    QString database;
    QHostAddress httpAddress = QHostAddress::LocalHost;
    quint16 httpPort = 8080;
    QString token;
    QString site;
    bool print = false;
    /// Where the spool of records not yet in the database lives; empty: $STATE_DIRECTORY,
    /// else the SQLite file's folder, else the user's data folder.
    QString stateDirectory;
    /// The spool's bound: beyond it no more records are read from the desks.
    qint64 spoolLimitBytes = qint64(1) << 30;

    /// The outcome of reading the command line.
    struct Parsed;
    /// Reads @p arguments (argv, the program first) and the settings file.
    static Parsed parse(const QStringList &arguments);
    /// The default database: $STATE_DIRECTORY/central.sqlite under systemd, else the user's data folder.
    static QString defaultDatabase();
};

struct CentralOptions::Parsed
{
    CentralOptions options;
    /// Set when the program should end at once: --help, --version (0) or a bad option (2).
    std::optional<int> exitCode;
    /// What to print before ending: on stdout for exit 0, stderr otherwise.
    QString message;
};
