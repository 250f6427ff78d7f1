// SPDX-License-Identifier: MIT
#include "store/record_spool.h"

#include <QDataStream>
#include <QDir>
#include <QSaveFile>
#include <QUuid>
#include <QtEndian>

#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace {
/// Each entry: payload length (4 bytes), its CRC-16 and a marker (2 + 2), then the payload.
constexpr qint64 HeaderBytes = 8;
// Written after the checksum in every header; a header whose marker differs is taken as the end of
// readable entries, so a length read from stray bytes is not followed.
constexpr quint16 Marker = 0x5a0e;
/// No record comes near this; a larger length is a torn or foreign entry.
constexpr quint32 MaxPayload = 1024 * 1024;
// scan() reads at least this much per file read, so many small entries come from one buffer; a
// longer entry gets one read of its own size.
constexpr qint64 ReadChunk = 256 * 1024;

// Makes one entry: an 8-byte header, then the payload. The payload uses the fixed QDataStream
// version Qt_6_0, so decode() reads the same layout whichever Qt runs. A 100-byte payload gives a
// 108-byte entry.
QByteArray encode(const StoredRecord &r)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << r.seq << r.arrivedMs << r.day << r.site << r.desk << qint32(r.kind) << qint32(r.line) << r.initials
        << r.count << r.averageSeconds << r.raw;
    QByteArray entry(HeaderBytes, Qt::Uninitialized);
    qToLittleEndian<quint32>(quint32(payload.size()), entry.data());
    qToLittleEndian<quint16>(qChecksum(payload), entry.data() + 4);
    qToLittleEndian<quint16>(Marker, entry.data() + 6);
    return entry + payload;
}

// Reads the fields in exactly the order encode() writes them. It is false on a short or broken
// stream, or on a kind outside 0..LineState.
bool decode(const QByteArray &payload, StoredRecord *r)
{
    QDataStream in(payload);
    in.setVersion(QDataStream::Qt_6_0);
    qint32 kind = 0, line = 0;
    in >> r->seq >> r->arrivedMs >> r->day >> r->site >> r->desk >> kind >> line >> r->initials >> r->count >>
        r->averageSeconds >> r->raw;
    r->kind = StoredRecord::Kind(kind);
    r->line = line;
    return in.status() == QDataStream::Ok && kind >= 0 && kind <= int(StoredRecord::Kind::LineState);
}

// fsyncs the folder itself so that a newly created segment's name survives a crash. It is false
// when the folder cannot be opened or synced.
bool syncDirectory(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}
} // namespace

// Flushes what was appended to disk before the file closes.
RecordSpool::~RecordSpool()
{
    if (m_writing.isOpen())
        sync();
}

// The first number is zero-padded to 20 digits, so the name sort in open() is also numeric order.
// 42 becomes 00000000000000000042.spool.
QString RecordSpool::segmentPath(qint64 firstSeq) const
{
    return QStringLiteral("%1/%2.spool").arg(m_directory).arg(firstSeq, 20, 10, QLatin1Char('0'));
}

