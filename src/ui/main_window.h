#pragma once

#include "clock.h"
#include "connection_manager.h"
#include "socket_control.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <array>

class CallStatistics;
class LineTimers;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class ReportPrinter;
class StatsWindow;
class StatusPicture;

/// The main window frmMain: per line a Start/Stop button, a Pause button, a
/// minutes-and-seconds counter and a status picture; the day's figures, the
/// clock, the agent's initials and the central PC's name. It shows what the
/// line timers and the call statistics keep, after each of their changes, and
/// hands its buttons, keypad shortcuts and Stats button over to them.
///
/// Line controls come in arrays indexed by the line index 0 to 3; their object
/// names carry the index after an underscore: cmdIni_0 .. cmdIni_3, and the same
/// for cmdPause, lblTimeMin, lblTimeSec and picStat.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    /// Virtual-key codes of the numeric keypad digits 0 and 9, as Form_KeyDown sees them.
    static constexpr qint16 KeypadDigit0 = 96;
    static constexpr qint16 KeypadDigit9 = 105;
    /// Bits of Form_KeyDown's Shift argument.
    static constexpr qint16 ShiftMask = 1;
    static constexpr qint16 CtrlMask = 2;
    static constexpr qint16 AltMask = 4;

    /// @p clock gives the time of day the clock label shows and the date the printed report carries.
    MainWindow(LineTimers &lines, CallStatistics &statistics, TimeSource clock = systemTimeSource(),
               QWidget *parent = nullptr);
    ~MainWindow() override;

    /// The Stats button: fills the statistics window with the calls per hour of
    /// this moment (making it first if there is none) and brings it to the front.
    void cmdStats_Click();
    /// One tick of the clock: shows the time of day.
    void RealTime_Timer();
    /// A key-down that reached the window: keypad 0 pauses every line, keypad 1
    /// to 4 work the Start/Stop button of line 1 to 4; every other code does
    /// nothing. @p Shift (Shift, Ctrl, Alt bits) is not looked at.
    void Form_KeyDown(qint16 KeyCode, qint16 Shift);

    /// Key preview: with it on, the window sees every key-down before the
    /// control that has the focus.
    void setKeyPreview(bool on);
    bool keyPreview() const { return m_keyPreview; }

    /// The button Enter presses while the focus is on no button; none when null
    /// or hidden. Line 4's Start/Stop button as the window is made.
    void setDefaultButton(QPushButton *button);
    QPushButton *defaultButton() const;

    QPushButton *cmdIni(qint16 Index) const { return m_cmdIni.at(line(Index)); }
    QPushButton *cmdPause(qint16 Index) const { return m_cmdPause.at(line(Index)); }
    QLabel *lblTimeMin(qint16 Index) const { return m_lblTimeMin.at(line(Index)); }
    QLabel *lblTimeSec(qint16 Index) const { return m_lblTimeSec.at(line(Index)); }
    StatusPicture *picStat(qint16 Index) const { return m_picStat.at(line(Index)); }
    QLabel *lblAantCalls() const { return m_lblAantCalls; }
    QLabel *lblGemMin() const { return m_lblGemMin; }
    QLabel *lblGemSec() const { return m_lblGemSec; }
    QLabel *lblDLaatsteMin() const { return m_lblDLaatsteMin; }
    QLabel *lblDLaatsteSec() const { return m_lblDLaatsteSec; }
    QLabel *lblRealTime() const { return m_lblRealTime; }
    QPushButton *cmdUndoLast() const { return m_cmdUndoLast; }
    QPushButton *cmdStats() const { return m_cmdStats; }
    const QTimer &RealTime() const { return m_realTime; }

    /// The agent's initials.
    QLineEdit *txtNaam() const { return m_txtNaam; }
    /// The connection panel: the central PC's name (shown, disabled) and the
    /// hidden address, service name, service port and action button.
    QLineEdit *hostname() const { return m_hostname; }
    QLineEdit *ipaddress() const { return m_ipaddress; }
    QLineEdit *servicename() const { return m_servicename; }
    QLineEdit *serviceport() const { return m_serviceport; }
    QPushButton *actionbutton() const { return m_actionbutton; }

    /// The socket control that carries the link to the central PC; the report
    /// records write through it.
    SocketControl &Socket1() { return m_socket1; }
    /// Prepares, connects and closes the link; the connection panel shows its state.
    ConnectionManager &connection() { return m_connection; }

    /// The statistics window while one exists.
    StatsWindow *statsWindow() const;
    /// Prints the statistics window's reports, off the user-interface thread.
    ReportPrinter &reportPrinter() { return *m_printer; }

    /// The time format of the clock: @p locale's long time format (it has the
    /// seconds) without its time-zone part.
    static QString clockFormat(const QLocale &locale);
    /// The virtual-key code of a numeric keypad digit (96 to 105); 0 for any other key.
    static qint16 keypadKeyCode(const QKeyEvent &event);
    /// Form_KeyDown's Shift argument for @p modifiers.
    static qint16 shiftState(Qt::KeyboardModifiers modifiers);

    /// Runs Form_Load once, before the window is first shown, and places the
    /// window in the middle of the screen then.
    void setVisible(bool visible) override;

