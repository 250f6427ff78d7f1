// SPDX-License-Identifier: MIT
#include "records.h"

#include <QTest>

#include <limits>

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
    void greeting();
    void extendedRecords_data();
    void extendedRecords();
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

    // The comparison is byte for byte, so any change in padding or in the fixed tail fails here.
    QCOMPARE(Records::lineStatus(state, line), record);
}

// A summary is the initials' bytes, the count padded to at least three digits, the minutes padded
// to at least two, a colon and two seconds digits. For example, 12 calls, 10 minutes and 0 seconds
// give "AB01210:00". A larger value widens its field and is not cut, as the rows for 1000 calls
// and for 100 minutes show.
void RecordsTest::callSummary_data()
{
    QTest::addColumn<QString>("initials");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("minutes");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QByteArray>("record");

    // The 40000-character initials check that a long text passes through whole, with nothing
    // truncated before the figures.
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
    // A null QString adds no bytes, so the record starts directly with the count.
    QTest::newRow("empty initials") << QString() << qint64(1) << qint64(1) << qint64(5)
                                    << QByteArray("00101:05");
    QTest::newRow("three letters") << QStringLiteral("ABC") << qint64(1) << qint64(1) << qint64(5)
                                   << QByteArray("ABC00101:05");
    // Blanks and lower case in the initials are not trimmed or changed.
    QTest::newRow("initials as typed")
        << QStringLiteral(" ab ") << qint64(7) << qint64(0) << qint64(9) << QByteArray(" ab 00700:09");
    // ë lies within Latin-1, so it is sent as its single byte. The literal is split so that the
    // hex escape does not take in the digits that follow it.
    QTest::newRow("latin-1 initials") << QStringLiteral(u"Zoë") << qint64(1) << qint64(1) << qint64(5)
                                      << QByteArray("Zo\xEB"
                                                    "00101:05");
    // Ω lies beyond Latin-1, and the emoji is one code point made of two UTF-16 units. Each
    // becomes one '?', which gives two question marks, not three.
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
    // U+00FF is the last code point kept as its own byte, and U+0100 on the next row is the first
    // to be replaced by '?'.
    QTest::newRow("last latin-1 character") << QStringLiteral(u"\u00FF") << QByteArray("\xFF");
    QTest::newRow("first character beyond latin-1") << QStringLiteral(u"\u0100") << QByteArray("?");
    // The surrogate pair counts as one character, so a single '?' stands between A and B.
    QTest::newRow("surrogate pair is one character") << QStringLiteral(u"A😀B") << QByteArray("A?B");
    // An unpaired surrogate is replaced by one '?' and does not take in the character after it.
    QTest::newRow("lone high surrogate") << QString(QChar(0xD800)) << QByteArray("?");
    QTest::newRow("lone low surrogate before a letter")
        << QString(QChar(0xDC00)) + QLatin1Char('x') << QByteArray("?x");
    // A null QString converts to an empty byte array.
    QTest::newRow("empty") << QString() << QByteArray();
}

void RecordsTest::toLinkBytes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    QCOMPARE(Records::toLinkBytes(text), bytes);
}

void RecordsTest::greeting()
{
    // Written byte by byte, as the central PC and the desk both compare it.
    const char expected[] = {0x1b, 'O', 'R', 'L', 'A', 'V', 'I', 'D', ' ', '1', '\r', '\n'};
    QCOMPARE(Records::Greeting.size(), qsizetype(12));
    // The array has no terminating zero, so sizeof gives exactly its 12 bytes.
    QCOMPARE(Records::Greeting.toByteArray(), QByteArray(expected, sizeof expected));
}