// Steps run in this order: take the folder lock, load or create the identity, read the stored
// mark, list the segments, then cut the last segment back to its last readable entry and leave it
// open for appending.
bool RecordSpool::open(const QString &directory)
{
    m_directory = QDir(directory).absolutePath();
    if (!QDir().mkpath(m_directory)) {
        m_error = QStringLiteral("cannot make the spool folder %1").arg(m_directory);
        return false;
    }
    // One writer: a second central on this folder would number records twice.
    m_lock = std::make_unique<QLockFile>(m_directory + QStringLiteral("/lock"));
    // Age alone never makes the lock stale, so a central that runs for a long time keeps it.
    m_lock->setStaleLockTime(0);
    // A timeout of 0 fails at once instead of waiting for the other process.
    if (!m_lock->tryLock(0)) {
        qint64 pid = 0;
        QString host, app;
        // Only the pid is used, for the message; it stays 0 when the lock's info cannot be read.
        m_lock->getLockInfo(&pid, &host, &app);
        m_error = QStringLiteral("the spool %1 is in use by another orlavid-central (process %2): give each "
                                 "central a state folder of its own")
                      .arg(m_directory)
                      .arg(pid);
        return false;
    }
    QFile idFile(m_directory + QStringLiteral("/spool-id"));
    // An existing identity is reused, so the number the database keeps for this spool (storedSeq)
    // still matches it. A new one is written through QSaveFile, so a crash leaves either no file
    // or a whole one.
    if (idFile.open(QIODevice::ReadOnly)) {
        m_id = QString::fromLatin1(idFile.readAll().trimmed());
    } else {
        m_id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QSaveFile save(idFile.fileName());
        if (!save.open(QIODevice::WriteOnly) || save.write(m_id.toLatin1() + '\n') < 0 || !save.commit()) {
            m_error = QStringLiteral("cannot write %1: %2").arg(idFile.fileName(), save.errorString());
            return false;
        }
    }
    // Content that does not parse as a UUID stops open().
    if (QUuid::fromString(m_id).isNull()) {
        m_error = QStringLiteral("%1 holds no spool identity").arg(idFile.fileName());
        return false;
    }

    QFile storedFile(m_directory + QStringLiteral("/stored"));
    // A missing file leaves the mark as it was. Unparsable text reads as 0, and a negative value
    // is raised to 0.
    if (storedFile.open(QIODevice::ReadOnly))
        m_storedMark = std::max<qint64>(0, storedFile.readAll().trimmed().toLongLong());

    const QStringList names =
        QDir(m_directory).entryList({QStringLiteral("*.spool")}, QDir::Files, QDir::Name);
    qint64 total = 0;
    for (const QString &name : names) {
        bool ok = false;
        const qint64 first = name.section(QLatin1Char('.'), 0, 0).toLongLong(&ok);
        // A name whose prefix is not a number of at least 1 is skipped.
        if (!ok || first < 1)
            continue;
        const qint64 size = QFileInfo(m_directory + QLatin1Char('/') + name).size();
        m_segments.append({first, m_directory + QLatin1Char('/') + name, size});
        total += size;
    }
    // With no segment, numbering starts at record 1.
    if (m_segments.isEmpty()) {
        m_lastSeq = 0;
        m_syncedSeq = 0;
        m_bytes = 0;
        return startSegment(1);
    }
    // The last segment may end in a record a crash left half written: cut it off.
    Segment &last = m_segments.last();
    m_writing.setFileName(last.path);
    if (!m_writing.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        m_error = QStringLiteral("cannot open %1: %2").arg(last.path, m_writing.errorString());
        return false;
    }
    // Starting one below the segment's first number means an empty last segment yields the number
    // before its name: an empty …0501.spool gives 500.
    qint64 lastSeq = last.firstSeq - 1;
    // With no limits and no output list, this walks every entry to the first unreadable one. It
    // returns the offset just after the last good one and sets lastSeq to that entry's number.
    const qint64 valid =
        scan(m_writing, 0, std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max(),
             std::numeric_limits<int>::max(), nullptr, &lastSeq);
    if (valid < last.bytes) {
        // A crash can only cut off the entry being written, the last one. Any
        // other unreadable entry is damage on disk: the segment is copied aside
        // whole, so the records after the damage are kept for someone to look at.
        bool torn = last.bytes - valid < HeaderBytes;
        if (!torn && m_writing.seek(valid)) {
            const QByteArray header = m_writing.read(HeaderBytes);
            const quint32 length = qFromLittleEndian<quint32>(header.constData());
            torn = header.size() == HeaderBytes &&
                   qFromLittleEndian<quint16>(header.constData() + 6) == Marker && length <= MaxPayload &&
                   valid + HeaderBytes + qint64(length) > last.bytes;
        }
        if (torn) {
            qWarning("the spool's last record was cut off by a crash (%lld bytes of %s dropped: no record "
                     "of them was echoed complete)",
                     static_cast<long long>(last.bytes - valid), qUtf8Printable(last.path));
        } else {
            // Any earlier copy is replaced.
            const QString aside = last.path + QStringLiteral(".damaged");
            QFile::remove(aside);
            if (!QFile::copy(last.path, aside)) {
                m_error = QStringLiteral("%1 is damaged at byte %2 and cannot be copied aside")
                              .arg(last.path)
                              .arg(valid);
                return false;
            }
            qCritical("the spool %s is damaged at byte %lld, before its end: the records from there on "
                      "cannot be read; the whole segment is kept as %s",
                      qUtf8Printable(last.path), static_cast<long long>(valid), qUtf8Printable(aside));
        }
        // Both cases cut the file back to the last good entry, so appends go on from there and the
        // numbers continue.
        if (!m_writing.resize(valid)) {
            m_error = QStringLiteral("cannot repair %1: %2").arg(last.path, m_writing.errorString());
            return false;
        }
        total -= last.bytes - valid;
        last.bytes = valid;
    }
    // What survived on disk counts as synced, so read() may hand it out at once.
    m_writing.seek(valid);
    m_lastSeq = lastSeq;
    m_syncedSeq = lastSeq;
    m_bytes = total;
    return true;
}

