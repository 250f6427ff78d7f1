// SPDX-License-Identifier: MIT
#include "records.h"

#include <QTest>

class RecordsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lineStatus_data();
    void lineStatus();
    void callSummary_data();
    void callSummary();
    void toLinkBytes_data();
    void toLinkBytes();
};

void RecordsTest::lineStatus_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("line");
    QTest::addColumn<QByteArray>("record");

    QTest::newRow("line 1 starts") << 1 << 0 << QByteArray("li01000:00");
    QTest::newRow("line 4 starts") << 1 << 3 << QByteArray("li01300:00");
    QTest::newRow("line 2 resumes") << 1 << 1 << QByteArray("li01100:00");
    QTest::newRow("call on line 3 ends") << 0 << 2 << QByteArray("li00200:00");
}

void RecordsTest::lineStatus()
{
    QFETCH(int, state);
    QFETCH(int, line);
    QFETCH(QByteArray, record);

    QCOMPARE(Records::lineStatus(state, line), record);
}

void RecordsTest::callSummary_data()
{
    QTest::addColumn<QString>("initials");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("minutes");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QByteArray>("record");

    const QString longInitials(40000, QLatin1Char('N'));
    QTest::newRow("first call") << QStringLiteral("AB") << qint64(1) << qint64(1) << qint64(5)
                                << QByteArray("AB00101:05");
    QTest::newRow("12 calls, 10 minutes")
        << QStringLiteral("AB") << qint64(12) << qint64(10) << qint64(0) << QByteArray("AB01210:00");
    QTest::newRow("100 calls, 59 seconds")
        << QStringLiteral("AB") << qint64(100) << qint64(0) << qint64(59) << QByteArray("AB10000:59");
    QTest::newRow("1000 calls") << QStringLiteral("AB") << qint64(1000) << qint64(2) << qint64(30)
                                << QByteArray("AB100002:30");
    QTest::newRow("100-minute average")
        << QStringLiteral("AB") << qint64(5) << qint64(100) << qint64(0) << QByteArray("AB005100:00");
    QTest::newRow("empty initials") << QString() << qint64(1) << qint64(1) << qint64(5)
                                    << QByteArray("00101:05");
    QTest::newRow("three letters") << QStringLiteral("ABC") << qint64(1) << qint64(1) << qint64(5)
                                   << QByteArray("ABC00101:05");
    QTest::newRow("initials as typed")
        << QStringLiteral(" ab ") << qint64(7) << qint64(0) << qint64(9) << QByteArray(" ab 00700:09");
    QTest::newRow("latin-1 initials") << QStringLiteral(u"Zoë") << qint64(1) << qint64(1) << qint64(5)
                                      << QByteArray("Zo\xEB"
                                                    "00101:05");
    QTest::newRow("initials beyond latin-1")
        << QStringLiteral(u"Ω😀") << qint64(1) << qint64(1) << qint64(5) << QByteArray("??00101:05");
    QTest::newRow("40000-character initials")
        << longInitials << qint64(1) << qint64(1) << qint64(5) << longInitials.toLatin1() + "00101:05";
}

void RecordsTest::callSummary()
{
    QFETCH(QString, initials);
    QFETCH(qint64, count);
    QFETCH(qint64, minutes);
    QFETCH(qint64, seconds);
    QFETCH(QByteArray, record);

    QCOMPARE(Records::callSummary(initials, count, minutes, seconds), record);
}

void RecordsTest::toLinkBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("ascii") << QStringLiteral("li01000:00") << QByteArray("li01000:00");
    QTest::newRow("last latin-1 character") << QStringLiteral(u"\u00FF") << QByteArray("\xFF");
    QTest::newRow("first character beyond latin-1") << QStringLiteral(u"\u0100") << QByteArray("?");
    QTest::newRow("surrogate pair is one character") << QStringLiteral(u"A😀B") << QByteArray("A?B");
    QTest::newRow("lone high surrogate") << QString(QChar(0xD800)) << QByteArray("?");
    QTest::newRow("lone low surrogate before a letter")
        << QString(QChar(0xDC00)) + QLatin1Char('x') << QByteArray("?x");
    QTest::newRow("empty") << QString() << QByteArray();
}

void RecordsTest::toLinkBytes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    QCOMPARE(Records::toLinkBytes(text), bytes);
}

QTEST_GUILESS_MAIN(RecordsTest)
#include "records_test.moc"
