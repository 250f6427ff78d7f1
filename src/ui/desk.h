// SPDX-License-Identifier: MIT
#pragma once

#include "call_statistics.h"
#include "central_link.h"
#include "clock.h"
#include "desk_settings.h"
#include "line_timers.h"
#include "main_window.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

class ReportPrinter;
class StatsWindow;

/// One agent's desk: the call statistics, the four lines, the link to the
/// central PC, the report printer and the windows, wired together. The
/// program's main() and the tests build this same object.
///
/// Every start or resume of a line sends a line-status record; every ended
/// call is counted and sends a call-summary record and a line-status record,
/// each change's records handed to the system at once.
class Desk : public QObject
{
    Q_OBJECT

public:
    /// Where the desk reports to and reads its pictures from, and its clocks.
    struct Settings
    {
        QString centralHost;     ///< a host name or a dotted address
        quint16 centralPort = 7; ///< the "echo" service
        QString pictureFolder;   ///< holds stop.bmp, go.bmp and pause.bmp
        TimeSource clock = systemTimeSource();
        MonotonicSource monotonic = systemMonotonicSource();
        /// Faults found in the settings files, shown to the agent at start-up.
        QStringList problems;

        /// The central PC and the picture folder fixed when the program was
        /// built; a relative folder is taken from the executable's folder.
        static Settings builtIn();
        /// The central PC, the picture folder and the problems of @p read.
        static Settings from(const SettingsOutcome &read);
    };

    explicit Desk(Settings settings, QObject *parent = nullptr);
    ~Desk() override;

    /// The start-up: faults in the settings files shown, the figures at 0, the agent's initials asked for in
    /// a modal prompt, the link opened, and the main window shown in the middle of the screen. The outcome of
    /// the link's first attempt is shown to the agent when it comes; later attempts go on quietly.
    void start();

    MainWindow &window() { return m_window; }
    LineTimers &lines() { return m_lines; }
    CallStatistics &statistics() { return m_statistics; }
    CentralLink &link() { return m_link; }
    ReportPrinter &printer() { return *m_printer; }
    /// The statistics window while one is open.
    StatsWindow *statsWindow() const;

public Q_SLOTS:
    /// Start/Stop of @p line, from its button or the keypad; offers Undo Last.
    void toggle(int line);
    /// Fills the statistics window with the calls per hour of now (making it
    /// first if there is none) and brings it to the front.
    void showStatistics();
    /// Prints the report of @p snapshot with the average and count of now.
    void printReport(const CallsPerHour &snapshot);

protected:
    /// Asks the shut-down question when the main window is to close.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void sendLineStarted(int line);
    void sendCallEnded(int line, qint64 seconds);
    void showFigures();
    void showLinkOutcome(const QString &text, const QString &title, bool information);
    void showLinkStatus();
    void showPrintFailure(const QString &message);
    bool confirmShutDown();

    Settings m_settings;
    CallStatistics m_statistics;
    LineTimers m_lines;
    CentralLink m_link;
    ReportPrinter *m_printer;
    MainWindow m_window;
    QPointer<StatsWindow> m_stats;
    QTimer m_clockTick;
    QString m_initials;
    bool m_toggling = false;
    bool m_awaitingFirstOutcome = false;
};