// Closes the current file and creates the next one, named after its first number. The list grows
// under m_mutex, the lock that read(), trim() and firstSeq() take while they walk it.
bool RecordSpool::startSegment(qint64 firstSeq)
{
    if (m_writing.isOpen())
        m_writing.close();
    const QString path = segmentPath(firstSeq);
    m_writing.setFileName(path);
    if (!m_writing.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        m_error = QStringLiteral("cannot make %1: %2").arg(path, m_writing.errorString());
        return false;
    }
    syncDirectory(m_directory);
    QMutexLocker lock(&m_mutex);
    m_segments.append({firstSeq, path, 0});
    return true;
}

// Records must continue the numbering without a gap: after 10 the batch must be 11, 12, …, or
// nothing is written. A full segment is synced before the next one is started, and a segment can
// pass SegmentBytes by one batch.
bool RecordSpool::append(const QList<StoredRecord> &records)
{
    if (records.isEmpty())
        return true;
    if (m_writing.size() >= SegmentBytes) {
        if (!sync() || !startSegment(m_lastSeq + 1))
            return false;
    }
    qint64 seq = m_lastSeq;
    QByteArray bytes;
    for (const StoredRecord &r : records) {
        if (r.seq != ++seq) {
            m_error = QStringLiteral("record %1 given where %2 was due").arg(r.seq).arg(seq);
            return false;
        }
        bytes += encode(r);
    }
    // A short write is cut back to the size before it, so no partial entry stays. m_lastSeq is
    // unchanged, so the same batch can be appended again.
    const qint64 before = m_writing.size();
    const qint64 written = m_writing.write(bytes);
    if (written != bytes.size()) {
        m_error = m_writing.errorString();
        m_writing.resize(before);
        m_writing.seek(before);
        m_writing.unsetError();
        return false;
    }
    {
        QMutexLocker lock(&m_mutex);
        m_segments.last().bytes += written;
    }
    m_bytes += written;
    // These records are not yet synced: read() holds them back until sync().
    m_lastSeq.store(seq);
    return true;
}

bool RecordSpool::sync()
{
    // Taken before the fdatasync, so only records appended before this call are marked synced.
    const qint64 last = m_lastSeq.load();
    if (::fdatasync(m_writing.handle()) == 0) {
        m_syncedSeq.store(last);
        return true;
    }
    m_error = QStringLiteral("cannot sync %1: %2").arg(m_writing.fileName(), qt_error_string(errno));
    return false;
}

