// SPDX-License-Identifier: MIT
#include "appearance.h"
#include "desk.h"
#include "desk_settings.h"
#include "display_platform.h"
#include "orlavid_version.h"
#include "translations.h"

#include <QApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Chosen before the application object exists, which binds the platform
    // for good. --help and --version answer on a machine without a display
    // too: Qt would end the program before the command line is read, so such
    // a run gets a platform that needs none and ends after the command line.
    // In a Wayland session, where no program may place its window or keep it
    // above the others, the desk runs on XWayland when there is one.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const PlatformChoice platform =
        choosePlatform(DisplayEnvironment::current(arguments), onTopAsked(arguments));
    if (const QByteArray name = platformName(platform.platform); !name.isEmpty())
        qputenv("QT_QPA_PLATFORM", name);
    const bool noDisplay = platform.platform == PlatformChoice::Platform::Offscreen;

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

    if (platform.note == PlatformChoice::Note::KeepAboveByHand)
        qCWarning(lcSettings).noquote() << platformNoteText(platform.note);
    else if (platform.note != PlatformChoice::Note::None)
        qCInfo(lcSettings).noquote() << platformNoteText(platform.note);

    installTranslations(read.settings.language);
    applyAppearance();

    Desk desk(read);
    desk.start();
    return QApplication::exec();
}
