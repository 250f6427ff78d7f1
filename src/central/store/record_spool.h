// SPDX-License-Identifier: MIT
#pragma once

#include "model/stored_record.h"

#include <QFile>
#include <QList>
#include <QLockFile>
#include <QMutex>
#include <QString>

#include <atomic>
#include <limits>
#include <memory>

/// The records the database has not taken yet, on local disk: an append-only
/// file per segment in one folder, so they survive a stop, a kill and a
/// restart. Every record gets the next sequence number of the spool; the
/// database keeps, in the same transaction as the rows, the last number it
/// stored, so a record is stored once even when the program dies between the
/// commit and the trim. Segments whose every record is stored are deleted.
///
/// One thread appends (append(), sync()), another reads and trims (read(),
/// trim()); the rest may be called from anywhere.
class RecordSpool
{
public:
    /// A segment is closed and a new one begun beyond this size.
    static constexpr qint64 SegmentBytes = 16 * 1024 * 1024;

    RecordSpool() = default;
    ~RecordSpool();
    RecordSpool(const RecordSpool &) = delete;
    RecordSpool &operator=(const RecordSpool &) = delete;

    /// Opens (or makes) the spool in @p directory: reads its identity, finds the
    /// last record and cuts off a record that a crash left half written.
    bool open(const QString &directory);
    QString errorString() const { return m_error; }
    /// The spool's identity, a UUID made with it: the database keeps its last stored number under it.
    QString id() const { return m_id; }

    /// Appends @p records, which carry the numbers from lastSeq() + 1 on. False
    /// (and nothing appended) when the disk refuses; errorString() says why.
    bool append(const QList<StoredRecord> &records);
    /// Makes what was appended durable (fsync).
    bool sync();
    /// The number of the last record appended.
    qint64 lastSeq() const { return m_lastSeq.load(); }
    /// The number of the last record synced to disk: read() gives no later one,
    /// so the database never has a record the spool could lose in a power cut
    /// (and number again after it).
    qint64 syncedSeq() const { return m_syncedSeq.load(); }
    /// The number of the oldest record the spool still holds (or would hold next).
    qint64 firstSeq() const;
    /// The highest number a database said it stored, as last kept with
    /// keepStoredMark(): what a database that knows nothing of this spool need not get.
    qint64 storedMark() const { return m_storedMark; }
    /// Keeps @p seq as the highest number stored, when it is higher (a file in
    /// the spool's folder, replaced whole). The appending thread's.
    bool keepStoredMark(qint64 seq);
    /// Bytes on disk, every segment together.
    qint64 bytes() const { return m_bytes.load(); }

    /// Up to @p max records numbered after @p afterSeq, oldest first; synced ones only.
    /// Up to @p maxBytes of them too (the first one always), so a batch of long records stays small.
    QList<StoredRecord> read(qint64 afterSeq, int max, qint64 maxBytes = std::numeric_limits<qint64>::max());
    /// Deletes the segments whose records are all numbered @p storedSeq or lower.
    void trim(qint64 storedSeq);
    /// When every record is stored, begins a new segment so the full one can be
    /// deleted: the spool shrinks even while nothing is appended. The appending
    /// thread's. True when the spool is empty and all stored: nothing left to do.
    bool startAfresh(qint64 storedSeq);

private:
    struct Segment
    {
        qint64 firstSeq = 0;
        QString path;
        qint64 bytes = 0;
    };
    QString segmentPath(qint64 firstSeq) const;
    bool startSegment(qint64 firstSeq);
    /// Reads the entries of @p file from @p offset, those numbered after @p afterSeq
    /// into @p out, up to @p max of them; stops at the first incomplete one or one
    /// numbered beyond @p upToSeq. Returns the offset after the last entry read.
    static qint64 scan(QFile &file, qint64 offset, qint64 afterSeq, qint64 upToSeq, int max,
                       QList<StoredRecord> *out, qint64 *lastSeq,
                       qint64 maxBytes = std::numeric_limits<qint64>::max());

    QString m_directory;
    std::unique_ptr<QLockFile> m_lock;
    QString m_id;
    QString m_error;
    qint64 m_storedMark = 0;
    mutable QMutex m_mutex; // guards m_segments
    QList<Segment> m_segments;
    QFile m_writing;
    std::atomic<qint64> m_lastSeq{0};
    std::atomic<qint64> m_bytes{0};
    std::atomic<qint64> m_syncedSeq{0};
    // The reader's place, so reading on costs no search.
    QFile m_reading;
    qint64 m_readFirstSeq = -1;
    qint64 m_readOffset = 0;
    qint64 m_readNextSeq = -1;
    /// The position whose damaged entry was logged, so it is logged once.
    qint64 m_damageLoggedAfter = -1;
};
