// SPDX-License-Identifier: MIT
#include "appearance.h"
#include "desk.h"
#include "desk_settings.h"
#include "orlavid_version.h"
#include "translations.h"

#include <QApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char *argv[])
{
    // --help and --version answer on a machine without a display too: Qt
    // would end the program before the command line is read, so such a run
    // gets a platform that needs none and ends after the command line.
    bool platformGiven = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    for (int i = 1; i < argc; ++i)
        platformGiven = platformGiven || qstrcmp(argv[i], "-platform") == 0;
    const bool noDisplay = qEnvironmentVariableIsEmpty("DISPLAY") &&
                           qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !platformGiven;
    if (noDisplay)
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orlavid"));
    QApplication::setApplicationVersion(QStringLiteral(ORLAVID_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("orlavid"));

    QTextStream out(stdout);
    QTextStream err(stderr);
    const SettingsOutcome read = loadDeskSettings(QCoreApplication::arguments(), out, err);
    out.flush();
    err.flush();
    if (read.exitCode)
        return *read.exitCode;
    if (noDisplay) {
        err << "orlavid: no display found (DISPLAY and WAYLAND_DISPLAY are unset); "
               "run it on a desktop or under a virtual one: xvfb-run -a orlavid"
            << Qt::endl;
        return 1;
    }

    installTranslations(read.settings.language);
    applyAppearance();

    Desk desk(read);
    desk.start();
    return QApplication::exec();
}
