// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QElapsedTimer>

#include <functional>

/// Source of the local date and time of day. The program uses the system's
/// local time; tests put a fixed moment in its place.
using TimeSource = std::function<QDateTime()>;

/// Source of a monotonic time in nanoseconds, never the time of day: a running
/// call is measured on it so that a change of the system clock cannot touch it.
using MonotonicSource = std::function<qint64()>;

/// The system's local date and time.
inline TimeSource systemTimeSource()
{
    return [] { return QDateTime::currentDateTime(); };
}

/// A monotonic clock that starts at 0 when it is made.
inline MonotonicSource systemMonotonicSource()
{
    QElapsedTimer started;
    started.start();
    return [started] { return started.nsecsElapsed(); };
}