protected:
    /// The start-up sequence, run once before the window is first shown: key
    /// preview on, "0" in the count, average and last-call labels, the link
    /// prepared, the agent's initials asked for, and one attempt to connect.
    virtual void Form_Load();
    /// The shut-down question, asked each time the window is to close: Cancel
    /// sets @p Cancel to -1 and keeps the window and the link as they are; OK
    /// closes the link and lets the window close.
    virtual void Form_Unload(qint16 &Cancel);

    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    static std::size_t line(qint16 Index) { return static_cast<std::size_t>(Index); }

    void buildLines();
    void buildFigures();
    void buildConnectionPanel();
    void setFocusOrder();
    QLabel *addLabel(const char *name, QRect geometry, const QString &text, const QFont &font,
                     Qt::Alignment alignment = Qt::AlignLeft);
    QPushButton *addButton(const char *name, QRect geometry, const QString &text, const QFont &font);
    QLineEdit *addField(const char *name, QRect geometry, const QFont &font, Qt::Alignment alignment);

    void showLine(qint16 Index);
    void showFigures();
    void showPrintFailure(const QString &message);
    void bindConnectionPanel();
    void nameForScreenReaders();
    void showAction();
    void showMessage(const QString &text, const QString &title, MessageIcon icon);
    QString askInitials();

    LineTimers &m_lines;
    CallStatistics &m_statistics;
    TimeSource m_clock;
    SocketControl m_socket1;
    ConnectionManager m_connection;
    QTimer m_realTime;
    bool m_keyPreview = false;
    bool m_loaded = false;
    QPointer<QPushButton> m_defaultButton;
    QPointer<StatsWindow> m_stats;
    ReportPrinter *m_printer = nullptr;

    std::array<QPushButton *, 4> m_cmdIni{};
    std::array<QPushButton *, 4> m_cmdPause{};
    std::array<QLabel *, 4> m_lblTimeMin{};
    std::array<QLabel *, 4> m_lblTimeSec{};
    std::array<StatusPicture *, 4> m_picStat{};
    QLabel *m_lblAantCalls = nullptr;
    QLabel *m_lblGemMin = nullptr;
    QLabel *m_lblGemSec = nullptr;
    QLabel *m_lblDLaatsteMin = nullptr;
    QLabel *m_lblDLaatsteSec = nullptr;
    QLabel *m_lblRealTime = nullptr;
    QPushButton *m_cmdUndoLast = nullptr;
    QPushButton *m_cmdStats = nullptr;
    QLineEdit *m_txtNaam = nullptr;
    QLineEdit *m_hostname = nullptr;
    QLineEdit *m_ipaddress = nullptr;
    QLineEdit *m_servicename = nullptr;
    QLineEdit *m_serviceport = nullptr;
    QPushButton *m_actionbutton = nullptr;
};
