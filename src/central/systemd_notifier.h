// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

/// Tells systemd how the service does (sd_notify): ready once it serves, alive at every turn of
/// the watchdog timer, stopping at the end. The timer runs on the event loop of the thread the
/// notifier lives in, so a loop that freezes stops the pings and systemd restarts the service.
/// Outside systemd (no NOTIFY_SOCKET) every call does nothing.
class SystemdNotifier : public QObject
{
    Q_OBJECT

public:
    /// Reads the watchdog interval the unit asked for (WatchdogSec=), if it is meant for this process.
    explicit SystemdNotifier(QObject *parent = nullptr);

    /// Says READY=1, then pings the watchdog at half its interval.
    void notifyReady();
    /// Says STOPPING=1 and ends the pings: what follows is the shutdown systemd waits for.
    void notifyStopping();
    /// How often the watchdog is pinged: half the unit's WatchdogSec=, or zero when it has none.
    std::chrono::milliseconds watchdogPeriod() const;

private:
    void send(const char *state);
    void pingWatchdog();

    QTimer m_watchdog;
    std::chrono::milliseconds m_period{0};
    bool m_failureLogged = false;
};
