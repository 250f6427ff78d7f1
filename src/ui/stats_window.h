// SPDX-License-Identifier: MIT
#pragma once

#include "call_statistics.h"

#include <QWidget>

#include <array>

class QLabel;

/// The statistics window: the calls per hour of the working day as they were
/// when it was last filled, with Print and Cancel. It shows a snapshot:
/// calls that end while it is open change nothing in it. Closing it destroys it.
class StatsWindow : public QWidget
{
    Q_OBJECT

public:
    /// Rows of the window: the hours 8 to 17 and the hours 18 and 19 together.
    static constexpr int RowCount = 11;

    explicit StatsWindow(QWidget *parent = nullptr);

    /// Shows @p snapshot in the rows and keeps it for the report.
    void showSnapshot(const CallsPerHour &snapshot);

Q_SIGNALS:
    /// Print was clicked; @p snapshot is what the rows show.
    void printRequested(const CallsPerHour &snapshot);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    CallsPerHour m_snapshot{};
    std::array<QLabel *, RowCount> m_values{};
};
