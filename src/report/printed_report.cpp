// SPDX-License-Identifier: MIT
#include "printed_report.h"

#include <QCoreApplication>

namespace {

const QString cr = QStringLiteral("\r");
const QString lineEnd = QStringLiteral("\n");

QString spaces(qsizetype count)
{
    return QString(count, QLatin1Char(' '));
}

QString crLines(int count)
{
    return (cr + lineEnd).repeated(count);
}

/// The caption of each hour row and the space after it. The space is fixed
/// per row, not computed from the caption, so that the values of the first
/// two rows stand one and two characters further right than the others.
struct HourRow
{
    const char *caption;
    qsizetype gap;
};

constexpr std::array<HourRow, 11> hourRows{{{"8 - 9 :", 9},
                                            {"9 - 10 :", 7},
                                            {"10 - 11 :", 5},
                                            {"11 - 12 :", 5},
                                            {"12 - 13 :", 5},
                                            {"13 - 14 :", 5},
                                            {"14 - 15 :", 5},
                                            {"15 - 16 :", 5},
                                            {"16 - 17 :", 5},
                                            {"17 - 18 :", 5},
                                            {"18 - 19 :", 5}}};

/// At least two digits: 7 prints as 07, 100 as 100.
QString twoDigits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QString printedReport(const ReportFigures &figures, const QLocale &locale)
{
    const QString margin = spaces(8);
    QString text;
    text += crLines(3);
    // The header line's CR and line end come from the first of the four blank lines after it.
    text += spaces(50) + QCoreApplication::translate("PrintedReport", "Statistieken van ") +
            locale.toString(figures.date, QLocale::ShortFormat);
    text += crLines(4);
    for (std::size_t row = 0; row < hourRows.size(); ++row)
        text += margin + QLatin1String(hourRows[row].caption) + spaces(hourRows[row].gap) +
                QString::number(figures.callsPerHour[row]) + cr + lineEnd;
    text += crLines(7);
    text += margin + QCoreApplication::translate("PrintedReport", "Gemiddelde tijd :  ") +
            twoDigits(figures.averageMinutes) + QLatin1Char(':') + twoDigits(figures.averageSeconds) +
            lineEnd;
    text += crLines(3);
    text += margin + QCoreApplication::translate("PrintedReport", "Totaal aantal calls : ") +
            QString::number(figures.callCount) + lineEnd;
    return text;
}
