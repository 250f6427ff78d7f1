// SPDX-License-Identifier: MIT
// The real orlavid-central with five honest desks calling beside a hostile
// one: whatever the hostile desk sends, the board's health answers at once
// and every honest record is stored exactly once.
#include "central_fixture.h"
#include "sqlite_rows.h"

#include <memory>
#include <vector>

using namespace central_test;

namespace {
constexpr int HonestDesks = 5;
/// How long /api/health may take while the hostile desk sends, on a shared
/// machine: far above what it takes, far below a central that is stuck.
constexpr qint64 HealthBoundMs = 2000;
/// Initials that fill a record: such a summary costs its bytes, not one record.
constexpr int LongInitials = 32000;

QByteArray esc(const QByteArray &text)
{
    return '\x1b' + text + '\n';
}

/// An honest desk's call @p n: its line starts, the summary, the line ends.
QByteArray honestCall(int desk, int n)
{
    const QString initials = QString(2, QChar(u'H' + desk));
    return Records::lineStatus(1, 0) + Records::callSummary(initials, n, 1, 5) + Records::lineStatus(0, 0);
}

/// The raw bytes of each row of one desk, in storage order.
QStringList storedRaws(const QString &path, const QString &desk)
{
    QStringList raws;
    for (const QVariant &raw :
         sqliteRows(path, QStringLiteral("SELECT raw FROM records WHERE desk = ? ORDER BY id"), desk))
        raws << raw.toString();
    return raws;
}

/// A numbered call that ended: seq, ago, line 0, 60 s talk, the agent's count after it.
QByteArray ended(qint64 seq, qint64 agoMs, qint64 count)
{
    return esc("e " + QByteArray::number(seq) + ' ' + QByteArray::number(agoMs) + " 0 60 0 0 " +
               QByteArray::number(count) + " 60");
}
} // namespace

class HostileDesksTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_row = 0;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
    }

    void honestDesksAreServedWhateverADeskSends_data()
    {
        QTest::addColumn<QByteArrayList>("parts");
        QTest::addColumn<bool>("numbered");
        QTest::addColumn<int>("repeatMs");

        QTest::newRow("count far ahead, then back at 1")
            << QByteArrayList{"AB100000000000001:00", "AB00101:00"} << false << 0;
        QTest::newRow("figures beyond any 64-bit number")
            << QByteArrayList{"GH500000000000000000099:59"} << false << 0;
        QTest::newRow("a summary of 32,000 digits")
            << QByteArrayList{"ZZ" + QByteArray(LongInitials, '9') + ":00"} << false << 0;
        QByteArray sessions;
        for (int run = 1; run <= 300; ++run)
            sessions += Records::session(0x1000 + quint64(run), u"SR");
        QTest::newRow("300 runs in one day") << QByteArrayList{sessions} << false << 0;
        QTest::newRow("summaries of 32,000-byte initials for a second")
            << QByteArrayList{QByteArray(LongInitials, 'W') + "00101:05"} << false << 1000;
        // Each control byte is stored as four ("\\x01"), in the record's bytes and in its initials.
        QTest::newRow("summaries of 32,000 control bytes for a second")
            << QByteArrayList{QByteArray(LongInitials, '\x01') + "00101:05"} << false << 1000;
        QTest::newRow("numbered: older than a day")
            << QByteArrayList{ended(1, 90'000'000, 1), ended(2, 100, 2)} << true << 0;
        QTest::newRow("numbered: seq going back")
            << QByteArrayList{ended(5, 100, 1), ended(3, 100, 2), ended(4, 100, 3)} << true << 0;
        QTest::newRow("numbered: seq jumping by 10^15")
            << QByteArrayList{ended(1, 100, 1), ended(1'000'000'000'000'001, 100, 2)} << true << 0;
        QTest::newRow("numbered: undo of a call never seen")
            << QByteArrayList{esc("u 1 100 0 0"), esc("u 2 100 0 0"), ended(3, 100, 1)} << true << 0;
        QByteArray many;
        for (int seq = 1; seq <= 10000; ++seq)
            many += seq % 2 ? esc("b " + QByteArray::number(seq) + " 50000 0 0") : ended(seq, 50000, seq / 2);
        QTest::newRow("numbered: 10,000 records at once") << QByteArrayList{many} << true << 0;
    }

    void honestDesksAreServedWhateverADeskSends()
    {
        QFETCH(QByteArrayList, parts);
        QFETCH(bool, numbered);
        QFETCH(int, repeatMs);
        const QString database = m_dir.filePath(QStringLiteral("central-%1.sqlite").arg(++m_row));
        CentralProcess central({QStringLiteral("--database"), database});
        QVERIFY2(central.waitUntilListening(), qPrintable(central.errors()));

        std::vector<std::unique_ptr<QTcpSocket>> honest;
        for (int i = 0; i < HonestDesks; ++i) {
            honest.push_back(connectDesk(central.deskPort, QStringLiteral("127.0.7.%1").arg(i + 1)));
            QVERIFY(honest.back());
            QVERIFY(sendAndAwaitEcho(*honest.back(), honestCall(i, 1)));
        }

        auto hostile = connectDesk(central.deskPort, QStringLiteral("127.0.8.1"));
        QVERIFY(hostile);
        QElapsedTimer sending;
        sending.start();
        if (numbered) {
            hostile->write(Records::VersionOffer.toByteArray());
            const QByteArray answer = Records::NumberedAnswer.toByteArray();
            QByteArray inbox;
            QVERIFY(waitOnDesk(*hostile, [&] {
                inbox += hostile->readAll();
                return inbox.contains(answer);
            }));
            hostile->write(esc("n 00000000000000ab 4142 1 0"));
        }
        qint64 written = 0;
        do {
            for (const QByteArray &part : std::as_const(parts)) {
                hostile->write(part);
                written += part.size();
            }
            // The hostile desk reads no echo; what it wrote waits in its buffers.
            while (hostile->bytesToWrite() > 4 * 1024 * 1024 && sending.elapsed() < repeatMs)
                hostile->waitForBytesWritten(10);
            QCoreApplication::processEvents();
        } while (sending.elapsed() < repeatMs);
        // The central is at work on the hostile bytes (or held back by its limits) by now.
        QVERIFY(readEcho(*hostile, std::min<qint64>(written, 20000)).size() > 0);

        for (int i = 0; i < HonestDesks; ++i)
            QVERIFY(sendAndAwaitEcho(*honest[size_t(i)], honestCall(i, 2)));

        QElapsedTimer asking;
        asking.start();
        const HttpAnswer health = httpGet(central.httpPort, QStringLiteral("/api/health"));
        const qint64 healthMs = asking.elapsed();
        qInfo("/api/health answered in %lld ms", healthMs);
        QCOMPARE(health.status, 200);
        QVERIFY2(healthMs < HealthBoundMs, qPrintable(QString::number(healthMs)));

        // Drained: every record read so far is in the database. A flood of numbered
        // records is read at the rate limit, so the last of them may take a minute, and
        // the queue fills again after each moment at 0: that moment is what counts.
        QVERIFY(QTest::qWaitFor([&] { return queuedRecords(central.httpPort) == 0; }, 3 * Patience));
        const qint64 sentForMs = sending.elapsed();
        QCOMPARE(central.stop(), 0);

        for (int i = 0; i < HonestDesks; ++i) {
            QStringList expected;
            for (int n = 1; n <= 2; ++n) {
                const QByteArray call = honestCall(i, n);
                expected << QStringLiteral("li01000:00")
                         << QString::fromLatin1(call.sliced(10, call.size() - 20))
                         << QStringLiteral("li00000:00");
            }
            QCOMPARE(storedRaws(database, QStringLiteral("127.0.7.%1").arg(i + 1)), expected);
        }

        if (repeatMs > 0) {
            // Long initials are read at the address's byte rate, not at its record rate; and what
            // the store takes of them (escaped, and their initials beside them) counts there too.
            const auto stored = [&](const char *what) {
                const QVariantList rows = sqliteRows(
                    database,
                    QStringLiteral("SELECT %1 FROM records WHERE desk = ?").arg(QLatin1String(what)),
                    QStringLiteral("127.0.8.1"));
                return rows.isEmpty() ? -1 : rows.first().toLongLong();
            };
            const qint64 records = stored("COUNT(*)");
            const qint64 bytes = stored("SUM(LENGTH(CAST(raw AS BLOB)) + LENGTH(CAST(initials AS BLOB)))");
            // The burst, the rate for the time sent and drained, and one record over.
            const qint64 allowed =
                256 * 1024 + 64 * 1024 * (sentForMs + 1000) / 1000 + 8 * (LongInitials + 8);
            qInfo("%lld bytes written for %d ms: %lld records of long initials, %lld bytes stored (at most "
                  "%lld "
                  "allowed)",
                  written, repeatMs, records, bytes, allowed);
            QVERIFY(records > 0);
            QVERIFY2(bytes <= allowed, qPrintable(QString::number(bytes)));
            QVERIFY(central.errors().contains(QStringLiteral("desk 127.0.8.1 sends more than 65536 bytes")));
        }
    }
};

QTEST_GUILESS_MAIN(HostileDesksTest)
#include "hostile_desks_test.moc"
