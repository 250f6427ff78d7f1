// SPDX-License-Identifier: MIT
#include "systemd_notifier.h"

#include <QDebug>

#include <systemd/sd-daemon.h>

SystemdNotifier::SystemdNotifier(QObject *parent)
    : QObject(parent)
{
    // WATCHDOG_PID tells whether the interval is meant for this process or for another one.
    uint64_t interval = 0;
    // sd_watchdog_enabled() answers positive only when the watchdog is set for this process, and
    // gives the interval in microseconds.
    if (sd_watchdog_enabled(0, &interval) > 0 && interval > 0) {
        using namespace std::chrono;
        // Pinged at half the interval, so one late ping still comes in time. For example,
        // WatchdogSec=10s gives 10,000,000 µs, so 5000 ms. At least 1 ms, so a tiny interval never
        // reads as no watchdog.
        m_period = std::max(milliseconds(1), duration_cast<milliseconds>(microseconds(interval) / 2));
        m_watchdog.setInterval(m_period);
    }
    connect(&m_watchdog, &QTimer::timeout, this, &SystemdNotifier::pingWatchdog);
}

void SystemdNotifier::notifyReady()
{
    send("READY=1");
    // With no watchdog the period stays zero and the timer never starts.
    if (m_period.count() > 0) {
        // The first ping goes at once instead of a full period later.
        pingWatchdog();
        m_watchdog.start();
    }
}

void SystemdNotifier::notifyStopping()
{
    m_watchdog.stop();
    send("STOPPING=1");
}

std::chrono::milliseconds SystemdNotifier::watchdogPeriod() const
{
    return m_period;
}

void SystemdNotifier::pingWatchdog()
{
    send("WATCHDOG=1");
}

void SystemdNotifier::send(const char *state)
{
    const int sent = sd_notify(0, state);
    // sd_notify() returns a negative errno. Only the first failure is logged, so a ping that keeps
    // failing cannot fill the log.
    if (sent < 0 && !m_failureLogged) {
        m_failureLogged = true;
        qWarning("cannot tell systemd %s: %s", state, qUtf8Printable(qt_error_string(-sent)));
    }
}
