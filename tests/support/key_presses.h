// SPDX-License-Identifier: MIT
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

/// A key pressed and released on @p target, as the system delivers it: the
/// key event alone, without the shortcut handling a test's key click adds.
/// @p text is what the key types.
inline void pressAndRelease(QWidget *target, int key, Qt::KeyboardModifiers modifiers, const QString &text,
                            bool autoRepeat = false)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text, autoRepeat);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text, autoRepeat);
    QApplication::sendEvent(target, &release);
}

/// A key pressed and released where the system sends it: to the control that
/// has the focus. A digit key types its digit. False when no control has the
/// focus, so nothing was sent.
[[nodiscard]] inline bool pressAtFocus(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat = false)
{
    QWidget *target = QApplication::focusWidget();
    if (!target)
        return false;
    const QString text = key >= Qt::Key_0 && key <= Qt::Key_9 ? QString(QChar(key)) : QString();
    pressAndRelease(target, key, modifiers, text, autoRepeat);
    return true;
}
