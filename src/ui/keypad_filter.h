// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

class QWidget;

/// The numeric keypad of one window, whichever of its controls has the focus:
/// with Num Lock on, keypad 0 pauses every line and keypad 1 to 4 work the
/// Start/Stop button of line 1 to 4; modifier keys are not looked at. The
/// keypad with Num Lock off sends navigation keys, and the digits of the main
/// keyboard are other keys: neither does anything here.
///
/// A filter rather than one QShortcut per key: a shortcut matches its key
/// with exactly the modifiers it names, so keypad 3 held with Ctrl, Alt or
/// both would each need a shortcut of their own, and the control with the
/// focus may claim a shortcut's key first. Like a shortcut, the filter sees
/// only the keys the system gives Orlavid, while one of its windows has the
/// focus.
class KeypadFilter : public QObject
{
    Q_OBJECT

public:
    /// Watches the key presses that reach @p window or any of its controls.
    explicit KeypadFilter(QWidget *window);

Q_SIGNALS:
    /// Keypad 0 was pressed.
    void pauseAllPressed();
    /// Keypad 1 to 4 was pressed: @p line is 0 to 3.
    void linePressed(int line);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window;
};
