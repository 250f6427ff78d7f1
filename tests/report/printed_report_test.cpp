#include "printed_report.h"

#include <QTest>

Q_DECLARE_METATYPE(ReportValues)

/// Line number (1 to 30) -> its expected text where it differs from the report right after start.
using ChangedLines = QMap<int, QString>;

namespace {

const std::array<QString, 11> captions = {
    QStringLiteral("8 - 9 :"),   QStringLiteral("9 - 10 :"),  QStringLiteral("10 - 11 :"),
    QStringLiteral("11 - 12 :"), QStringLiteral("12 - 13 :"), QStringLiteral("13 - 14 :"),
    QStringLiteral("14 - 15 :"), QStringLiteral("15 - 16 :"), QStringLiteral("16 - 17 :"),
    QStringLiteral("17 - 18 :"), QStringLiteral("18 - 19 :")};

ReportValues rightAfterStart()
{
    ReportValues values;
    values.captions = captions;
    values.values.fill(QStringLiteral("0"));
    values.gemMin = QStringLiteral("0");
    values.gemSec = QStringLiteral("0");
    values.aantalCalls = QStringLiteral("0");
    values.date = QDate(2026, 12, 14);
    return values;
}

/// The report right after start, dated 14 December 2026 in Dutch, line by line without the line ends.
QStringList startLines()
{
    const QString cr = QStringLiteral("\r");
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
        QTest::addColumn<ReportValues>("values");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<ChangedLines>("changedLines");
        const QLocale dutch(QLocale::Dutch, QLocale::Netherlands);

        QTest::newRow("right after start") << rightAfterStart() << dutch << ChangedLines{};

        // The hour rows are the window's snapshot, the average and the count are live: they need not agree.
        ReportValues behindOpenWindow = rightAfterStart();
        behindOpenWindow.values = {QStringLiteral("3"), QStringLiteral("12"), QStringLiteral("0"),
                                   QStringLiteral("1"), QStringLiteral("0"),  QStringLiteral("0"),
                                   QStringLiteral("0"), QStringLiteral("0"),  QStringLiteral("0"),
                                   QStringLiteral("0"), QStringLiteral("7")};
        behindOpenWindow.gemMin = QStringLiteral("12");
        behindOpenWindow.gemSec = QStringLiteral("5");
        behindOpenWindow.aantalCalls = QStringLiteral("25");
        QTest::newRow("calls ended behind an open window")
            << behindOpenWindow << dutch
            << ChangedLines{{8, QStringLiteral("        8 - 9 :         3\r")},
                            {9, QStringLiteral("        9 - 10 :       12\r")},
                            {11, QStringLiteral("        11 - 12 :     1\r")},
                            {18, QStringLiteral("        18 - 19 :     7\r")},
                            {26, QStringLiteral("        Gemiddelde tijd :  12:05")},
                            {30, QStringLiteral("        Totaal aantal calls : 25")}};

        ReportValues longCalls = rightAfterStart();
        longCalls.gemMin = QStringLiteral("100");
        longCalls.gemSec = QStringLiteral("7");
        QTest::newRow("100 minutes print as 100")
            << longCalls << dutch << ChangedLines{{26, QStringLiteral("        Gemiddelde tijd :  100:07")}};

        ReportValues twoCharacters = rightAfterStart();
        twoCharacters.gemMin = QStringLiteral("05");
        twoCharacters.gemSec = QStringLiteral("30");
        QTest::newRow("two characters gain no zero")
            << twoCharacters << dutch
            << ChangedLines{{26, QStringLiteral("        Gemiddelde tijd :  05:30")}};

        ReportValues empty = rightAfterStart();
        empty.gemMin.clear();
        empty.gemSec.clear();
        QTest::newRow("empty texts stay empty")
            << empty << dutch << ChangedLines{{26, QStringLiteral("        Gemiddelde tijd :  :")}};

        ReportValues manyCalls = rightAfterStart();
        manyCalls.aantalCalls = QStringLiteral("1234");
        QTest::newRow("a count of 100 or more in full")
            << manyCalls << dutch << ChangedLines{{30, QStringLiteral("        Totaal aantal calls : 1234")}};

        QTest::newRow("date in the given locale")
            << rightAfterStart() << QLocale::c()
            << ChangedLines{
                   {4,
                    QStringLiteral(
                        "                                                  Statistieken van 14 Dec 2026\r")}};
    }

    void wholeDocument()
    {
        QFETCH(ReportValues, values);
        QFETCH(QLocale, locale);
        QFETCH(ChangedLines, changedLines);

        QStringList expected = startLines();
        for (auto it = changedLines.cbegin(); it != changedLines.cend(); ++it)
            expected[it.key() - 1] = it.value();
        // Every line, the last included, ends with "\n"; splitting leaves an empty piece after the last.
        expected.append(QString());

        const QString report = printedReport(values, locale);
        QCOMPARE(report.split(QLatin1Char('\n')), expected);
        // Printing again with nothing changed gives the same lines: no value gains a second zero.
        QCOMPARE(printedReport(values, locale), report);
    }

    void padToTwo_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one digit") << QStringLiteral("7") << QStringLiteral("07");
        QTest::newRow("zero") << QStringLiteral("0") << QStringLiteral("00");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("two digits") << QStringLiteral("12") << QStringLiteral("12");
        QTest::newRow("already padded") << QStringLiteral("05") << QStringLiteral("05");
        QTest::newRow("three digits") << QStringLiteral("100") << QStringLiteral("100");
    }

    void padToTwo()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(::padToTwo(text), expected);
    }
};

QTEST_GUILESS_MAIN(PrintedReportTest)
#include "printed_report_test.moc"
