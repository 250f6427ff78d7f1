// SPDX-License-Identifier: MIT
#include "record_splitter.h"

#include <QRandomGenerator>
#include <QTest>

namespace {
/// Feeds @p chunks one after another, then gives up on the tail. Returns the
/// lines printed on feeding and, separately, those only the flush gave.
std::pair<QStringList, QStringList> split(const QList<QByteArray> &chunks)
{
    // A fresh splitter for each call, so every chunking of a stream starts from the same empty
    // state and no tail carries over between checks.
    RecordSplitter splitter;
    QStringList fed;
    for (const QByteArray &chunk : chunks) {
        for (const DeskRecord &record : splitter.feed(chunk))
            fed.append(record.text());
    }
    // Lines that come only from flush() are kept apart from those fed, so a row can say which of
    // its last records the stream alone never completes.
    QStringList flushed;
    for (const DeskRecord &record : splitter.flush())
        flushed.append(record.text());
    return {fed, flushed};
}

// The text a row expects for bytes that form no record: the bytes quoted, as in raw("xyz") giving
// raw "xyz".
QString raw(const QString &text)
{
    return QStringLiteral("raw \"%1\"").arg(text);
}
} // namespace

// Each row's stream is fed whole, byte by byte, cut in two and in random chunks; every way must
// give the same records in the same order.
class RecordSplitterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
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
        // A summary is initials, a count, minutes, a colon and two digits of seconds: "AB10000:59"
        // is count 100 and minutes 00, and "AB100002:30" is a four-digit count of 1000 with
        // minutes 02.
        QTest::newRow("100 calls under a minute")
            << QByteArray("AB10000:59") << QStringList{QStringLiteral("AB: 100 calls, average 0:59")} << 0;
        QTest::newRow("1000 calls") << QByteArray("AB100002:30li00000:00")
                                    << QStringList{QStringLiteral("AB: 1000 calls, average 2:30"),
                                                   QStringLiteral("line 1 call ended")}
                                    << 0;
        QTest::newRow("100-minute average")
            << QByteArray("AB005100:00li00200:00")
            << QStringList{QStringLiteral("AB: 5 calls, average 100:00"), QStringLiteral("line 3 call ended")}
            << 0;
        QTest::newRow("1000 calls and 100 minutes")
            << QByteArray("AB1000100:00") << QStringList{QStringLiteral("AB: 1000 calls, average 100:00")}
            << 0;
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
        // With no bytes before the count, the summary is shown as "(no initials)".
        QTest::newRow("empty initials") << QByteArray("00101:05li00100:00")
                                        << QStringList{QStringLiteral("(no initials): 1 call, average 1:05"),
                                                       QStringLiteral("line 2 call ended")}
                                        << 0;
        QTest::newRow("three-letter initials")
            << QByteArray("ABC01203:05") << QStringList{QStringLiteral("ABC: 12 calls, average 3:05")} << 0;
        QTest::newRow("initials li") << QByteArray("li00101:05li00100:00")
                                     << QStringList{QStringLiteral("li: 1 call, average 1:05"),
                                                    QStringLiteral("line 2 call ended")}
                                     << 0;
        QTest::newRow("initials with a space, Latin-1 and a colon")
            << QByteArray("J\xe9 :x00205:00")
            << QStringList{QStringLiteral("J\u00e9 :x: 2 calls, average 5:00")} << 0;
        // A count is never 0, so the first zero belongs to the initials.
        QTest::newRow("initials ending in a digit")
            << QByteArray("X000101:05") << QStringList{QStringLiteral("X0: 1 call, average 1:05")} << 0;
        // Bytes that start no record come out as their own raw line, in place between the records
        // around them.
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
        // "AB0101:05" has too few digits for a count and minutes, so all of it is raw.
        QTest::newRow("too few digits")
            << QByteArray("AB0101:05") << QStringList{raw(QStringLiteral("AB0101:05"))} << 0;
        QTest::newRow("count of zero")
            << QByteArray("00000:00") << QStringList{raw(QStringLiteral("00000:00"))} << 0;
        QTest::newRow("wrong line index is no line status")
            << QByteArray("li01400:00") << QStringList{QStringLiteral("li: 14 calls, average 0:00")} << 0;
        // Only two digits of seconds belong to the summary; the "9" after them is raw, and the
        // line status after it still decodes.
        QTest::newRow("seconds take two digits only")
            << QByteArray("AB00101:059li01000:00")
            << QStringList{QStringLiteral("AB: 1 call, average 1:05"), raw(QStringLiteral("9")),
                           QStringLiteral("line 1 started")}
            << 0;
        // A tail of 1: the unfinished "li011" is given only by flush(), as raw.
        QTest::newRow("unfinished line status at the end")
            << QByteArray("li01000:00li011")
            << QStringList{QStringLiteral("line 1 started"), raw(QStringLiteral("li011"))} << 1;
        QTest::newRow("unfinished summary at the end")
            << QByteArray("AB00101:05AB00202:0")
            << QStringList{QStringLiteral("AB: 1 call, average 1:05"), raw(QStringLiteral("AB00202:0"))} << 1;
        // The explicit length keeps all 15 bytes; a raw line shows control bytes as \xNN and
        // escapes the quote and the backslash.
        QTest::newRow("control bytes, quote and backslash escaped")
            << QByteArray("li01000:00\x01\"\\\n\x7f", 15)
            << QStringList{QStringLiteral("line 1 started"), raw(QStringLiteral("\\x01\\\"\\\\\\x0a\\x7f"))}
            << 1;
        // The length 12 is needed because the const char* constructor would stop at the first NUL;
        // these NULs are shown as \x00 inside the initials, not as raw.
        QTest::newRow("NUL bytes") << QByteArray("\0\0AB00101:05", 12)
                                   << QStringList{QStringLiteral("\\x00\\x00AB: 1 call, average 1:05")} << 0;

        // MaxRecordLength - 8 initials plus the 8 bytes "00101:05" make a record of exactly
        // MaxRecordLength bytes.
        const QByteArray longest =
            QByteArray(RecordSplitter::MaxRecordLength - 8, 'A') + QByteArray("00101:05");
        QTest::newRow("longest record")
            << longest
            << QStringList{QString(RecordSplitter::MaxRecordLength - 8, QLatin1Char('A')) +
                           QStringLiteral(": 1 call, average 1:05")}
            << 0;
        // One byte more and no record can start at the head.
        const QByteArray tooLong = 'A' + longest;
        // The first MaxRecordLength bytes are raw, and the final "5" is left over until flush()
        // gives it as raw.
        QTest::newRow("one byte longer than the longest record")
            << tooLong
            << QStringList{raw(QString::fromLatin1(tooLong.first(RecordSplitter::MaxRecordLength))),
                           raw(QStringLiteral("5"))}
            << 1;
        // 30,000 zeros then ":00" are expected as a single raw line, with nothing left for
        // flush().
        const QByteArray zeros = QByteArray(30000, '0') + ":00";
        QTest::newRow("long run of zeros") << zeros << QStringList{raw(QString::fromLatin1(zeros))} << 0;
        // 40,000 bytes of garbage come out as one raw line of MaxRecordLength bytes, then the
        // remaining 40,000 - MaxRecordLength bytes, then the line status after them.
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
        // The rows list every line; all but the last tail lines are expected from feeding, and the
        // last tail lines from flush().
        const QStringList fedLines = lines.first(lines.size() - tail);
        const QStringList flushedLines = lines.last(tail);
        // On a mismatch the chunking and both lists are printed before failing, so the cut that
        // changed the records can be seen.
        auto check = [&](const QList<QByteArray> &chunks, const char *how) {
            const auto [fed, flushed] = split(chunks);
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

        // Cutting at every position runs the whole split once per byte, so it is kept to streams
        // of at most 512 bytes and skips the 30,000- and 40,000-byte rows.
        if (stream.size() <= 512) {
            for (qsizetype at = 1; at < stream.size(); ++at)
                check({stream.first(at), stream.sliced(at)}, "cut in two");
        }

        // Seeded from the row's data tag, so each row gets the same random chunkings on every run
        // and a failure repeats.
        QRandomGenerator random(quint32(qHash(QByteArray(QTest::currentDataTag()))));
        // At least 2, so bounded(1, largest + 1) can pick more than one size even for streams
        // under 6 bytes; largest + 1 because the upper bound is exclusive.
        const int largest = int(std::max<qsizetype>(2, stream.size() / 3));
        for (int round = 0; round < 20; ++round) {
            QList<QByteArray> chunks;
            for (qsizetype at = 0; at < stream.size();) {
                // Clamped to the bytes left, so the last chunk ends exactly at the end of the
                // stream.
                const qsizetype size =
                    std::min<qsizetype>(random.bounded(1, largest + 1), stream.size() - at);
                chunks.append(stream.sliced(at, size));
                at += size;
            }
            check(chunks, "random chunks");
        }
    }

    void decodesTheFields()
    {
        RecordSplitter splitter;
        // "Ab" keeps its mixed case, and the stream ends on a record boundary, so nothing should
        // be pending afterwards.
        const QList<DeskRecord> records = splitter.feed("li01300:00Ab012100:07li00300:00");
        QCOMPARE(records.size(), 3);
        QCOMPARE(records[0].kind, DeskRecord::Kind::LineStatus);
        QVERIFY(records[0].started);
        QCOMPARE(records[0].lineIndex, 3);
        QCOMPARE(records[1].kind, DeskRecord::Kind::CallSummary);
        QCOMPARE(records[1].initials, QByteArray("Ab"));
        // Count, minutes and seconds stay as the digit bytes of the stream: the leading zero of
        // "012" is kept and "100" is a three-digit minutes field.
        QCOMPARE(records[1].count, QByteArray("012"));
        QCOMPARE(records[1].minutes, QByteArray("100"));
        QCOMPARE(records[1].seconds, QByteArray("07"));
        QVERIFY(!records[2].started);
        QVERIFY(!splitter.hasPending());
    }

    void keepsATailUntilItIsWhole()
    {
        RecordSplitter splitter;
        QVERIFY(splitter.feed("li011").isEmpty());
        QVERIFY(splitter.hasPending());
        QVERIFY(splitter.feed("00:0").isEmpty());
        const QList<DeskRecord> records = splitter.feed("0AB");
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].text(), QStringLiteral("line 2 started"));
        QVERIFY(splitter.hasPending());
        // flush() gives up the pending "AB" as a record holding those bytes and empties the
        // splitter, so a second flush() gives nothing.
        QCOMPARE(splitter.flush().first().bytes, QByteArray("AB"));
        QVERIFY(!splitter.hasPending());
        QVERIFY(splitter.flush().isEmpty());
    }
};

QTEST_GUILESS_MAIN(RecordSplitterTest)
#include "record_splitter_test.moc"
