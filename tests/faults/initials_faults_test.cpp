// SPDX-License-Identifier: MIT
#include "appearance.h"
#include "fault_steps.h"
#include "peers.h"

namespace {

/// Forty thousand characters of a name pasted by mistake.
QString longInitials()
{
    QString text;
    while (text.size() < 40000)
        text += QStringLiteral("Nn ");
    text.truncate(40000);
    return text;
}

} // namespace

class InitialsFaultsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { applyAppearance(); }

    void initialsKeptExactly_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<Entry>("how");
        QTest::addColumn<QByteArray>("onTheLink");
        QTest::newRow("empty") << QString() << Entry::Keys << QByteArray();
        QTest::newRow("three letters") << QStringLiteral("ABC") << Entry::Keys << QByteArray("ABC");
        QTest::newRow("lower case with blanks")
            << QStringLiteral(" ab  ") << Entry::Keys << QByteArray(" ab  ");
        QTest::newRow("Zoë") << QStringLiteral("Zo\u00eb") << Entry::Keys << QByteArray("Zo\xeb");
        // Omega and a character outside the basic plane (two UTF-16 units) are one '?' each.
        QTest::newRow("beyond Latin-1")
            << QStringLiteral("\u03a9\u00f8\U0001F600") << Entry::Paste << QByteArray("?\xf8?");
        QTest::newRow("40,000 characters") << longInitials() << Entry::Paste << longInitials().toLatin1();
        QTest::newRow("control characters")
            << QStringLiteral("A\tB\x01\x1b\x7f") << Entry::Paste << QByteArray("A\tB\x01\x1b\x7f");
    }

    /// The initials go into txtNaam exactly as entered in the real prompt, and
    /// every call-summary record carries them as one byte per character, the
    /// whole record in one piece whatever its length.
    void initialsKeptExactly()
    {
        QFETCH(QString, typed);
        QFETCH(Entry, how);
        QFETCH(QByteArray, onTheLink);

        FaultyCentralPc centralPc(FaultyCentralPc::Behaviour::Collect);
        StartedDesk desk(centralPc.port());
        desk.answerStartUp(initials(typed, how));
        desk.start();
        QCOMPARE(desk.answerer.seen.value(1).text, QStringLiteral("Verbinding OK"));
        // Whole, past the 32767 characters a Qt entry line keeps by default.
        QCOMPARE(desk.field("txtNaam")->text(), typed);

        desk.call(0, 5);
        desk.call(2, 64);
        const QByteArray expected =
            markTheEnd(desk, lineStatusRecord(1, 0) + callSummaryRecord(onTheLink, 1, 0, 5) +
                                 lineStatusRecord(0, 0) + lineStatusRecord(1, 2) +
                                 callSummaryRecord(onTheLink, 2, 0, 34) + lineStatusRecord(0, 2));
        QVERIFY(centralPc.waitForBytes(expected.size()));
        QCOMPARE(centralPc.received(), expected);
        QCOMPARE(desk.shownFigures(),
                 (QStringList{QStringLiteral("2"), QStringLiteral("0"), QStringLiteral("34"),
                              QStringLiteral("1"), QStringLiteral("4")}));
        QCOMPARE(desk.laterDialogs(), QStringList());
    }
};

QTEST_MAIN(InitialsFaultsTest)
#include "initials_faults_test.moc"
