// SPDX-License-Identifier: MIT
// The numbered link's records as the central reads them: what the desk writes
// comes back field for field, and anything beyond a field's bounds is no
// record, so no figure a peer sends can overflow a day's sums.
#include "records.h"
#include "wire_record.h"

#include <QTest>

namespace {
QByteArray esc(const char *text)
{
    // The helper adds the ESC so the refused rows can be written as readable text.
    return QByteArray("\x1b") + text;
}
} // namespace

class WireRecordTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsWhatTheDeskWrites_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kind");
        // seq, agoMs, line index, talk, hold, holds, count, average (-1: none)
        QTest::addColumn<QList<qint64>>("fields");

        using K = WireRecord::Kind;
        // The offer has no numbered fields, and its empty list skips the checks that need them.
        QTest::newRow("offer") << Records::VersionOffer.toByteArray() << int(K::Offer) << QList<qint64>{};
        // lineBegun's arguments map to seq, agoMs, the line index and the talk seconds. Hold
        // seconds and holds read back as 0, and count and average are absent.
        QTest::newRow("began") << Records::lineBegun(7, 250, 2, 0) << int(K::Began)
                               << QList<qint64>{7, 250, 2, 0, 0, 0, -1, -1};
        QTest::newRow("resumed") << Records::lineBegun(8, 0, 2, 75) << int(K::Began)
                                 << QList<qint64>{8, 0, 2, 75, 0, 0, -1, -1};
        QTest::newRow("paused") << Records::lineHeld(9, 12, 3, 5) << int(K::Paused)
                                << QList<qint64>{9, 12, 3, 5, 0, 0, -1, -1};
        // callCounted fills all eight fields in order.
        QTest::newRow("ended") << Records::callCounted(10, 3600000, 0, 185, 40, 2, 12, 181) << int(K::Ended)
                               << QList<qint64>{10, 3600000, 0, 185, 40, 2, 12, 181};
        // callTakenBack carries only seq, ago, count and average, and every other field reads back
        // as 0.
        QTest::newRow("undone") << Records::callTakenBack(11, 0, 11, 180) << int(K::Undone)
                                << QList<qint64>{11, 0, 0, 0, 0, 0, 11, 180};
        QTest::newRow("undone to nothing")
            << Records::callTakenBack(2, 0, 0, 0) << int(K::Undone) << QList<qint64>{2, 0, 0, 0, 0, 0, 0, 0};
    }

    void readsWhatTheDeskWrites()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, kind);
        QFETCH(QList<qint64>, fields);

        const WireRecord r = WireRecord::extended(bytes);
        QCOMPARE(int(r.kind), kind);
        // wire() must give back exactly the bytes that were read.
        QCOMPARE(r.wire(), bytes);
        if (fields.isEmpty())
            return;
        QVERIFY(r.isNumbered());
        // An absent count or average maps to -1 to match the table.
        const qint64 count = r.count ? *r.count : -1;
        const qint64 average = r.averageInSeconds() ? *r.averageInSeconds() : -1;
        QCOMPARE((QList<qint64>{r.seq, r.agoMs, r.lineIndex, r.elapsedSeconds, r.holdSeconds, r.holds, count,
                                average}),
                 fields);
    }

    void readsTheRunAndThePresent()
    {
        const WireRecord run = WireRecord::extended(Records::run(0x3f9a0c1d2e4b5a67, u"Łukasz", 4, 90000));
        QCOMPARE(run.kind, WireRecord::Kind::Run);
        // The run id is kept as its 16 hex characters and is not turned into a number.
        QCOMPARE(run.run, QByteArray("3f9a0c1d2e4b5a67"));
        // The initials travel as the hex of their UTF-8 bytes and decode back to the full text,
        // letters beyond Latin-1 included.
        QCOMPARE(run.initialsText(), QStringLiteral("Łukasz"));
        QCOMPARE(run.seq, 4);
        QCOMPARE(run.agoMs, 90000);

        const WireRecord free = WireRecord::extended(Records::present(14000, {}));
        QCOMPARE(free.kind, WireRecord::Kind::Present);
        QCOMPARE(free.freeAgoMs, 14000);
        QVERIFY(free.openLines.isEmpty());

        const WireRecord busy =
            WireRecord::extended(Records::present(0, {{0, true, 65, 20000}, {2, false, 3, 1500}}));
        QCOMPARE(busy.kind, WireRecord::Kind::Present);
        // When lines are open the free time is written as "-" and reads back as -1.
        QCOMPARE(busy.freeAgoMs, -1);
        QCOMPARE(busy.openLines, (QList<WireRecord::OpenLine>{{0, true, 65, 20000}, {2, false, 3, 1500}}));
    }

    // Each of these is a piece that is no record, kept whole as its bytes.
    void refusesWhatNoDeskWrites_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("offer of another version") << esc("v 3\n");
        // Sequence numbers start at 1, so 0 is refused.
        QTest::newRow("number 0") << esc("b 0 0 0 0\n");
        // Line indexes run from 0 to 3.
        QTest::newRow("line 4") << esc("b 1 0 4 0\n");
        QTest::newRow("sign") << esc("b 1 +5 0 0\n");
        // An age above 86400000 ms, which is one day, is refused.
        QTest::newRow("older than a day") << esc("b 1 86400001 0 0\n");
        // More than 18 digits is refused outright, so no field can overflow a qint64.
        QTest::newRow("19 digits") << esc("b 1 0 0 1000000000000000000\n");
        QTest::newRow("talk beyond the bound") << esc("p 1 0 0 10000001\n");
        QTest::newRow("count beyond the bound") << esc("e 1 0 0 5 0 0 1000000001 60\n");
        QTest::newRow("average beyond the bound") << esc("u 1 0 5 10000001\n");
        QTest::newRow("field missing") << esc("e 1 0 0 5 0 0 3\n");
        QTest::newRow("field too many") << esc("u 1 0 5 60 7\n");
        // Fields must be separated by exactly one blank.
        QTest::newRow("two blanks") << esc("u 1  0 5 60\n");
        QTest::newRow("run id short") << esc("n 3f9a 4142 1 0\n");
        // The initials hex must have an even number of digits.
        QTest::newRow("run initials odd") << esc("n 3f9a0c1d2e4b5a67 414 1 0\n");
        // A free time and open lines cannot both be given.
        QTest::newRow("free and a line") << esc("w 5 0 r 1 1\n");
        // Lines must be listed in increasing index order, each once, with at most four of them.
        QTest::newRow("lines out of order") << esc("w - 2 r 1 1 1 h 1 1\n");
        QTest::newRow("line twice") << esc("w - 1 r 1 1 1 h 1 1\n");
        QTest::newRow("five lines") << esc("w - 0 r 1 1 1 h 1 1 2 h 1 1 3 h 1 1 3 h 1 1\n");
        QTest::newRow("unknown letter") << esc("z 1 0\n");
    }

    void refusesWhatNoDeskWrites()
    {
        QFETCH(QByteArray, bytes);
        const WireRecord r = WireRecord::extended(bytes);
        QCOMPARE(r.kind, WireRecord::Kind::NoRecord);
        // Refused input is kept whole as its bytes, with nothing dropped.
        QCOMPARE(r.bytes, bytes);
    }
};

QTEST_GUILESS_MAIN(WireRecordTest)
#include "wire_record_test.moc"
