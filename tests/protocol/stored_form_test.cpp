// SPDX-License-Identifier: MIT
// What the central keeps of each record a desk sends: the stored kind, line,
// initials and figures of every kind on the wire, and the record's bytes as
// text that gives every byte back, also when a peer sends bytes that look
// like an escape.
#include "record_splitter.h"
#include "records.h"
#include "stored_form.h"
#include "wire_record.h"

#include <QTest>

namespace {
/// The first record a desk's @p bytes are read as.
WireRecord readRecord(const QByteArray &bytes)
{
    // A fresh splitter is used on each call, so no bytes carry over from one row to the next.
    RecordSplitter splitter;
    QList<WireRecord> records = splitter.feed(bytes);
    // flush returns what is still pending, so bytes with no closing byte, such as a bare summary,
    // still give a record.
    records += splitter.flush();
    // value(0) returns a default-constructed WireRecord when nothing was read, instead of indexing
    // an empty list.
    return records.value(0);
}

// The 16 hex digits of this run id appear unchanged in the expected raw text of the session and
// run rows.
constexpr quint64 Run = 0x0123456789abcdefULL;
} // namespace

class StoredFormTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepsEachKindOfRecord_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kind"); // -1: nothing kept
        QTest::addColumn<int>("line");
        QTest::addColumn<QVariant>("initials");     // invalid: the record carries none
        QTest::addColumn<QList<qint64>>("figures"); // count, average seconds, milliseconds ago
        QTest::addColumn<QString>("raw");

        using K = StoredForm::Kind;
        const QVariant none;
        // A count and average of -1 mean absent, and an ago of 0 means none was given. Every
        // record without figures expects this triple.
        const QList<qint64> noFigures{-1, -1, 0};
        QTest::newRow("line started") << Records::lineStatus(1, 2) << int(K::LineStarted) << 3 << none
                                      << noFigures << QStringLiteral("li01200:00");
        QTest::newRow("call ended") << Records::lineStatus(0, 0) << int(K::CallEnded) << 1 << none
                                    << noFigures << QStringLiteral("li00000:00");
        // The average is kept in seconds, so 3 minutes 5 seconds gives 185.
        QTest::newRow("summary") << Records::callSummary(QStringLiteral("AB"), 12, 3, 5) << int(K::Summary)
                                 << 0 << QVariant(QStringLiteral("AB")) << QList<qint64>{12, 185, 0}
                                 << QStringLiteral("AB01203:05");
        // For this summary the test expects the kind and the initials "A" to be kept, but no count
        // or average.
        QTest::newRow("summary, doubtful")
            << QByteArray("A100101:40") << int(K::Summary) << 0 << QVariant(QStringLiteral("A")) << noFigures
            << QStringLiteral("A100101:40");
        // Control bytes in the initials appear as \x escapes in both the initials and the raw
        // text.
        QTest::newRow("summary, control bytes in the initials")
            << QByteArray("\x01\x7f"
                          "B01203:05")
            << int(K::Summary) << 0 << QVariant(QStringLiteral("\\x01\\x7fB")) << QList<qint64>{12, 185, 0}
            << QStringLiteral("\\x01\\x7fB01203:05");
        QTest::newRow("summary, a quote and a backslash")
            << QByteArray("\"\\01203:05") << int(K::Summary) << 0 << QVariant(QStringLiteral("\"\\"))
            << QList<qint64>{12, 185, 0} << QStringLiteral("\\\"\\\\01203:05");
        // Bytes that form no record give no stored form, and the other columns of the row go
        // unused.
        QTest::newRow("no record") << QByteArray("xyz:12") << -1 << 0 << none << noFigures << QString();
        QTest::newRow("session") << Records::session(Run, u"AB") << int(K::Session) << 0
                                 << QVariant(QStringLiteral("AB")) << noFigures
                                 << QStringLiteral("\\x1bs 0123456789abcdef 4142\\x0a");
        QTest::newRow("session, no initials")
            << Records::session(Run, u"") << int(K::Session) << 0 << QVariant(QString()) << noFigures
            << QStringLiteral("\\x1bs 0123456789abcdef -\\x0a");
        QTest::newRow("hold") << Records::hold(1) << int(K::Hold) << 2 << none << noFigures
                              << QStringLiteral("\\x1bh 1\\x0a");
        QTest::newRow("line state") << Records::lineState(3, true, 75) << int(K::LineState) << 4 << none
                                    << noFigures << QStringLiteral("\\x1bt 3 h 75\\x0a");
        // A version offer is read, but nothing of it is kept.
        QTest::newRow("offer") << Records::VersionOffer.toByteArray() << -1 << 0 << none << noFigures
                               << QString();
        // A run is stored as a session. Its initials are decoded from the UTF-8 hex, and its last
        // number becomes the ago figure.
        QTest::newRow("run") << Records::run(Run, u"Zo\u00eb", 5, 60000) << int(K::Session) << 0
                             << QVariant(QStringLiteral("Zo\u00eb")) << QList<qint64>{-1, -1, 60000}
                             << QStringLiteral("\\x1bn 0123456789abcdef 5a6fc3ab 5 60000\\x0a");
        QTest::newRow("present") << Records::present(-1, {{2, false, 40, 3000}}) << int(K::LineState) << 0
                                 << none << noFigures << QStringLiteral("\\x1bw - 2 r 40 3000\\x0a");
        // For the numbered records the second field is kept as agoMs, and the line index is stored
        // one-based.
        QTest::newRow("began") << Records::lineBegun(7, 1500, 1, 0) << int(K::LineStarted) << 2 << none
                               << QList<qint64>{-1, -1, 1500} << QStringLiteral("\\x1bb 7 1500 1 0\\x0a");
        QTest::newRow("paused") << Records::lineHeld(8, 900, 1, 42) << int(K::Hold) << 2 << none
                                << QList<qint64>{-1, -1, 900} << QStringLiteral("\\x1bp 8 900 1 42\\x0a");
        // A counted call keeps its count and average, 13 and 245, along with the ago figure 300.
        QTest::newRow("ended") << Records::callCounted(9, 300, 2, 120, 30, 1, 13, 245) << int(K::Summary) << 3
                               << none << QList<qint64>{13, 245, 300}
                               << QStringLiteral("\\x1be 9 300 2 120 30 1 13 245\\x0a");
        QTest::newRow("undone") << Records::callTakenBack(10, 100, 12, 250) << int(K::Summary) << 0 << none
                                << QList<qint64>{12, 250, 100} << QStringLiteral("\\x1bu 10 100 12 250\\x0a");
    }

    void keepsEachKindOfRecord()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, kind);
        QFETCH(int, line);
        QFETCH(QVariant, initials);
        QFETCH(QList<qint64>, figures);
        QFETCH(QString, raw);

        // of() returns nullopt for anything that is not kept, which is what a kind of -1 expects.
        const std::optional<StoredForm> form = StoredForm::of(readRecord(bytes));
        QCOMPARE(form.has_value(), kind >= 0);
        if (!form)
            return;
        QCOMPARE(int(form->kind), kind);
        QCOMPARE(form->line, line);
        // Absent initials map to an invalid QVariant so they can be compared with the none column.
        QCOMPARE(form->initials ? QVariant(*form->initials) : QVariant(), initials);
        QCOMPARE((QList<qint64>{form->count, form->averageSeconds, form->agoMs}), figures);
        QCOMPARE(form->raw, raw);
        // The stored raw text must decode back to exactly the bytes that were received.
        QCOMPARE(WireRecord::unescaped(form->raw), bytes);
    }

    void keepsBytesAsText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // Backslash and quote are escaped with a backslash. C0 controls, 0x7f and C1 controls
        // become lowercase \xHH. Bytes 0xa0 to 0xff stay as their Latin-1 characters.
        QTest::newRow("plain") << QByteArray("AB01203:05") << QStringLiteral("AB01203:05");
        QTest::newRow("backslash") << QByteArray("a\\b") << QStringLiteral("a\\\\b");
        QTest::newRow("quote") << QByteArray("a\"b") << QStringLiteral("a\\\"b");
        QTest::newRow("controls") << QByteArray("\x00\x1b\n\x7f", 4)
                                  << QStringLiteral("\\x00\\x1b\\x0a\\x7f");
        QTest::newRow("C1 controls") << QByteArray("\x80\x9f") << QStringLiteral("\\x80\\x9f");
        QTest::newRow("Latin-1 letters")
            << QByteArray("\xa0\xe9\xff") << QStringLiteral("\u00a0\u00e9\u00ff");
        // The backslash is doubled, so the text reads back as the four bytes and not as a single
        // escaped byte.
        QTest::newRow("an escape's look-alike") << QByteArray("\\x41") << QStringLiteral("\\\\x41");
        QTest::newRow("a backslash at the end") << QByteArray("A\\") << QStringLiteral("A\\\\");
        QTest::newRow("empty") << QByteArray() << QString();
    }

    void keepsBytesAsText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(WireRecord::escaped(bytes), text);
        // Both directions must hold for every row.
        QCOMPARE(WireRecord::unescaped(text), bytes);
    }

    void givesEveryByteBack()
    {
        QByteArray every;
        for (int b = 0; b < 256; ++b)
            every += char(b);
        every += every; // each byte after each other byte's escape too
        QCOMPARE(WireRecord::unescaped(WireRecord::escaped(every)), every);
    }

    /// Text the central did not write (a row changed by hand in the database): read
    /// as far as it goes, never beyond its end.
    void readsTextItDidNotWrite_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        // A trailing backslash has nothing to escape, so it is kept as itself.
        QTest::newRow("a lone backslash at the end") << QStringLiteral("ab\\") << QByteArray("ab\\");
        // When fewer than two characters follow \x, the backslash is dropped and the rest is read
        // as plain text, so "\x4" reads as "x4".
        QTest::newRow("\\x at the end") << QStringLiteral("a\\x") << QByteArray("ax");
        QTest::newRow("\\x with one digit") << QStringLiteral("\\x4") << QByteArray("x4");
        // Two characters after \x that are not hex digits are still consumed, and they give a zero
        // byte: "\xZZ!" reads as 0 followed by "!".
        QTest::newRow("\\x with no hex digits") << QStringLiteral("\\xZZ!") << QByteArray("\0!", 2);
        // Any other escaped character stands for itself, so "\n" reads as "n" and not as a
        // newline.
        QTest::newRow("another escaped letter") << QStringLiteral("\\n\\\\") << QByteArray("n\\");
        // Characters beyond Latin-1 become '?', as on the link.
        QTest::newRow("beyond Latin-1") << QStringLiteral("\u00e9\u20ac") << QByteArray("\xe9?");
    }

    void readsTextItDidNotWrite()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(WireRecord::unescaped(text), bytes);
    }
};

QTEST_GUILESS_MAIN(StoredFormTest)
#include "stored_form_test.moc"
