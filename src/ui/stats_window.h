#pragma once

#include "clock.h"

#include <QWidget>

#include <array>

class CallStatistics;
class MainWindow;
class QLabel;
class QPushButton;
class ReportPrinter;

/// The statistics window frmRapport: the calls per hour of the working day as
/// they were at the last Stats click, with Print and Cancel. At most one
/// exists; the main window makes it and it is destroyed when it closes.
class StatsWindow : public QWidget
{
    Q_OBJECT

public:
    /// Rows of the window: the hours 8 to 17 and the hours 18 and 19 together.
    static constexpr int RowCount = 11;

    /// Print reads the average and the count from @p main and the date from
    /// @p clock, and hands the report to @p printer.
    StatsWindow(const MainWindow &main, ReportPrinter &printer, TimeSource clock, QWidget *parent = nullptr);

    /// Copies the calls per hour of this moment into the value labels.
    void fill(const CallStatistics &statistics);

    /// Print: builds the report from what the two windows show and prints it.
    void Command1_Click();
    /// Cancel: closes and destroys the window.
    void Command2_Click();

    /// The average's minutes and seconds as the last print wrote them.
    QString GemMin() const { return m_gemMin; }
    QString GemSec() const { return m_gemSec; }

    /// The caption label (Label1..Label11) and the value label (lblCalls8..lblCalls18) of row @p row, 0
    /// to 10.
    QLabel *caption(int row) const { return m_captions.at(static_cast<std::size_t>(row)); }
    QLabel *value(int row) const { return m_values.at(static_cast<std::size_t>(row)); }
    QPushButton *Command1() const { return m_print; }
    QPushButton *Command2() const { return m_cancel; }

    /// Places the window in the middle of the screen when it is first shown.
    void setVisible(bool visible) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    const MainWindow &m_main;
    ReportPrinter &m_printer;
    TimeSource m_clock;
    bool m_placed = false;
    QString m_gemMin;
    QString m_gemSec;
    std::array<QLabel *, RowCount> m_captions{};
    std::array<QLabel *, RowCount> m_values{};
    QPushButton *m_print = nullptr;
    QPushButton *m_cancel = nullptr;
};
