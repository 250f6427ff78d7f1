// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

/// What the environment tells of the desk's display, read before the
/// application object exists.
struct DisplayEnvironment
{
    bool platformChosen = false; ///< QT_QPA_PLATFORM set or -platform given: the user's choice stands
    bool x11Display = false;     ///< DISPLAY set: an X server, or XWayland in a Wayland session
    bool waylandDisplay = false; ///< WAYLAND_DISPLAY set
    QString sessionType;         ///< XDG_SESSION_TYPE, as set

    /// The environment of this process, with @p arguments (the program
    /// first) looked through for Qt's -platform.
    static DisplayEnvironment current(const QStringList &arguments);
};

/// The Qt platform a desk starts on, decided before QApplication is built.
struct PlatformChoice
{
    enum class Platform {
        Default,   ///< Qt's own choice, or the user's
        Xcb,       ///< Qt's xcb platform, on the X server of DISPLAY (XWayland)
        Offscreen, ///< no display at all: enough for --help and --version
    };
    /// What the desk says once in its log about its window's place.
    enum class Note {
        None,
        /// A Wayland session without XWayland: the compositor places the
        /// window, so it is not centred.
        CompositorPlaces,
        /// The same, with the window asked to stay on top: no program can keep
        /// its own window above there, the agent can with the window menu.
        KeepAboveByHand,
    };
    Platform platform = Platform::Default;
    Note note = Note::None;

    bool operator==(const PlatformChoice &) const = default;
};

/// The platform for @p environment and a window kept on top or not
/// (@p onTop). Wayland lets no program place its own window or keep it
/// above the others, and the desk centres its windows: in a Wayland session
/// with XWayland it starts on xcb, unless the user chose a platform.
PlatformChoice choosePlatform(const DisplayEnvironment &environment, bool onTop);

/// The platform name Qt takes in QT_QPA_PLATFORM for @p platform; empty for
/// Qt's own choice.
QByteArray platformName(PlatformChoice::Platform platform);

/// The line the log gets for @p note; empty for none.
QString platformNoteText(PlatformChoice::Note note);
