// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>

#include <atomic>

/// The central PC's time and calendar: the UTC milliseconds a record arrives
/// at, and the local day and hour it counts for. One object serves the board,
/// the store and Central; a test sets it to any moment (it runs on from there
/// at the real pace), so midnight comes when the test wants it. Thread-safe.
class Clock : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    /// Now, UTC milliseconds since 1970.
    qint64 nowMs() const;
    /// The local date of @p ms, YYYY-MM-DD.
    static QString day(qint64 ms);
    /// The local hour (0 to 23) of @p ms.
    static int hour(qint64 ms);
    QString today() const { return day(nowMs()); }
    /// Milliseconds from now until the next local midnight.
    qint64 untilMidnightMs() const;

    /// Makes it @p ms now; the clock runs on from there.
    void setNow(qint64 ms);

Q_SIGNALS:
    /// The clock was set: whatever waits for a moment of it plans again.
    void moved();

private:
    std::atomic<qint64> m_offsetMs{0};
};
