// SPDX-License-Identifier: MIT
#include "display_platform.h"

#include <QtGlobal>

// Reads the display environment before the application object exists and turns it into the Qt
// platform the desk starts on. DisplayEnvironment::current gathers the environment variables and
// Qt's platform option. choosePlatform maps those facts and the on-top wish to a PlatformChoice.
// platformName gives the name Qt takes in QT_QPA_PLATFORM, and platformNoteText gives the log line
// for that choice.
DisplayEnvironment DisplayEnvironment::current(const QStringList &arguments)
{
    DisplayEnvironment environment;
    // Qt takes its options with one dash or two.
    environment.platformChosen = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
                                 arguments.contains(QStringLiteral("-platform")) ||
                                 arguments.contains(QStringLiteral("--platform"));
    environment.x11Display = !qEnvironmentVariableIsEmpty("DISPLAY");
    environment.waylandDisplay = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    environment.sessionType = qEnvironmentVariable("XDG_SESSION_TYPE");
    return environment;
}

// Worked case: with DISPLAY and WAYLAND_DISPLAY both set, the result is Xcb. With only
// WAYLAND_DISPLAY set and onTop, the result is Default with KeepAboveByHand.
PlatformChoice choosePlatform(const DisplayEnvironment &environment, bool onTop)
{
    using Platform = PlatformChoice::Platform;
    using Note = PlatformChoice::Note;
    // An empty PlatformChoice is Default with no note, so the user's platform is left as it is.
    if (environment.platformChosen)
        return {};
    // With no display at all, offscreen still lets --help and --version run.
    if (!environment.x11Display && !environment.waylandDisplay)
        return {Platform::Offscreen, Note::None};
    // The session type alone also counts as Wayland. XDG_SESSION_TYPE=wayland with only DISPLAY
    // set gives Xcb.
    const bool wayland = environment.waylandDisplay || environment.sessionType == u"wayland";
    if (!wayland)
        return {};
    if (environment.x11Display)
        return {Platform::Xcb, Note::None};
    return {Platform::Default, onTop ? Note::KeepAboveByHand : Note::CompositorPlaces};
}

QByteArray platformName(PlatformChoice::Platform platform)
{
    switch (platform) {
    case PlatformChoice::Platform::Default:
        break;
    case PlatformChoice::Platform::Xcb:
        return QByteArrayLiteral("xcb");
    case PlatformChoice::Platform::Offscreen:
        return QByteArrayLiteral("offscreen");
    }
    // Default reaches this line and gives an empty name.
    return {};
}

QString platformNoteText(PlatformChoice::Note note)
{
    switch (note) {
    case PlatformChoice::Note::None:
        break;
    case PlatformChoice::Note::CompositorPlaces:
        return QStringLiteral("a Wayland session without XWayland (DISPLAY is unset): the compositor places "
                              "the windows, Orlavid cannot centre them");
    case PlatformChoice::Note::KeepAboveByHand:
        return QStringLiteral(
            "on top: a Wayland session without XWayland (DISPLAY is unset) lets no program "
            "keep its window above the others; keep Orlavid above with \"Always on Top\" "
            "(or \"Keep Above Others\") in its window menu (Alt+Space, or a right click on the "
            "title bar)");
    }
    return {};
}
