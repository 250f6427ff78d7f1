// SPDX-License-Identifier: MIT
#include "store/record_spool.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

class RecordSpoolTest : public QObject
{
    Q_OBJECT

private:
    static QList<StoredRecord> records(qint64 firstSeq, int count)
    {
        QList<StoredRecord> out;
        for (int i = 0; i < count; ++i) {
            StoredRecord r;
            r.seq = firstSeq + i;
            r.arrivedMs = 1000 + i;
            r.day = QStringLiteral("2026-12-13");
            r.desk = QStringLiteral("10.0.0.%1").arg(i);
            r.kind = StoredRecord::Kind::LineStarted;
            r.line = 1;
            r.raw = QStringLiteral("li01000:00");
            out.append(r);
        }
        return out;
    }

private Q_SLOTS:
    /// A batch of long records is read a few at a time: at most the bytes asked
    /// (the first record always), and every record once, in order, batch after batch.
    void readsLongRecordsInSmallBatches()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        RecordSpool spool;
        QVERIFY2(spool.open(dir.path()), qPrintable(spool.errorString()));
        QList<StoredRecord> written = records(1, 40);
        for (StoredRecord &r : written)
            r.raw = QString(20000, QLatin1Char('W')); // a record of 20,000 characters of initials
        QVERIFY2(spool.append(written), qPrintable(spool.errorString()));
        QVERIFY(spool.sync());
        constexpr qint64 Bytes = 100000;
        QList<qint64> seqs;
        for (qint64 after = 0; after < 40;) {
            const QList<StoredRecord> batch = spool.read(after, 5000, Bytes);
            QVERIFY(!batch.isEmpty());
            // Five records reach the bytes: the fifth is the last of its batch.
            QVERIFY2(batch.size() <= 5, qPrintable(QString::number(batch.size())));
            for (const StoredRecord &r : batch)
                seqs.append(r.seq);
            after = batch.last().seq;
        }
        QList<qint64> expected;
        for (qint64 seq = 1; seq <= 40; ++seq)
            expected.append(seq);
        QCOMPARE(seqs, expected);
        QCOMPARE(spool.read(0, 5000).size(), 40);
    }

    /// Damage before the end of the spool is no torn last record: the records
    /// before it still come, and the segment is kept aside whole and the damage
    /// said, never cut off as if a crash had left it.
    void damagedEntryIsReportedOnceAndKept()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString segment;
        {
            RecordSpool spool;
            QVERIFY2(spool.open(dir.path()), qPrintable(spool.errorString()));
            QVERIFY2(spool.append(records(1, 3)), qPrintable(spool.errorString()));
            QVERIFY(spool.sync());
            const QList<StoredRecord> all = spool.read(0, 10);
            QCOMPARE(all.size(), 3);
        }
        // Flip one byte of the second entry's payload.
        const QStringList segments = QDir(dir.path()).entryList({QStringLiteral("*.spool")}, QDir::Files);
        QCOMPARE(segments.size(), 1);
        segment = dir.filePath(segments.first());
        QFile file(segment);
        QVERIFY(file.open(QIODevice::ReadWrite));
        const QByteArray bytes = file.readAll();
        // Each entry: a 4-byte little-endian length, 4 more header bytes, then its payload.
        const auto length = [&bytes](qsizetype at) {
            return qsizetype(qFromLittleEndian<quint32>(bytes.constData() + at));
        };
        const qsizetype secondEntry = 8 + length(0);
        const qsizetype second = secondEntry + 8 + length(secondEntry) / 2;
        QVERIFY(second < bytes.size());
        QVERIFY(file.seek(second));
        QVERIFY(file.write(QByteArray(1, char(~bytes.at(second)))) == 1);
        file.close();

        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral(
                                                "spool .* is damaged at byte \\d+, before its end")));
        RecordSpool spool;
        QVERIFY2(spool.open(dir.path()), qPrintable(spool.errorString()));
        // What follows the damage is not taken for a torn end and lost: it is kept aside whole.
        QFile aside(segment + QStringLiteral(".damaged"));
        QVERIFY(aside.open(QIODevice::ReadOnly));
        const QByteArray kept = aside.readAll();
        QCOMPARE(kept.size(), bytes.size());
        QCOMPARE(kept.left(second), bytes.left(second));
        QCOMPARE(kept.mid(second + 1), bytes.mid(second + 1));
        QCOMPARE(spool.syncedSeq(), qint64(1));
        const QList<StoredRecord> first = spool.read(0, 10);
        QCOMPARE(first.size(), 1);
        QCOMPARE(first.first().seq, qint64(1));
    }
};

QTEST_GUILESS_MAIN(RecordSpoolTest)
#include "record_spool_test.moc"