// Walks entries from offset. It keeps those numbered above afterSeq, up to max of them or maxBytes
// of payload. It stops at a number above upToSeq or at the first bad entry. lastSeq gets the last
// number decoded, skipped entries included. The result is the offset after the last entry
// consumed, where the next scan resumes.
qint64 RecordSpool::scan(QFile &file, qint64 offset, qint64 afterSeq, qint64 upToSeq, int max,
                         QList<StoredRecord> *out, qint64 *lastSeq, qint64 maxBytes)
{
    QByteArray buffer;
    qint64 bufferStart = offset;
    // Makes sure the buffer holds @p n bytes from offset; false at the end of the file.
    const auto have = [&](qint64 n) {
        // The buffer is reused while it covers the bytes needed; otherwise it is refilled from
        // offset.
        if (offset - bufferStart + n <= buffer.size())
            return true;
        if (!file.seek(offset))
            return false;
        buffer = file.read(std::max(ReadChunk, n));
        bufferStart = offset;
        return buffer.size() >= n;
    };
    int taken = 0;
    qint64 takenBytes = 0;
    while (taken < max && takenBytes < maxBytes && have(HeaderBytes)) {
        const char *header = buffer.constData() + (offset - bufferStart);
        const quint32 length = qFromLittleEndian<quint32>(header);
        const quint16 checksum = qFromLittleEndian<quint16>(header + 4);
        if (qFromLittleEndian<quint16>(header + 6) != Marker || length > MaxPayload ||
            !have(HeaderBytes + length))
            break; // a torn end, or one being written now
        const QByteArray payload = buffer.sliced(offset - bufferStart + HeaderBytes, length);
        StoredRecord r;
        // Stopping before a record above upToSeq leaves offset on it, so a later scan picks it up
        // once it is synced.
        if (qChecksum(payload) != checksum || !decode(payload, &r) || r.seq > upToSeq)
            break;
        if (r.seq > afterSeq) {
            if (out)
                out->append(r);
            ++taken;
            takenBytes += length;
        }
        *lastSeq = r.seq;
        offset += HeaderBytes + length;
    }
    return offset;
}

