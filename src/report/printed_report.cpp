#include "printed_report.h"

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

/// The space between a row's caption and its value. Fixed per row, not computed from the caption,
/// so that the values of the first two rows stand one and two characters further right.
qsizetype rowGap(std::size_t row)
{
    switch (row) {
    case 0:
        return 9;
    case 1:
        return 7;
    default:
        return 5;
    }
}

} // namespace

QString padToTwo(const QString &text)
{
    return text.size() == 1 ? QLatin1Char('0') + text : text;
}

QString printedReport(const ReportValues &values, const QLocale &locale)
{
    const QString margin = spaces(8);
    QString text;
    text += crLines(3);
    // The header line's CR and line end come from the first of the four blank lines after it.
    text +=
        spaces(50) + QStringLiteral("Statistieken van ") + locale.toString(values.date, QLocale::ShortFormat);
    text += crLines(4);
    for (std::size_t row = 0; row < values.captions.size(); ++row)
        text += margin + values.captions[row] + spaces(rowGap(row)) + values.values[row] + cr + lineEnd;
    text += crLines(7);
    text += margin + QStringLiteral("Gemiddelde tijd :  ") + padToTwo(values.gemMin) + QLatin1Char(':') +
            padToTwo(values.gemSec) + lineEnd;
    text += crLines(3);
    text += margin + QStringLiteral("Totaal aantal calls : ") + values.aantalCalls + lineEnd;
    return text;
}
