// SPDX-License-Identifier: MIT
#include "record_splitter.h"

#include <algorithm>

namespace {
// Length of a whole line-status record: "li0", the started flag, the line digit and "00:00".
constexpr qsizetype LineStatusLength = 10;
constexpr qsizetype MinimumDigitRun = 5; // 3 of the count, 2 of the minutes

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

/// Whether @p bytes begin with a whole line-status record. A head that is only
/// the start of one needs no waiting of its own: without its ":00" no record
/// can end there yet.
bool isLineStatus(QByteArrayView bytes)
{
    // Only bytes 3 and 4 vary, so the two '?' in the pattern are never compared: byte 3 is the
    // started flag, '0' or '1', and byte 4 the line index, '0' to '3'.
    static constexpr char pattern[] = "li0??00:00";
    if (bytes.size() < LineStatusLength)
        return false;
    for (qsizetype i = 0; i < LineStatusLength; ++i) {
        const char c = bytes[i];
        const bool ok = i == 3 ? (c == '0' || c == '1') : i == 4 ? (c >= '0' && c <= '3') : c == pattern[i];
        if (!ok)
            return false;
    }
    return true;
}

DeskRecord rawRecord(QByteArrayView bytes)
{
    DeskRecord record;
    record.kind = DeskRecord::Kind::Raw;
    record.bytes = bytes.toByteArray();
    return record;
}

DeskRecord lineStatusRecord(QByteArrayView bytes)
{
    DeskRecord record;
    record.kind = DeskRecord::Kind::LineStatus;
    record.started = bytes[3] == '1';
    record.lineIndex = bytes[4] - '0';
    return record;
}

/// The number without its leading zeros, kept as text so no length can overflow.
QString withoutLeadingZeros(const QByteArray &digits)
{
    // Stops before the last byte, so a number of all zeros keeps one digit: "000" gives "0", "012"
    // gives "12".
    qsizetype first = 0;
    while (first + 1 < digits.size() && digits[first] == '0')
        ++first;
    return QString::fromLatin1(digits.mid(first));
}
} // namespace

// Each byte becomes one Latin-1 character, except two cases. A backslash or quote gains a
// backslash before it. A C0 or C1 control byte or DEL becomes \xNN in two lowercase hex digits, so
// a newline byte gives \x0a.
QString DeskRecord::escaped(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            text += QLatin1Char('\\');
            text += QLatin1Char(c);
        } else if (byte < 0x20 || (byte >= 0x7f && byte < 0xa0)) {
            text += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
        } else {
            text += QLatin1Char(c);
        }
    }
    return text;
}

QByteArray DeskRecord::wire() const
{
    switch (kind) {
    case Kind::LineStatus:
        return QByteArrayLiteral("li0") + (started ? '1' : '0') + char('0' + lineIndex) +
               QByteArrayLiteral("00:00");
    case Kind::CallSummary:
        return initials + count + minutes + ':' + seconds;
    case Kind::Raw:
        break;
    }
    return bytes;
}

// UTF-8 is kept only when encoding it again gives back the same bytes. Control characters then
// become \xNN, but backslashes and quotes stay as they are, unlike escaped().
QString DeskRecord::initialsText() const
{
    QString text = QString::fromUtf8(initials);
    if (text.toUtf8() != initials) // not valid UTF-8: one Latin-1 byte per character, as the desk writes it
        text = QString::fromLatin1(initials);
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0))
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

// The summary above reads "AB: 12 calls, average 3:45"; a count of "001" reads "1 call", and the
// seconds keep both digits.
QString DeskRecord::text() const
{
    switch (kind) {
    case Kind::LineStatus:
        return QStringLiteral("line %1 %2")
            .arg(lineIndex + 1)
            .arg(started ? QStringLiteral("started") : QStringLiteral("call ended"));
    case Kind::CallSummary: {
        const QString calls = withoutLeadingZeros(count);
        return QStringLiteral("%1: %2 %3, average %4:%5")
            .arg(initials.isEmpty() ? QStringLiteral("(no initials)") : escaped(initials), calls,
                 calls == QLatin1String("1") ? QStringLiteral("call") : QStringLiteral("calls"),
                 withoutLeadingZeros(minutes), QString::fromLatin1(seconds));
    }
    case Kind::Raw:
        break;
    }
    return QStringLiteral("raw \"%1\"").arg(escaped(bytes));
}

// Bytes may arrive split anywhere. Each feed appends to the buffer and takes every record that is
// now whole, leaving a partial one for a later feed.
QList<DeskRecord> RecordSplitter::feed(QByteArrayView bytes)
{
    m_buffer.append(bytes);
    QList<DeskRecord> records;
    while (takeOne(records)) {
    }
    if (m_buffer.isEmpty() && m_buffer.capacity() > 1024)
        m_buffer = QByteArray(); // a flood's buffer is not kept by an idle desk
    return records;
}

// Ends the stream: whatever is left, however short, becomes one raw record, and the scan restarts
// with the empty buffer.
QList<DeskRecord> RecordSplitter::flush()
{
    QList<DeskRecord> records;
    if (!m_buffer.isEmpty())
        records.append(rawRecord(m_buffer));
    m_buffer.clear();
    m_scanFrom = 0;
    return records;
}

// Drops the taken bytes from the head and moves the scan position back with them, never below 0,
// so bytes already searched are not searched again.
void RecordSplitter::consume(qsizetype length)
{
    m_buffer.remove(0, length);
    m_scanFrom = std::max<qsizetype>(0, m_scanFrom - length);
}