// Hands out synced records after afterSeq. The reader file and m_readOffset stay open between
// calls, so a call that continues where the last one ended resumes without rescanning. Any other
// afterSeq reopens the segment with the greatest first number ≤ afterSeq+1 and skips forward: with
// segments 1 and 501 and afterSeq 600, it opens 501.
QList<StoredRecord> RecordSpool::read(qint64 afterSeq, int max, qint64 maxBytes)
{
    QList<StoredRecord> out;
    const qint64 limit = m_syncedSeq.load();
    if (afterSeq >= limit)
        return out;
    QMutexLocker lock(&m_mutex);
    if (m_readNextSeq != afterSeq + 1 || !m_reading.isOpen()) {
        m_reading.close();
        qsizetype index = -1;
        for (qsizetype i = 0; i < m_segments.size(); ++i) {
            if (m_segments.at(i).firstSeq <= afterSeq + 1)
                index = i;
        }
        // afterSeq+1 lies before every segment left, so reading starts at the first one.
        if (index < 0)
            index = 0;
        m_reading.setFileName(m_segments.at(index).path);
        if (!m_reading.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return out;
        m_readFirstSeq = m_segments.at(index).firstSeq;
        m_readOffset = 0;
    }
    qint64 last = afterSeq;
    qint64 bytes = 0;
    while (out.size() < max) {
        const qsizetype before = out.size();
        const qint64 offset = m_readOffset;
        qint64 seen = last;
        // Only what append() finished: a record being written now waits for the next read.
        m_readOffset = scan(m_reading, m_readOffset, afterSeq, limit, int(max - out.size()), &out, &seen,
                            maxBytes - bytes);
        // This counts headers as well as payloads, skipped entries included.
        bytes += m_readOffset - offset;
        if (out.size() > before)
            last = out.last().seq;
        if (out.size() >= max || last >= limit || bytes >= maxBytes)
            break;
        // The end of this segment: on to the next, when there is one.
        qsizetype index = -1;
        for (qsizetype i = 0; i < m_segments.size(); ++i) {
            if (m_segments.at(i).firstSeq == m_readFirstSeq)
                index = i;
        }
        // It stops when no segment follows, or when the next one would leave a gap after the last
        // number seen.
        if (index < 0 || index + 1 >= m_segments.size() || m_segments.at(index + 1).firstSeq > seen + 1)
            break;
        m_reading.close();
        m_reading.setFileName(m_segments.at(index + 1).path);
        if (!m_reading.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            break;
        m_readFirstSeq = m_segments.at(index + 1).firstSeq;
        m_readOffset = 0;
    }
    if (out.isEmpty() && afterSeq < limit && m_damageLoggedAfter != afterSeq) {
        // Everything up to the limit is synced, so a record that cannot be read
        // there is damaged on disk. The spool keeps it and everything after it:
        // the store stays behind (and says so) until someone looks.
        m_damageLoggedAfter = afterSeq;
        qCritical("the spool cannot read record %lld in %s at byte %lld: the entry is damaged; it and "
                  "the %lld records after it wait in the spool and are not stored",
                  static_cast<long long>(afterSeq + 1), qUtf8Printable(m_reading.fileName()),
                  static_cast<long long>(m_readOffset), static_cast<long long>(limit - afterSeq - 1));
    }
    // Records where the open reader stands. An empty result keeps afterSeq+1, so the next call
    // with the same afterSeq resumes at m_readOffset.
    m_readNextSeq = out.isEmpty() ? afterSeq + 1 : out.last().seq + 1;
    return out;
}

// A segment is wholly stored when the next segment's first number minus one is at most storedSeq.
// With segments 1, 501 and 1001 and storedSeq 700, segment 1 goes (500 ≤ 700) and segment 501
// stays (1000 > 700).
void RecordSpool::trim(qint64 storedSeq)
{
    QMutexLocker lock(&m_mutex);
    // The segment being written stays, even when all of it is stored: its name carries the next number.
    while (m_segments.size() > 1 && m_segments.at(1).firstSeq - 1 <= storedSeq) {
        const Segment gone = m_segments.takeFirst();
        // The reader was on a removed file; -1 makes the next read() reopen.
        if (m_readFirstSeq == gone.firstSeq) {
            m_reading.close();
            m_readNextSeq = -1;
        }
        QFile::remove(gone.path);
        m_bytes -= gone.bytes;
    }
}

// The mark only moves forward, and QSaveFile replaces the file whole.
bool RecordSpool::keepStoredMark(qint64 seq)
{
    if (seq <= m_storedMark)
        return true;
    QSaveFile save(m_directory + QStringLiteral("/stored"));
    if (!save.open(QIODevice::WriteOnly) || save.write(QByteArray::number(seq) + '\n') < 0 ||
        !save.commit()) {
        m_error = QStringLiteral("cannot write %1: %2").arg(save.fileName(), save.errorString());
        return false;
    }
    m_storedMark = seq;
    return true;
}

// The lowest record number still held, or the next number when there are no segments.
qint64 RecordSpool::firstSeq() const
{
    QMutexLocker lock(&m_mutex);
    return m_segments.isEmpty() ? m_lastSeq.load() + 1 : m_segments.first().firstSeq;
}

// Refused while the database lacks records the spool has. It is true only when the current segment
// is empty. Otherwise it rolls to a new segment, trims the old ones and returns false; a later
// call then finds the empty segment and returns true.
bool RecordSpool::startAfresh(qint64 storedSeq)
{
    if (storedSeq < m_lastSeq.load())
        return false;
    if (m_writing.size() == 0)
        return true;
    if (sync() && startSegment(m_lastSeq.load() + 1))
        trim(storedSeq);
    return false;
}