void RecordsTest::extendedRecords_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QByteArray>("expected");
    // Extended records start with ESC, then one letter and blank-separated fields, and end in one
    // newline. The helper adds the ESC so each row spells out only the rest.
    const auto esc = [](const char *rest) { return QByteArray("\x1b") + rest; };

    // The run id is written as 16 lowercase hex digits padded with zeros. The initials are written
    // as the hex of their bytes, two digits each, so "AB" gives "4142".
    QTest::newRow("session") << Records::session(0x0123456789abcdefULL, u"AB")
                             << esc("s 0123456789abcdef 4142\n");
    QTest::newRow("session, small run id keeps 16 digits")
        << Records::session(0xa, u"AB") << esc("s 000000000000000a 4142\n");
    QTest::newRow("session, largest run id")
        << Records::session(~0ULL, u"AB") << esc("s ffffffffffffffff 4142\n");
    // With no initials the field is a single "-", so the number of fields stays fixed.
    QTest::newRow("session, no initials") << Records::session(1, u"") << esc("s 0000000000000001 -\n");
    // The digits, the colon and the blanks of odd initials go as hex: nothing
    // of them can be taken for a summary's end or a field's end.
    QTest::newRow("session, initials as typed")
        << Records::session(1, u" a1:") << esc("s 0000000000000001 2061313a\n");
    QTest::newRow("session, latin-1 initials")
        << Records::session(1, u"Zoë") << esc("s 0000000000000001 5a6feb\n");
    // Initials beyond Latin-1 first become '?' bytes, as in toLinkBytes, and those bytes are then
    // written as hex.
    QTest::newRow("session, initials beyond latin-1 as in a summary")
        << Records::session(1, u"Ω😀") << esc("s 0000000000000001 3f3f\n");
    QTest::newRow("hold, line 1") << Records::hold(0) << esc("h 0\n");
    QTest::newRow("hold, line 4") << Records::hold(3) << esc("h 3\n");
    // lineState writes the line index, then "h" or "r" depending on the held flag, then the
    // seconds.
    QTest::newRow("line 2 runs") << Records::lineState(1, false, 75) << esc("t 1 r 75\n");
    QTest::newRow("line 4 held") << Records::lineState(3, true, 0) << esc("t 3 h 0\n");
    // 90061 seconds is more than a day, yet it is written whole, with no wrap.
    QTest::newRow("a call of a day and more") << Records::lineState(0, false, 90061) << esc("t 0 r 90061\n");

    QTest::newRow("version offer") << Records::VersionOffer.toByteArray() << esc("v 2\n");
    // A run record carries the run id, the initials hex and two more numbers as given.
    QTest::newRow("run") << Records::run(0x0123456789abcdefULL, u"AB", 1, 250)
                         << esc("n 0123456789abcdef 4142 1 250\n");
    // As typed, in UTF-8: nothing beyond Latin-1 is lost.
    QTest::newRow("run, initials beyond latin-1")
        << Records::run(0xa, u"Łukasz", 17, 0) << esc("n 000000000000000a c581756b61737a 17 0\n");
    QTest::newRow("run, no initials")
        << Records::run(1, u"", 10001, 7) << esc("n 0000000000000001 - 10001 7\n");
    // With no open lines only the first number follows "w". When lines are open, that number is
    // written as "-" and each line follows as index, h or r, and two numbers.
    QTest::newRow("present, no line open") << Records::present(61000, {}) << esc("w 61000\n");
    QTest::newRow("present, a line running and one held")
        << Records::present(5, {{0, true, 65, 30000}, {2, false, 0, 12}})
        << esc("w - 0 h 65 30000 2 r 0 12\n");
    QTest::newRow("line begun") << Records::lineBegun(1, 0, 0, 0) << esc("b 1 0 0 0\n");
    QTest::newRow("line resumed") << Records::lineBegun(12, 3600000, 3, 75) << esc("b 12 3600000 3 75\n");
    QTest::newRow("line held") << Records::lineHeld(2, 999, 1, 5) << esc("p 2 999 1 5\n");
    QTest::newRow("call counted") << Records::callCounted(3, 10, 2, 185, 40, 2, 12, 181)
                                  << esc("e 3 10 2 185 40 2 12 181\n");
    QTest::newRow("call taken back") << Records::callTakenBack(4, 0, 11, 180) << esc("u 4 0 11 180\n");
    // No sign and at most 18 digits, whatever a clock says.
    QTest::newRow("negative age as 0") << Records::lineHeld(5, -3, 0, 1) << esc("p 5 0 0 1\n");
    // The largest qint64 has 19 digits, so it is written as eighteen nines.
    QTest::newRow("age beyond 18 digits") << Records::lineHeld(5, std::numeric_limits<qint64>::max(), 0, 1)
                                          << esc("p 5 999999999999999999 0 1\n");
}

void RecordsTest::extendedRecords()
{
    QFETCH(QByteArray, record);
    QFETCH(QByteArray, expected);

    QCOMPARE(record, expected);
    // What a central PC relies on to find them in the stream.
    QCOMPARE(record.front(), '\x1b');
    QCOMPARE(record.back(), '\n');
    QVERIFY(!record.contains(':'));
    // The loop skips the leading ESC and the final newline. Every byte between them must be a
    // blank or higher, so no control byte appears inside a record.
    for (qsizetype i = 1; i + 1 < record.size(); ++i)
        QVERIFY2(static_cast<unsigned char>(record[i]) >= 0x20, qPrintable(QString::number(i)));
}

QTEST_GUILESS_MAIN(RecordsTest)
#include "records_test.moc"