bool RecordSplitter::takeOne(QList<DeskRecord> &out)
{
    if (m_buffer.isEmpty())
        return false;

    // Taken before any colon search, since for "li01200:00" the run "01200" before the colon would
    // otherwise read as a summary with initials "li".
    if (isLineStatus(m_buffer)) {
        out.append(lineStatusRecord(m_buffer));
        consume(LineStatusLength);
        return true;
    }

    // The first ':' followed by two digits ends whatever stands at the head.
    std::optional<qsizetype> colon;
    // Bytes before m_scanFrom are known to hold no colon followed by two digits.
    qsizetype i = m_scanFrom;
    for (; i < m_buffer.size(); ++i) {
        if (m_buffer[i] != ':')
            continue;
        if (i + 2 >= m_buffer.size())
            break; // its digits have not all come yet
        if (isDigit(m_buffer[i + 1]) && isDigit(m_buffer[i + 2])) {
            colon = i;
            break;
        }
    }
    // Left at the buffer's end when nothing was found, or on a colon still waiting for its digits,
    // so the next feed looks at that colon again.
    m_scanFrom = i;

    // One past the second seconds digit: a colon at index 7 gives an end of 10.
    const qsizetype end = colon ? *colon + 3 : -1;
    // A record may not pass MaxRecordLength bytes. Either a colon too far off, or a full-length
    // buffer with no colon at all, sends the first MaxRecordLength bytes out as raw, and the
    // search goes on after them.
    if ((colon && end > MaxRecordLength) || (!colon && m_buffer.size() >= MaxRecordLength)) {
        // No record this long can start here.
        out.append(rawRecord(QByteArrayView(m_buffer).first(MaxRecordLength)));
        consume(MaxRecordLength);
        return true;
    }
    if (!colon)
        return false;

    // A line status may end at this colon after bytes that fit no record; those go out raw before
    // it. At 0 the head test above would already have taken it.
    const qsizetype lineStatusAt = end - LineStatusLength;
    if (lineStatusAt > 0 && isLineStatus(QByteArrayView(m_buffer).sliced(lineStatusAt))) {
        out.append(rawRecord(QByteArrayView(m_buffer).first(lineStatusAt)));
        out.append(lineStatusRecord(QByteArrayView(m_buffer).sliced(lineStatusAt)));
        consume(end);
        return true;
    }

    // Walks back over the digits before the colon: in "AB01203:45" the colon is at index 7 and the
    // run starts at 2.
    qsizetype digitsFrom = *colon;
    while (digitsFrom > 0 && isDigit(m_buffer[digitsFrom - 1]))
        --digitsFrom;
    std::optional<DeskRecord> record;
    // Fewer than five digits cannot hold a count and minutes, and a run that allows no split gives
    // nullopt. Either way the bytes up to the seconds go out raw.
    if (*colon - digitsFrom >= MinimumDigitRun)
        record = summary(digitsFrom, *colon);
    out.append(record ? *record : rawRecord(QByteArrayView(m_buffer).first(end)));
    consume(end);
    return true;
}

std::optional<DeskRecord> RecordSplitter::summary(qsizetype digitsFrom, qsizetype colon)
{
    const QByteArrayView run = QByteArrayView(m_buffer).sliced(digitsFrom, colon - digitsFrom);

    // A count longer than 3 digits and minutes longer than 2 have no leading
    // zero, and a summary always counts the call that just ended.
    struct Split
    {
        qsizetype skip;
        qsizetype countLength;
    };
    // skip is how many leading digits go to the initials. Only the smallest skip that gives any
    // split is used, with every count length that leaves at least two minute digits. For "01203",
    // count "012" with minutes "03" is the only split.
    QList<Split> splits;
    for (qsizetype skip = 0; splits.isEmpty() && run.size() - skip >= MinimumDigitRun; ++skip) {
        for (qsizetype countLength = 3; run.size() - skip - countLength >= 2; ++countLength) {
            if (countLength > 3 && run[skip] == '0')
                break; // keeps a long run of zeros from costing its square
            const QByteArrayView count = run.sliced(skip, countLength);
            const bool countFits = (countLength == 3 || count[0] != '0') && count != "000";
            const bool minutesFit = run.size() - skip - countLength == 2 || run[skip + countLength] != '0';
            if (countFits && minutesFit)
                splits.append({skip, countLength});
        }
    }

    if (splits.isEmpty())
        return std::nullopt;

    auto countOf = [&run](const Split &split) { return run.sliced(split.skip, split.countLength); };
    Split chosen = splits.first();
    // Of several splits, the one that continues this desk's last count, equal or one more, wins;
    // otherwise the first. For "1234505" after a count of 1233, the splits 123/4505, 1234/505 and
    // 12345/05 give 1234 calls and 505 minutes.
    if (m_lastCount) {
        for (const Split &split : splits) {
            bool ok = false;
            const qint64 count = countOf(split).toLongLong(&ok);
            if (ok && (count == *m_lastCount + 1 || count == *m_lastCount)) {
                chosen = split;
                break;
            }
        }
    }

    DeskRecord record;
    record.kind = DeskRecord::Kind::CallSummary;
    // Initials are everything from the buffer's head up to the split, including any non-digit
    // bytes.
    record.initials = QByteArrayView(m_buffer).first(digitsFrom + chosen.skip).toByteArray();
    record.count = countOf(chosen).toByteArray();
    record.minutes = run.sliced(chosen.skip + chosen.countLength).toByteArray();
    record.seconds = QByteArrayView(m_buffer).sliced(colon + 1, 2).toByteArray();

    // Remembered for the next summary. A count too long for qint64 fails to convert and clears it,
    // so the next summary takes its first split.
    bool ok = false;
    const qint64 count = record.count.toLongLong(&ok);
    m_lastCount = ok ? std::optional<qint64>(count) : std::nullopt;
    return record;
}
