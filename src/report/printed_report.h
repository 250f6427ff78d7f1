// SPDX-License-Identifier: MIT
#pragma once

#include <QDate>
#include <QLocale>
#include <QString>

#include <array>

/// The numbers the printed report shows.
struct ReportFigures
{
    std::array<qint64, 11> callsPerHour{}; ///< as the statistics window's snapshot shows them
    qint64 averageMinutes = 0;
    qint64 averageSeconds = 0;
    qint64 callCount = 0;
    QDate date;
};

/// The whole 30-line document: every line ends with "\n"; the blank lines, the
/// header line and the eleven hour rows carry a CR (\r) before it, the average
/// and total lines do not. The date is in @p locale's short date format.
QString printedReport(const ReportFigures &figures, const QLocale &locale = QLocale());
