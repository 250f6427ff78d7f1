// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>

#include <memory>

/// A local time of day that a test sets by hand; its time source reads it.
class FixedClock
{
public:
    explicit FixedClock(QTime time = QTime(10, 0))
        : m_now(std::make_shared<QDateTime>(QDate(2026, 12, 14), time))
    {
    }

    void set(QTime time) { m_now->setTime(time); }
    void set(QDateTime moment) { *m_now = std::move(moment); }
    std::function<QDateTime()> source() const
    {
        return [now = m_now] { return *now; };
    }

private:
    std::shared_ptr<QDateTime> m_now;
};

/// A monotonic clock in nanoseconds that a test advances by hand.
class ManualMonotonic
{
public:
    void advanceMs(qint64 ms) { *m_ns += ms * 1'000'000; }
    std::function<qint64()> source() const
    {
        return [ns = m_ns] { return *ns; };
    }

private:
    std::shared_ptr<qint64> m_ns = std::make_shared<qint64>(0);
};
