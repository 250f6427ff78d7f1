// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QKeyEvent;
class QLabel;
class QLocale;
class QPushButton;
class QWidget;

/// Lengths of the window layouts are given in twips: 1440 to the inch, so 15
/// make one device-independent pixel. Qt's high-DPI scaling does the rest.
constexpr int twipsToPixels(int twips)
{
    return twips / 15;
}

/// A rectangle given in twips, in pixels.
QRect twipsRect(int left, int top, int width, int height);

/// The look the windows are drawn for: the Fusion style (it draws what the
/// windows ask for on every desktop) and the Windows faces Arial and MS Sans
/// Serif mapped to Liberation Sans, which has Arial's metrics, so every caption
/// fits its box. Call once, before the first window is made.
void applyAppearance();

/// A font of @p family ("Arial" or "MS Sans Serif") at @p points, bold (weight
/// 700) or regular (400), underlined or not.
QFont windowsFont(const QString &family, qreal points, bool bold, bool underline = false);

/// Sets @p label's letters closer together when its caption is wider than the
/// label, so the caption shows whole in the label's fixed size.
void fitCaption(QLabel &label);

/// Draws @p button's face in @p colour, whatever the style would paint.
void setButtonFace(QPushButton &button, const QColor &colour);

/// Moves a window, before it is first shown, to the middle of the screen it is
/// on, frame and title bar included; a window with a parent, to the middle of
/// its parent's screen. A window without one is centred again once its frame
/// is known, as the window manager shows it. No control of the parent becomes
/// a native window by it.
void centreOnScreen(QWidget &window);

/// Enter and Return press the enabled button that has the focus in @p window,
/// as Space does: the windows have no default button. True when @p event was
/// such a press and is taken.
bool pressFocusedButton(QWidget &window, const QKeyEvent &event);

/// The time format of the clock: @p locale's long time format (it has the
/// seconds) without its time-zone part.
QString clockFormat(const QLocale &locale);
