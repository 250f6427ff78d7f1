// SPDX-License-Identifier: MIT
#pragma once

#include "service_port.h"

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <optional>

class QTextStream;

/// Where the settings came from and what was read: quiet unless switched on
/// with QT_LOGGING_RULES="orlavid.settings=true".
Q_DECLARE_LOGGING_CATEGORY(lcSettings)

/// What a desk runs with: where its central PC is, where its status pictures
/// are and the language of its interface.
struct DeskSettings
{
    QString centralHost;     ///< host name or address
    quint16 centralPort = 7; ///< resolved port number
    QString picturesFolder;  ///< absolute path
    QString language;        ///< "nl" or "en"
    bool onTop = false;      ///< the main window kept above the other windows
};

/// The settings a desk starts with, and what went wrong on the way.
struct SettingsOutcome
{
    DeskSettings settings;
    /// One message per fault in a settings file (file path, [section] key and
    /// what is wrong). The desk shows them and runs on the built-in default of
    /// that setting, so a typo in a site file never keeps a desk from starting.
    QStringList problems;
    /// Set when the program must end now: 0 after --help or --version (the
    /// text went to the output stream), 2 after a bad command line (one line
    /// naming the option went to the error stream).
    std::optional<int> exitCode;
};

/// The build-time defaults: the central PC given to CMake on its echo port,
/// the built-in picture folder (relative to the executable's folder unless
/// absolute) and Dutch.
DeskSettings builtInDeskSettings();

/// Reads the command line (\a arguments, the program first), then
/// ~/.config/orlavid.conf, then /etc/xdg/orlavid.conf, each winning over the
/// next, then the build-time defaults. The files are QSettings INI files of
/// the organisation "orlavid"; XDG_CONFIG_HOME moves the user's file and the
/// first folder of XDG_CONFIG_DIRS the site's. Help, version and command-line
/// errors go to \a out and \a err. Expects a QCoreApplication.
SettingsOutcome loadDeskSettings(const QStringList &arguments, QTextStream &out, QTextStream &err);

/// Whether loadDeskSettings() will keep the main window on top for
/// \a arguments and the same files, told quietly and before the application
/// object exists, so that the display platform can follow it.
bool onTopAsked(const QStringList &arguments);
