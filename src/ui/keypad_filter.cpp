// SPDX-License-Identifier: MIT
#include "keypad_filter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace {
constexpr int LineKeys = 4;
}

KeypadFilter::KeypadFilter(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    // The application sees a key press before the control it is for, so the
    // keypad works whichever control has the focus.
    qApp->installEventFilter(this);
}

bool KeypadFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType() ||
        static_cast<QWidget *>(watched)->window() != m_window)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    const int digit = key->key() - Qt::Key_0;
    if (!key->modifiers().testFlag(Qt::KeypadModifier) || digit < 0 || digit > 9)
        return false;
    if (digit == 0)
        Q_EMIT pauseAllPressed();
    else if (digit <= LineKeys)
        Q_EMIT linePressed(digit - 1);
    // Taken here: no control of the window has a use for a keypad digit, and a
    // key passed on would come back through this filter from each parent it
    // reaches and act again.
    return true;
}
