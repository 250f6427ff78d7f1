// SPDX-License-Identifier: MIT
#pragma once

#include "desk_session.h"
#include "desk_settings.h"
#include "main_window.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>

class ReportPrinter;
class StatsWindow;

/// One agent's desk on screen: it builds the session (the lines, the figures
/// and the link, with their rules), the windows and the report printer, and
/// connects them; it runs the dialogs of the start-up, the link's first
/// outcome, printing and the shut-down. The program's main() and the tests
/// build this same object.
class Desk : public QObject
{
    Q_OBJECT

public:
    /// A desk that reports to the central PC of @p settings and shows the
    /// pictures of its folder; @p clocks are the session's.
    explicit Desk(SettingsOutcome settings, SessionClocks clocks = {}, QObject *parent = nullptr);
    ~Desk() override;

    /// The start-up: faults in the settings files shown, the agent's initials
    /// asked for in a modal prompt, then the main window built, the link
    /// opened and the window shown in the middle of the screen. The outcome of
    /// the link's first attempt is shown to the agent when it comes; later
    /// attempts go on quietly.
    void start();

    /// The main window; built on first use, so that the initials prompt comes
    /// up as fast as a bare dialog.
    MainWindow &window();
    DeskSession &session() { return m_session; }
    LineTimers &lines() { return m_session.lines(); }
    const CallStatistics &statistics() const { return m_session.statistics(); }
    CentralLink &link() { return m_session.link(); }
    ReportPrinter &printer() { return *m_printer; }
    /// The statistics window while one is open.
    StatsWindow *statsWindow() const;
    /// The clock's one-second tick: it runs from the desk's construction on.
    const QTimer &clockTick() const { return m_clockTick; }

public Q_SLOTS:
    /// Fills the statistics window with the calls per hour of now (making it
    /// first if there is none) and brings it to the front.
    void showStatistics();
    /// Prints the report of @p snapshot with the average and count of now.
    void printReport(const CallsPerHour &snapshot);

protected:
    /// Asks the shut-down question when the main window is to close.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildWindow();
    void showTime();
    void showLinkOutcome(bool connected, const QString &message);
    void showLinkStatus(const LinkStatus &status);
    void showPrintFailure(const QString &message);
    bool confirmShutDown();

    SettingsOutcome m_settings;
    DeskSession m_session;
    ReportPrinter *m_printer;
    std::unique_ptr<MainWindow> m_window;
    QPointer<StatsWindow> m_stats;
    QTimer m_clockTick;
};
