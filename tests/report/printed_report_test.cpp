// SPDX-License-Identifier: MIT
#include "printed_report.h"

#include <QTest>

// Registering ReportFigures as a metatype is what lets QTest::addColumn and QFETCH carry it as a
// data column.
Q_DECLARE_METATYPE(ReportFigures)

/// Line number (1 to 30) -> its expected text where it differs from the report right after start.
using ChangedLines = QMap<int, QString>;

namespace {

// Only the date is set; every other field keeps its default, which the expected start lines show
// as zero hour rows, a 00:00 average and a count of 0.
ReportFigures rightAfterStart()
{
    ReportFigures figures;
    figures.date = QDate(2026, 12, 14);
    return figures;
}

/// The report right after start, dated 14 December 2026 in Dutch, line by line without the line ends.
QStringList startLines()
{
    const QString cr = QStringLiteral("\r");
    // Thirty entries: three blank, the date, three blank, eleven hour rows from 8 - 9 to 18 - 19,
    // seven blank, the average, three blank, the count; only the average and the count lack the
    // trailing carriage return.
    return {cr,
            cr,
            cr,
            QStringLiteral("                                                  Statistieken van 14-12-2026\r"),
            cr,
            cr,
            cr,
            QStringLiteral("        8 - 9 :         0\r"),
            QStringLiteral("        9 - 10 :       0\r"),
            QStringLiteral("        10 - 11 :     0\r"),
            QStringLiteral("        11 - 12 :     0\r"),
            QStringLiteral("        12 - 13 :     0\r"),
            QStringLiteral("        13 - 14 :     0\r"),
            QStringLiteral("        14 - 15 :     0\r"),
            QStringLiteral("        15 - 16 :     0\r"),
            QStringLiteral("        16 - 17 :     0\r"),
            QStringLiteral("        17 - 18 :     0\r"),
            QStringLiteral("        18 - 19 :     0\r"),
            cr,
            cr,
            cr,
            cr,
            cr,
            cr,
            cr,
            QStringLiteral("        Gemiddelde tijd :  00:00"),
            cr,
            cr,
            cr,
            QStringLiteral("        Totaal aantal calls : 0")};
}

} // namespace

class PrintedReportTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wholeDocument_data()
    {
        QTest::addColumn<ReportFigures>("figures");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<ChangedLines>("changedLines");
        const QLocale dutch(QLocale::Dutch, QLocale::Netherlands);

        QTest::newRow("right after start") << rightAfterStart() << dutch << ChangedLines{};

        // The hour rows are the window's snapshot, the average and the count are live: they need not agree.
        ReportFigures behindOpenWindow = rightAfterStart();
        behindOpenWindow.callsPerHour = {3, 12, 0, 1, 0, 0, 0, 0, 0, 0, 7};
        behindOpenWindow.averageMinutes = 12;
        behindOpenWindow.averageSeconds = 5;
        behindOpenWindow.callCount = 25;
        // Seconds are padded to two digits, so 12 minutes and 5 seconds prints as 12:05.
        QTest::newRow("calls ended behind an open window")
            << behindOpenWindow << dutch
            << ChangedLines{{8, QStringLiteral("        8 - 9 :         3\r")},
                            {9, QStringLiteral("        9 - 10 :       12\r")},
                            {11, QStringLiteral("        11 - 12 :     1\r")},
                            {18, QStringLiteral("        18 - 19 :     7\r")},
                            {26, QStringLiteral("        Gemiddelde tijd :  12:05")},
                            {30, QStringLiteral("        Totaal aantal calls : 25")}};

        ReportFigures longCalls = rightAfterStart();
        longCalls.averageMinutes = 100;
        longCalls.averageSeconds = 7;
        // Minutes are not wrapped or capped at two digits: 100 prints as 100.
        QTest::newRow("100 minutes print as 100")
            << longCalls << dutch << ChangedLines{{26, QStringLiteral("        Gemiddelde tijd :  100:07")}};

        ReportFigures manyCalls = rightAfterStart();
        manyCalls.callCount = 1234;
        // Numbers carry no group separator even in Dutch: 1234 prints as 1234, not 1.234, and
        // 32767 in the 18 - 19 row prints whole.
        manyCalls.callsPerHour[10] = 32767;
        QTest::newRow("large numbers in full")
            << manyCalls << dutch
            << ChangedLines{{18, QStringLiteral("        18 - 19 :     32767\r")},
                            {30, QStringLiteral("        Totaal aantal calls : 1234")}};

        // The C locale writes the date as 14 Dec 2026 where Dutch gives 14-12-2026; nothing but
        // the date line changes.
        QTest::newRow("date in the given locale")
            << rightAfterStart() << QLocale::c()
            << ChangedLines{
                   {4,
                    QStringLiteral(
                        "                                                  Statistieken van 14 Dec 2026\r")}};
    }

    void wholeDocument()
    {
        QFETCH(ReportFigures, figures);
        QFETCH(QLocale, locale);
        QFETCH(ChangedLines, changedLines);

        QStringList expected = startLines();
        // Keys are 1-based report lines, hence the minus one: key 26 replaces index 25.
        for (auto it = changedLines.cbegin(); it != changedLines.cend(); ++it)
            expected[it.key() - 1] = it.value();
        // Every line, the last included, ends with "\n"; splitting leaves an empty piece after the last.
        expected.append(QString());

        const QString report = printedReport(figures, locale);
        // Splitting on the newline alone leaves each carriage return on its piece, so the
        // comparison checks those too.
        QCOMPARE(report.split(QLatin1Char('\n')), expected);
    }
};

// The test needs no GUI application, only a core one, to build and check the report.
QTEST_GUILESS_MAIN(PrintedReportTest)
#include "printed_report_test.moc"
