#pragma once

#include <QDate>
#include <QLocale>
#include <QString>

#include <array>

/// What the report prints, as the two windows show it when Print is clicked.
struct ReportValues
{
    std::array<QString, 11>
        captions; ///< the captions of Label1..Label11 of the statistics window ("8 - 9 :" ...)
    std::array<QString, 11> values; ///< the texts of lblCalls8..lblCalls18
    QString gemMin;                 ///< text of the main window's lblGemMin
    QString gemSec;                 ///< text of lblGemSec
    QString aantalCalls;            ///< text of lblAantCalls
    QDate date;                     ///< today
};

/// "7" -> "07"; texts of 0 or 2+ characters unchanged.
QString padToTwo(const QString &text);

/// The whole 30-line document: every line ends with "\n"; the blank lines, the header line and the
/// eleven hour rows carry a CR (\r) before it, the average line and the total line do not.
/// The date is written in @p locale's short date format (QLocale::ShortFormat).
QString printedReport(const ReportValues &values, const QLocale &locale = QLocale());
