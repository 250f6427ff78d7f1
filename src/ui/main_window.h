// SPDX-License-Identifier: MIT
#pragma once

#include "call_statistics.h"
#include "line_timers.h"

#include <QWidget>

#include <array>

class QLabel;
class QLineEdit;
class QPushButton;
class QTime;
class StatusPicture;

/// The agent's main window: per line a Start/Stop button, a Pause button, a
/// minutes-and-seconds counter and a status picture; the day's figures, the
/// clock, the agent's initials and the central PC's name. It builds its
/// controls in their fixed places and shows the values it is given; what its
/// buttons and the keypad ask for it passes on as signals.
///
/// The per-line controls are named with the line index 0 to 3 after an
/// underscore (cmdIni_0, cmdPause_0, lblTimeMin_0, lblTimeSec_0, picStat_0),
/// so tests and tools find them.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);

    /// Loads the faces the window draws its texts in, without building it:
    /// done while the initials prompt waits for the agent, it takes their
    /// loading off the time from Return to the window shown.
    static void loadFonts();

    /// The folder the status pictures are read from.
    void setPictureFolder(const QString &folder);
    /// Keeps the window above the other windows of the desktop (a ticket
    /// system or a CRM that would cover it), or not. Takes effect when the
    /// window is next shown.
    void setStaysOnTop(bool onTop);

public Q_SLOTS:
    /// @p line (0 to 3) in @p state: the caption, colour and spoken names of
    /// its Start/Stop button and picture, and its counter showing
    /// @p elapsedSeconds as whole minutes and seconds.
    void showLine(int line, LineState state, qint64 elapsedSeconds);
    /// @p line's status picture for @p state, read anew from the folder.
    void refreshLine(int line, LineState state);
    /// The day's figures, and whether Undo Last is offered.
    void showFigures(const CallFigures &figures);
    /// The clock: @p time in the locale's time format.
    void showTime(const QTime &time);
    void showInitials(const QString &initials);
    void showHostName(const QString &name);
    /// Whether the link is up and when it is tried next, as the host field's
    /// tooltip and spoken description.
    void showLinkStatus(const QString &status);

Q_SIGNALS:
    void toggleRequested(int line);
    void pauseRequested(int line);
    void pauseAllRequested();
    void undoRequested();
    void statisticsRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildLines();
    void buildFigures();
    void buildNames();
    void setFocusOrder();
    void nameForScreenReaders();
    QLabel *addLabel(const QString &name, QRect geometry, const QString &text, const QFont &font,
                     Qt::Alignment alignment = Qt::AlignLeft);
    QPushButton *addButton(const QString &name, QRect geometry, const QString &text, const QFont &font);
    QLineEdit *addField(const QString &name, QRect geometry, const QFont &font, Qt::Alignment alignment);

    static constexpr int Lines = LineTimers::LineCount;
    std::array<QPushButton *, Lines> m_start{};
    std::array<QPushButton *, Lines> m_pause{};
    std::array<QLabel *, Lines> m_minutes{};
    std::array<QLabel *, Lines> m_seconds{};
    std::array<StatusPicture *, Lines> m_pictures{};
    std::array<LineState, Lines> m_shownStates{};
    QLabel *m_callCount = nullptr;
    QLabel *m_averageMinutes = nullptr;
    QLabel *m_averageSeconds = nullptr;
    QLabel *m_lastMinutes = nullptr;
    QLabel *m_lastSeconds = nullptr;
    QLabel *m_clock = nullptr;
    QPushButton *m_undo = nullptr;
    QPushButton *m_statistics = nullptr;
    QLineEdit *m_initials = nullptr;
    QLineEdit *m_hostName = nullptr;
};
