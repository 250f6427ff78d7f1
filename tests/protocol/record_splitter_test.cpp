// SPDX-License-Identifier: MIT
#include "record_splitter.h"
#include "records.h"

#include <QRandomGenerator>
#include <QTest>

#include <functional>
#include <limits>
#include <optional>

namespace {
/// Feeds @p chunks one after another, then gives up on the tail. Returns the
/// lines printed on feeding and, separately, those only the flush gave.
std::pair<QStringList, QStringList> split(const QList<QByteArray> &chunks)
{
    // A fresh splitter for each call, so state pending from one way of cutting cannot leak into
    // another.
    RecordSplitter splitter;
    QStringList fed;
    for (const QByteArray &chunk : chunks) {
        for (const WireRecord &record : splitter.feed(chunk))
            fed.append(record.text());
    }
    // Flushing gives up on whatever is still pending. It is kept apart from what the feeds
    // returned so rows can demand that a record appears only on flush.
    QStringList flushed;
    for (const WireRecord &record : splitter.flush())
        flushed.append(record.text());
    return {fed, flushed};
}

// The form in which the splitter prints bytes it could not read as a record, for building expected
// lines.
QString raw(const QString &text)
{
    return QStringLiteral("raw \"%1\"").arg(text);
}
} // namespace

class RecordSplitterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every row is later fed whole, byte by byte, cut in two and in random chunks, so each
    // expectation must hold however the stream is cut. In these rows a line status is "li0", a
    // state digit (1 started, 0 ended), an index 0 to 3 shown plus one, then "00:00". A summary is
    // initials, a count, minutes, a colon and two seconds digits.
    void splitsWhereverTheStreamIsCut_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("tail"); // how many of the last lines only the flush gives

        QTest::newRow("one call on line 2")
            << QByteArray("li01100:00AB00101:05li00100:00")
            << QStringList{QStringLiteral("line 2 started"), QStringLiteral("AB: 1 call, average 1:05"),
                           QStringLiteral("line 2 call ended")}
            << 0;
        QTest::newRow("lines 1 and 4, a resume")
            << QByteArray("li01000:00li01300:00li01000:00li00300:00AB01210:00")
            << QStringList{QStringLiteral("line 1 started"), QStringLiteral("line 4 started"),
                           QStringLiteral("line 1 started"), QStringLiteral("line 4 call ended"),
                           QStringLiteral("AB: 12 calls, average 10:00")}
            << 0;
        // In "10000:59" the only reading is 100 calls and "00" minutes, so the average is 0:59.
        QTest::newRow("100 calls under a minute")
            << QByteArray("AB10000:59") << QStringList{QStringLiteral("AB: 100 calls, average 0:59")} << 0;
        // The run "100002" could be 100 calls with "002" minutes, or 1000 calls with "02"; the row
        // expects 1000.
        QTest::newRow("1000 calls") << QByteArray("AB100002:30li00000:00")
                                    << QStringList{QStringLiteral("AB: 1000 calls, average 2:30"),
                                                   QStringLiteral("line 1 call ended")}
                                    << 0;
        // The run "005100" is read as count 005 and 100 minutes, not as 0051 calls and "00"
        // minutes.
        QTest::newRow("100-minute average")
            << QByteArray("AB005100:00li00200:00")
            << QStringList{QStringLiteral("AB: 5 calls, average 100:00"), QStringLiteral("line 3 call ended")}
            << 0;
        QTest::newRow("1000 calls and 100 minutes")
            << QByteArray("AB1000100:00") << QStringList{QStringLiteral("AB: 1000 calls, average 100:00")}
            << 0;
        // The run "123405" could be 123 calls with 405 minutes, or 1234 calls with "05"; with
        // nothing to follow, the 3-digit count is expected.
        QTest::newRow("undecidable run: 3-digit count")
            << QByteArray("AB123405:00") << QStringList{QStringLiteral("AB: 123 calls, average 405:00")} << 0;
        // 1230 has only one split; the next two follow it (one more, then the same after an undo).
        QTest::newRow("undecidable run follows the count")
            << QByteArray("AB123005:00AB123105:10li00000:00AB123105:20")
            << QStringList{QStringLiteral("AB: 1230 calls, average 5:00"),
                           QStringLiteral("AB: 1231 calls, average 5:10"),
                           QStringLiteral("line 1 call ended"),
                           QStringLiteral("AB: 1231 calls, average 5:20")}
            << 0;
        QTest::newRow("extended records")
            << QByteArray("\x1bs 0123456789abcdef 4131\n\x1bt 1 h 75\nli01000:00\x1bh 0\n")
            << QStringList{QStringLiteral("session 0123456789abcdef of A1"),
                           QStringLiteral("line 2 held for 75 s"), QStringLiteral("line 1 started"),
                           QStringLiteral("line 1 held")}
            << 0;
        // Long initials as the prompt allows them: the session record carries them as hex.
        QTest::newRow("session of long initials")
            << QByteArray("\x1bs 0123456789abcdef ") + QByteArray(300, 'A').toHex() +
                   QByteArray("\nli01000:00")
            << QStringList{QStringLiteral("session 0123456789abcdef of ") + QString(300, QLatin1Char('A')),
                           QStringLiteral("line 1 started")}
            << 0;
        // Neither ESC record fits its form, so each is given raw, its newline included. Decoding
        // picks up again at the next byte.
        QTest::newRow("malformed extended records")
            << QByteArray("\x1bt 4 r 10\n\x1bs 0123 41\nli01000:00")
            << QStringList{raw(QStringLiteral("\\x1bt 4 r 10\\x0a")),
                           raw(QStringLiteral("\\x1bs 0123 41\\x0a")), QStringLiteral("line 1 started")}
            << 0;
        // Once the session has named A1, the summary reads as A1 with count 001 and minutes 01.
        QTest::newRow("digit initials known from the session")
            << QByteArray("\x1bs 0123456789abcdef 4131\nA100101:40")
            << QStringList{QStringLiteral("session 0123456789abcdef of A1"),
                           QStringLiteral("A1: 1 call, average 1:40")}
            << 0;
        // The first summary could be A with 100 calls or A1 with 001 calls, so it is printed with
        // a mark. Counts 2 and 3 follow only the A1 reading, which settles the later ones.
        QTest::newRow("digit initials unknown: doubtful, then the count decides")
            << QByteArray("A100101:40A100201:50A100301:55")
            << QStringList{QStringLiteral("A: 100 calls, average 101:40 (doubtful)"),
                           QStringLiteral("A1: 2 calls, average 1:50"),
                           QStringLiteral("A1: 3 calls, average 1:55")}
            << 0;
        // A summary may start directly with the count.
        QTest::newRow("empty initials") << QByteArray("00101:05li00100:00")
                                        << QStringList{QStringLiteral("(no initials): 1 call, average 1:05"),
                                                       QStringLiteral("line 2 call ended")}
                                        << 0;
        QTest::newRow("three-letter initials")
            << QByteArray("ABC01203:05") << QStringList{QStringLiteral("ABC: 12 calls, average 3:05")} << 0;
        // "li00101:05" lacks the "00:00" ending of a line status, so it is a summary with initials
        // li.
        QTest::newRow("initials li") << QByteArray("li00101:05li00100:00")
                                     << QStringList{QStringLiteral("li: 1 call, average 1:05"),
                                                    QStringLiteral("line 2 call ended")}
                                     << 0;
        // The bytes are read as Latin-1; the space and the colon stay part of the initials.
        QTest::newRow("initials with a space, Latin-1 and a colon")
            << QByteArray("J\xe9 :x00205:00")
            << QStringList{QStringLiteral("J\u00e9 :x: 2 calls, average 5:00")} << 0;
        // A count is never 0, so the first zero belongs to the initials.
        QTest::newRow("initials ending in a digit")
            << QByteArray("X000101:05") << QStringList{QStringLiteral("X0: 1 call, average 1:05")} << 0;
        // Bytes between records that form none are printed raw, in place.
        QTest::newRow("garbage before a line status")
            << QByteArray("li01000:00xyzli00000:00")
            << QStringList{QStringLiteral("line 1 started"), raw(QStringLiteral("xyz")),
                           QStringLiteral("line 1 call ended")}
            << 0;
        QTest::newRow("time of day between summaries")
            << QByteArray("AB00101:05 12:34AB00202:00")
            << QStringList{QStringLiteral("AB: 1 call, average 1:05"), raw(QStringLiteral(" 12:34")),
                           QStringLiteral("AB: 2 calls, average 2:00")}
            << 0;
        // "0101" has four digits, one too few for a count of three and minutes of two, so the
        // whole record is raw.
        QTest::newRow("too few digits")
            << QByteArray("AB0101:05") << QStringList{raw(QStringLiteral("AB0101:05"))} << 0;
        // The only count "00000" allows is zero, so nothing here is a summary.
        QTest::newRow("count of zero")
            << QByteArray("00000:00") << QStringList{raw(QStringLiteral("00000:00"))} << 0;
        // Index 4 is out of range, so the bytes read as initials li, count 014 and 00:00.
        QTest::newRow("wrong line index is no line status")
            << QByteArray("li01400:00") << QStringList{QStringLiteral("li: 14 calls, average 0:00")} << 0;
        // Seconds take exactly two digits, so "9" stays raw and the line status after it decodes.
        QTest::newRow("seconds take two digits only")
            << QByteArray("AB00101:059li01000:00")
            << QStringList{QStringLiteral("AB: 1 call, average 1:05"), raw(QStringLiteral("9")),
                           QStringLiteral("line 1 started")}
            << 0;
        // "li011" might still grow into a record, so it stays pending and comes out raw only on
        // flush (tail 1).
        QTest::newRow("unfinished line status at the end")
            << QByteArray("li01000:00li011")
            << QStringList{QStringLiteral("line 1 started"), raw(QStringLiteral("li011"))} << 1;
        QTest::newRow("unfinished summary at the end")
            << QByteArray("AB00101:05AB00202:0")
            << QStringList{QStringLiteral("AB: 1 call, average 1:05"), raw(QStringLiteral("AB00202:0"))} << 1;
        // Control bytes and DEL are printed as \xNN, and the quote and backslash are escaped.
        // These bytes stay pending until the flush.
        QTest::newRow("control bytes, quote and backslash escaped")
            << QByteArray("li01000:00\x01\"\\\n\x7f", 15)
            << QStringList{QStringLiteral("line 1 started"), raw(QStringLiteral("\\x01\\\"\\\\\\x0a\\x7f"))}
            << 1;
        // The length is given because the constructor would otherwise stop at the first NUL. The
        // NULs become part of the initials, printed escaped.
        QTest::newRow("NUL bytes") << QByteArray("\0\0AB00101:05", 12)
                                   << QStringList{QStringLiteral("\\x00\\x00AB: 1 call, average 1:05")} << 0;

        // Exactly MaxRecordLength bytes: that many minus 8 'A's, plus the eight bytes "00101:05".
        const QByteArray longest =
            QByteArray(RecordSplitter::MaxRecordLength - 8, 'A') + QByteArray("00101:05");
        QTest::newRow("longest record")
            << longest
            << QStringList{QString(RecordSplitter::MaxRecordLength - 8, QLatin1Char('A')) +
                           QStringLiteral(": 1 call, average 1:05")}
            << 0;
        // One byte more and no record can start at the head.
        const QByteArray tooLong = 'A' + longest;
        // With MaxRecordLength + 1 bytes, the first MaxRecordLength are given up as raw while
        // feeding. The last byte, "5", comes out only on flush.
        QTest::newRow("one byte longer than the longest record")
            << tooLong
            << QStringList{raw(QString::fromLatin1(tooLong.first(RecordSplitter::MaxRecordLength))),
                           raw(QStringLiteral("5"))}
            << 1;
        const QByteArray zeros = QByteArray(30000, '0') + ":00";
        // The whole run is expected as a single raw line, and without a flush.
        QTest::newRow("long run of zeros") << zeros << QStringList{raw(QString::fromLatin1(zeros))} << 0;
        // Garbage longer than MaxRecordLength is given up in pieces: MaxRecordLength bytes, then
        // the 40000 − MaxRecordLength left. After that the line status decodes normally.
        QTest::newRow("endless garbage")
            << QByteArray(40000, 'x') + QByteArray("li01000:00")
            << QStringList{raw(QString(RecordSplitter::MaxRecordLength, QLatin1Char('x'))),
                           raw(QString(40000 - RecordSplitter::MaxRecordLength, QLatin1Char('x'))),
                           QStringLiteral("line 1 started")}
            << 0;
    }

    void splitsWhereverTheStreamIsCut()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QStringList, lines);
        QFETCH(int, tail);
        // The last tail lines are expected from the flush, and all the others from the feeds.
        const QStringList fedLines = lines.first(lines.size() - tail);
        const QStringList flushedLines = lines.last(tail);
        auto check = [&](const QList<QByteArray> &chunks, const char *how) {
            const auto [fed, flushed] = split(chunks);
            // On a mismatch, the way of cutting and what came out are logged before the test
            // fails.
            if (fed != fedLines || flushed != flushedLines) {
                qWarning() << how << "chunks" << chunks.size() << "fed" << fed << "flushed" << flushed;
                QFAIL("a cut changed the records");
            }
        };

        check({stream}, "whole");

        QList<QByteArray> bytes;
        for (char c : stream)
            bytes.append(QByteArray(1, c));
        check(bytes, "byte by byte");

        // Every two-piece cut is tried only on short streams; on the long rows this would mean
        // tens of thousands of full runs.
        if (stream.size() <= 512) {
            for (qsizetype at = 1; at < stream.size(); ++at)
                check({stream.first(at), stream.sliced(at)}, "cut in two");
        }

        // Seeded from the row's name, so each row gets the same chunks on every run and a failure
        // can be repeated.
        QRandomGenerator random(quint32(qHash(QByteArray(QTest::currentDataTag()))));
        // Chunks hold from one byte up to a third of the stream, but at least two. A 10-byte
        // stream, for example, gets chunks of 1 to 3 bytes.
        const int largest = int(std::max<qsizetype>(2, stream.size() / 3));
        for (int round = 0; round < 20; ++round) {
            QList<QByteArray> chunks;
            for (qsizetype at = 0; at < stream.size();) {
                // The last chunk is cut short to end exactly at the stream's end.
                const qsizetype size =
                    std::min<qsizetype>(random.bounded(1, largest + 1), stream.size() - at);
                chunks.append(stream.sliced(at, size));
                at += size;
            }
            check(chunks, "random chunks");
        }
    }

    // What the desk's own encoder writes comes back as the same values, however
    // the stream is cut: every record kind, the widths that grow, and initials
    // that look like records.
    void decodesWhatTheDeskEncodes_data()
    {
        using Kind = WireRecord::Kind;
        // Each row is a list of records; the test encodes them, decodes the bytes again and
        // expects the same list back.
        QTest::addColumn<QList<WireRecord>>("records");

        auto started = [](int line) { return WireRecord::lineStatus(Kind::LineStarted, line); };
        auto ended = [](int line) { return WireRecord::lineStatus(Kind::CallEnded, line); };
        auto summary = [](const QByteArray &initials, qint64 count, qint64 minutes, int seconds) {
            return WireRecord::callSummary(initials, count, minutes, seconds);
        };
        QTest::newRow("every line starts and ends") << QList<WireRecord>{
            started(0), started(1), started(2), started(3), ended(0), ended(1), ended(2), ended(3)};
        QTest::newRow("a call") << QList<WireRecord>{started(1), summary("AB", 1, 1, 5), ended(1)};
        // Counts growing from 2 to 4 digits, and minutes from 2 to 3, in the same stream.
        QTest::newRow("widths that grow") << QList<WireRecord>{
            summary("AB", 12, 10, 0),   summary("AB", 100, 0, 59),   summary("AB", 999, 99, 59),
            summary("AB", 1000, 2, 30), summary("AB", 1000, 100, 0), summary("AB", 5, 100, 0)};
        QTest::newRow("a count past a thousand follows the last one") << QList<WireRecord>{
            summary("AB", 1230, 5, 0), summary("AB", 1231, 5, 10), summary("AB", 1231, 5, 20)};
        QTest::newRow("initials as typed")
            << QList<WireRecord>{summary("", 1, 1, 5),   summary("ABC", 2, 0, 7),    summary(" ab ", 3, 0, 9),
                                 summary("li", 4, 1, 0), summary("Zo\xeb", 5, 1, 0), summary("??", 6, 1, 0)};
        // MaxSeconds is split into whole minutes and the seconds left over.
        QTest::newRow("largest figures a desk can reach") << QList<WireRecord>{
            summary("AB", WireRecord::MaxCount, WireRecord::MaxSeconds / 60, WireRecord::MaxSeconds % 60)};
    }

    void decodesWhatTheDeskEncodes()
    {
        QFETCH(QList<WireRecord>, records);
        QByteArray stream;
        for (const WireRecord &record : records) {
            // The state argument is 1 for a started line and 0 for an ended one, matching the
            // state digit on the wire.
            const QByteArray encoded =
                record.kind == WireRecord::Kind::CallSummary
                    ? Records::callSummary(QString::fromLatin1(record.initials), *record.count,
                                           *record.averageMinutes, record.averageSeconds)
                    : Records::lineStatus(record.kind == WireRecord::Kind::LineStarted ? 1 : 0,
                                          record.lineIndex);
            // The bytes a record reports as its wire form must equal what the encoder writes for
            // the same values.
            QCOMPARE(record.wire(), encoded);
            stream += encoded;
        }
        auto check = [&](const QList<WireRecord> &decoded, const char *how, qsizetype at) {
            if (decoded == records)
                return true;
            QStringList lines;
            for (const WireRecord &record : decoded)
                lines.append(record.text());
            qWarning() << how << at << "decoded" << lines;
            return false;
        };
        // Cuts run from 0 to the full length, so an empty feed at either end is tried too.
        for (qsizetype at = 0; at <= stream.size(); ++at) {
            RecordSplitter splitter;
            QList<WireRecord> decoded = splitter.feed(stream.first(at));
            decoded += splitter.feed(stream.sliced(at));
            // Every encoded record must be decided without a flush, so nothing may stay pending
            // once all the bytes are fed.
            QVERIFY(!splitter.hasPending());
            QVERIFY2(check(decoded, "cut at", at), "the decoded records differ from those encoded");
        }
        RecordSplitter splitter;
        QList<WireRecord> decoded;
        // One byte at a time, as a one-byte view of the loop variable.
        for (char byte : stream)
            decoded += splitter.feed(QByteArrayView(&byte, 1));
        QVERIFY2(check(decoded, "byte by byte, bytes", stream.size()),
                 "the decoded records differ from those encoded");
    }

    // A summary's figures are numbers; digits beyond any 64-bit number leave
    // the figure empty, the record a summary, and its bytes as they came.
    void decodesTheFigures_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QByteArray>("initials");
        QTest::addColumn<std::optional<qint64>>("count");
        QTest::addColumn<std::optional<qint64>>("minutes");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<std::optional<qint64>>("average");

        using Number = std::optional<qint64>;
        // Twenty nines are above the largest qint64, which has 19 digits.
        const QByteArray tooMany = "99999999999999999999"; // 20 digits
        // A count takes the longer split only when the minutes would start with a zero.
        const QByteArray tenToThe19 = '1' + QByteArray(19, '0');
        // 100 minutes and 7 seconds give 100·60 + 7 = 6007 seconds.
        QTest::newRow("leading zeros") << QByteArray("Ab012100:07") << QByteArray("Ab") << Number(12)
                                       << Number(100) << 7 << Number(6007);
        // 1 minute and 75 seconds give 60 + 75 = 135.
        QTest::newRow("seconds beyond 59 are kept as sent")
            << QByteArray("AB00101:75") << QByteArray("AB") << Number(1) << Number(1) << 75 << Number(135);
        // The count 10^19 does not fit, so the count is empty, but minutes 05 still give an
        // average of 300.
        QTest::newRow("count beyond 64 bits")
            << "AB" + tenToThe19 + "05:00" << QByteArray("AB") << Number() << Number(5) << 0 << Number(300);
        // Minutes that do not fit leave the average empty too.
        QTest::newRow("minutes beyond 64 bits")
            << "AB001" + tooMany + ":00" << QByteArray("AB") << Number(1) << Number() << 0 << Number();
        // max/60 minutes are 9223372036854775800 seconds, and adding 59 passes the qint64 maximum
        // (…807), so the row expects the minutes to be empty.
        QTest::newRow("minutes whose seconds overflow")
            << "AB001" + QByteArray::number(std::numeric_limits<qint64>::max() / 60) + ":59"
            << QByteArray("AB") << Number(1) << Number() << 59 << Number();
    }

    void decodesTheFigures()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QByteArray, initials);
        QFETCH(std::optional<qint64>, count);
        QFETCH(std::optional<qint64>, minutes);
        QFETCH(int, seconds);
        QFETCH(std::optional<qint64>, average);

        RecordSplitter splitter;
        const QList<WireRecord> records = splitter.feed(stream);
        QCOMPARE(records.size(), 1);
        const WireRecord &record = records.first();
        QCOMPARE(record.kind, WireRecord::Kind::CallSummary);
        QCOMPARE(record.initials, initials);
        QCOMPARE(record.count, count);
        QCOMPARE(record.averageMinutes, minutes);
        QCOMPARE(record.averageSeconds, seconds);
        QCOMPARE(record.averageInSeconds(), average);
        // The figures fit only when both the count and the minutes are present.
        QCOMPARE(record.figuresFit(), count && minutes);
        // The wire form gives back the bytes as received, even when a figure was left empty.
        QCOMPARE(record.wire(), stream);
    }

    // A figure beyond what a desk can reach (WireRecord::MaxCount calls, an
    // average of WireRecord::MaxSeconds) is left empty, so none overflows a sum
    // of a day; the summary keeps its bytes. The last summary of each stream counts.
    void boundsTheFigures_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<std::optional<qint64>>("count");
        QTest::addColumn<std::optional<qint64>>("average"); // seconds

        using Number = std::optional<qint64>;
        // A ten-digit count of 1,000,000,000 is kept; 01 minute gives an average of 60.
        QTest::newRow("count at its bound")
            << QByteArray("AB100000000001:00") << Number(1'000'000'000) << Number(60);
        // Only a count that follows the last one is read as ten digits here.
        QTest::newRow("count one beyond")
            << QByteArray("AB100000000001:00AB100000000101:00") << Number() << Number(60);
        // A 19-digit count fits in a qint64 but is beyond the bound, so it is empty, while 99:59
        // still gives 5999 seconds.
        QTest::newRow("count whose calls overflow a day's sum")
            << QByteArray("GH500000000000000000099:59") << Number() << Number(5999);
        // 10^7 seconds are 166666 minutes and 40 seconds.
        QTest::newRow("average at its bound")
            << QByteArray("AB001166666:40") << Number(1) << Number(10'000'000);
        QTest::newRow("average one second beyond") << QByteArray("AB001166666:41") << Number(1) << Number();
        // 166665·60 + 99 = 9,999,999, which is within the bound even though the seconds exceed 59.
        QTest::newRow("seconds beyond 59 within the bound")
            << QByteArray("AB001166665:99") << Number(1) << Number(9'999'999);
        // 166667·60 = 10,000,020, which is past the bound.
        QTest::newRow("average one minute beyond") << QByteArray("AB001166667:00") << Number(1) << Number();
    }

    void boundsTheFigures()
    {
        QFETCH(QByteArray, stream);
        QFETCH(std::optional<qint64>, count);
        QFETCH(std::optional<qint64>, average);

        RecordSplitter splitter;
        const QList<WireRecord> records = splitter.feed(stream);
        QVERIFY(!records.isEmpty());
        // The last record is checked; earlier summaries only set the count that it follows.
        const WireRecord &record = records.last();
        QCOMPARE(record.kind, WireRecord::Kind::CallSummary);
        QCOMPARE(record.count, count);
        QCOMPARE(record.averageInSeconds(), average);
        QCOMPARE(record.figuresFit(), count && average);
        // The concatenated wire forms of all the records must reproduce the stream byte for byte.
        QByteArray wire;
        for (const WireRecord &each : records)
            wire += each.wire();
        QCOMPARE(wire, stream);
    }

    // A hostile desk's longest records cost work in proportion to their length:
    // a digit run four times as long costs about four times as much, never
    // sixteen. Work is counted by the splitter itself, not timed.
    void costsWorkInProportionToTheRecord_data()
    {
        QTest::addColumn<std::function<QByteArray(qsizetype)>>("stream"); // with a digit run of this length
        QTest::addColumn<qsizetype>("piece");       // bytes fed at a time; 0: all at once
        QTest::addColumn<WireRecord::Kind>("kind"); // of the last record
        QTest::addColumn<std::optional<qint64>>("count");

        using Stream = std::function<QByteArray(qsizetype)>;
        using Kind = WireRecord::Kind;
        using Number = std::optional<qint64>;
        // The row expects a count of 999, with all the remaining nines as minutes.
        QTest::newRow("nines") << Stream([](qsizetype n) { return "GH" + QByteArray(n, '9') + ":59"; })
                               << qsizetype(0) << Kind::CallSummary << Number(999);
        QTest::newRow("ones, byte by byte")
            << Stream([](qsizetype n) { return "AB" + QByteArray(n, '1') + ":00"; }) << qsizetype(1)
            << Kind::CallSummary << Number(111);
        // The row expects the count left empty.
        QTest::newRow("a one, then zeros")
            << Stream([](qsizetype n) { return "AB1" + QByteArray(n - 1, '0') + ":00"; }) << qsizetype(0)
            << Kind::CallSummary << Number();
        // Half the record initials the desk is known by, half digits.
        QTest::newRow("long known initials") << Stream([](qsizetype n) {
            const QByteArray initials(n / 2, 'A');
            // The session record names the initials in hex; the summary then repeats them in plain
            // text, followed by ones.
            return "\x1bs 0123456789abcdef " + initials.toHex() + '\n' + initials + QByteArray(n / 2, '1') +
                   ":00";
        }) << qsizetype(0) << Kind::CallSummary
                                             << Number(111);
        // A doubtful summary leaves several readings to weigh the next one against.
        QTest::newRow("after a doubtful summary")
            << Stream([](qsizetype n) { return "A100101:40A1" + QByteArray(n, '1') + ":00"; }) << qsizetype(0)
            << Kind::CallSummary << Number(111);
        // The last record is the session itself, ended by its newline, so it carries no count.
        QTest::newRow("long session record, byte by byte")
            << Stream([](qsizetype n) { return "\x1bs 0123456789abcdef " + QByteArray(n, '1') + '\n'; })
            << qsizetype(1) << Kind::Session << Number();
    }

    void costsWorkInProportionToTheRecord()
    {
        QFETCH(std::function<QByteArray(qsizetype)>, stream);
        QFETCH(qsizetype, piece);
        QFETCH(WireRecord::Kind, kind);
        QFETCH(std::optional<qint64>, count);

        // The work of the whole stream, and the last record, for a digit run of this length.
        const auto feed = [&](qsizetype digits) {
            const QByteArray bytes = stream(digits);
            const qsizetype step = piece ? piece : bytes.size();
            RecordSplitter splitter;
            QList<WireRecord> records;
            for (qsizetype at = 0; at < bytes.size(); at += step)
                records += splitter.feed(QByteArrayView(bytes).sliced(at, std::min(step, bytes.size() - at)));
            records += splitter.flush();
            return std::pair{splitter.work(), records.last()};
        };
        const qint64 quarter = feed(8000).first;
        const auto [whole, record] = feed(32000);
        QCOMPARE(record.kind, kind);
        QCOMPARE(record.count, count);
        // Quadrupling the run may cost up to six times the work, which allows slack over four but
        // stays well below the sixteen that quadratic work would give. The lower bound makes sure
        // the counter grows at least once per digit, so the ratio means something.
        QVERIFY2(
            quarter >= 8000 && whole <= 6 * quarter,
            qPrintable(QStringLiteral("work %1 for 8,000 digits, %2 for 32,000").arg(quarter).arg(whole)));
    }

    void keepsATailUntilItIsWhole()
    {
        RecordSplitter splitter;
        // "li011" could still become a line status, so nothing comes out yet.
        QVERIFY(splitter.feed("li011").isEmpty());
        QVERIFY(splitter.hasPending());
        QVERIFY(splitter.feed("00:0").isEmpty());
        // "0AB" completes "li01100:00". The trailing "AB" could start a summary, so it stays
        // pending.
        const QList<WireRecord> records = splitter.feed("0AB");
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].text(), QStringLiteral("line 2 started"));
        QVERIFY(splitter.hasPending());
        // Flush gives the leftover "AB" up as a no-record and empties the splitter, so a second
        // flush returns nothing.
        QCOMPARE(splitter.flush(), QList<WireRecord>{WireRecord::noRecord("AB")});
        QVERIFY(!splitter.hasPending());
        QVERIFY(splitter.flush().isEmpty());
    }
};

// A main with a core application but no GUI; these tests need no window system.
QTEST_GUILESS_MAIN(RecordSplitterTest)
#include "record_splitter_test.moc"
