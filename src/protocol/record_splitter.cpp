// SPDX-License-Identifier: MIT
#include "record_splitter.h"

#include <algorithm>
#include <array>

namespace {
constexpr qsizetype LineStatusLength = 10;
constexpr qsizetype MinimumDigitRun = 5;  // 3 of the count, 2 of the minutes
constexpr qsizetype MaxNumberDigits = 19; // no number of more digits fits 64 bits

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

/// Whether @p bytes begin with a whole line-status record. A head that is only
/// the start of one needs no waiting of its own: without its ":00" no record
/// can end there yet.
bool isLineStatus(QByteArrayView bytes)
{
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

WireRecord lineStatusRecord(QByteArrayView bytes)
{
    return WireRecord::lineStatus(
        bytes[3] == '1' ? WireRecord::Kind::LineStarted : WireRecord::Kind::CallEnded, bytes[4] - '0');
}
} // namespace

QList<WireRecord> RecordSplitter::feed(QByteArrayView bytes)
{
    m_buffer.append(bytes);
    QList<WireRecord> records;
    while (takeOne(records)) {
    }
    if (m_buffer.isEmpty() && m_buffer.capacity() > 1024)
        m_buffer = QByteArray(); // a flood's buffer is not kept by an idle desk
    else if (m_buffer.capacity() > 2 * m_buffer.size() + 4096)
        m_buffer =
            QByteArray(m_buffer.constData(), m_buffer.size()); // nor a long record's room by a short tail
    return records;
}

QList<WireRecord> RecordSplitter::flush()
{
    QList<WireRecord> records;
    if (!m_buffer.isEmpty())
        records.append(WireRecord::noRecord(m_buffer));
    m_buffer.clear();
    m_scanFrom = 0;
    m_lineEndFrom = 0;
    return records;
}

void RecordSplitter::consume(qsizetype length)
{
    m_buffer.remove(0, length);
    m_scanFrom = std::max<qsizetype>(0, m_scanFrom - length);
    m_lineEndFrom = 0;
}

std::optional<qint64> RecordSplitter::number(QByteArrayView digits)
{
    qsizetype zeros = 0;
    while (zeros < digits.size() && digits[zeros] == '0')
        ++zeros;
    m_work += zeros;
    digits = digits.sliced(zeros);
    if (digits.size() > MaxNumberDigits)
        return std::nullopt;
    m_work += digits.size();
    if (digits.isEmpty())
        return 0;
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

bool RecordSplitter::same(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    m_work += a.size();
    return a == b;
}

bool RecordSplitter::takeOne(QList<WireRecord> &out)
{
    if (m_buffer.isEmpty())
        return false;

    if (isLineStatus(m_buffer)) {
        out.append(lineStatusRecord(m_buffer));
        consume(LineStatusLength);
        return true;
    }

    if (m_buffer.front() == '\x1b') {
        const qsizetype lf = m_buffer.indexOf('\n', m_lineEndFrom);
        m_work += (lf < 0 ? m_buffer.size() : lf + 1) - m_lineEndFrom;
        if (lf < 0)
            m_lineEndFrom = m_buffer.size();
        if (lf < 0 && m_buffer.size() < MaxExtendedLength)
            return false;
        const qsizetype length = lf >= 0 && lf < MaxExtendedLength ? lf + 1 : MaxExtendedLength;
        const WireRecord record = length == lf + 1 ? WireRecord::extended(m_buffer.first(length))
                                                   : WireRecord::noRecord(m_buffer.first(length));
        if (record.kind == WireRecord::Kind::Session)
            m_sessionInitials = record.initials;
        out.append(record);
        consume(length);
        return true;
    }

    // The first ':' followed by two digits ends whatever stands at the head.
    std::optional<qsizetype> colon;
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
    m_work += i - m_scanFrom;
    m_scanFrom = i;

    const qsizetype end = colon ? *colon + 3 : -1;
    if ((colon && end > MaxRecordLength) || (!colon && m_buffer.size() >= MaxRecordLength)) {
        // No record this long can start here.
        out.append(WireRecord::noRecord(m_buffer.first(MaxRecordLength)));
        consume(MaxRecordLength);
        return true;
    }
    if (!colon)
        return false;

    const qsizetype lineStatusAt = end - LineStatusLength;
    if (lineStatusAt > 0 && isLineStatus(QByteArrayView(m_buffer).sliced(lineStatusAt))) {
        out.append(WireRecord::noRecord(m_buffer.first(lineStatusAt)));
        out.append(lineStatusRecord(QByteArrayView(m_buffer).sliced(lineStatusAt)));
        consume(end);
        return true;
    }

    qsizetype digitsFrom = *colon;
    while (digitsFrom > 0 && isDigit(m_buffer[digitsFrom - 1]))
        --digitsFrom;
    m_work += *colon - digitsFrom;
    std::optional<WireRecord> record;
    if (*colon - digitsFrom >= MinimumDigitRun)
        record = summary(digitsFrom, *colon);
    out.append(record ? *record : WireRecord::noRecord(m_buffer.first(end)));
    consume(end);
    return true;
}

std::optional<WireRecord> RecordSplitter::summary(qsizetype digitsFrom, qsizetype colon)
{
    const QByteArrayView run = QByteArrayView(m_buffer).sliced(digitsFrom, colon - digitsFrom);

    // A count longer than 3 digits and minutes longer than 2 have no leading
    // zero, and a summary always counts the call that just ended.
    struct Split
    {
        qsizetype skip;
        qsizetype countLength;
        /// Empty when the count does not fit a 64-bit number.
        std::optional<qint64> count;
        /// Whether its initials are those the desk is known by, and whether its count follows the last one.
        bool known = false;
        bool follows = false;
        bool ordinary() const { return count.value_or(100) < 100; }
        int rank() const { return (known ? 4 : 0) + (follows ? 2 : 0) + (ordinary() ? 1 : 0); }
    };
    QList<Split> splits;
    // Readings from the first digits that give one, and from a few more given to the initials.
    constexpr qsizetype InitialsDigits = 2;
    std::optional<qsizetype> firstSkip;
    for (qsizetype skip = 0;
         run.size() - skip >= MinimumDigitRun && (!firstSkip || skip <= *firstSkip + InitialsDigits);
         ++skip) {
        for (qsizetype countLength = 3; run.size() - skip - countLength >= 2; ++countLength) {
            ++m_work;
            if (countLength > 3 && run[skip] == '0')
                break; // keeps a long run of zeros from costing its square
            const QByteArrayView count = run.sliced(skip, countLength);
            const bool countFits = (countLength == 3 || count[0] != '0') && count != "000";
            const bool minutesFit = run.size() - skip - countLength == 2 || run[skip + countLength] != '0';
            if (countFits && minutesFit) {
                if (!firstSkip)
                    firstSkip = skip;
                if (countLength <= MaxNumberDigits) {
                    splits.append({skip, countLength, number(count)});
                } else {
                    // Without a leading zero, a count of more digits than any 64-bit number has
                    // is no number; the longer ones of this skip would weigh the same as this one.
                    splits.append({skip, countLength, std::nullopt});
                    break;
                }
            }
        }
    }

    if (splits.isEmpty())
        return std::nullopt;

    std::optional<QByteArray> known = m_sessionInitials;
    if (!known && m_last.size() == 1)
        known = m_last.first().initials;
    // The initials of each skip, compared once with what is known of the desk:
    // at most InitialsDigits + 1 of them, however many splits each has.
    std::array<QByteArray, InitialsDigits + 1> initialsOfSkip;
    const auto initialsOf = [&](const Split &split) {
        return initialsOfSkip[size_t(split.skip - *firstSkip)];
    };
    qsizetype skip = -1;
    bool knownInitials = false;
    QList<qint64> lastCounts; // the last counts read with these initials
    for (Split &split : splits) {
        if (split.skip != skip) {
            skip = split.skip;
            const QByteArrayView initials = QByteArrayView(m_buffer).first(digitsFrom + skip);
            initialsOfSkip[size_t(skip - *firstSkip)] = initials.toByteArray();
            m_work += initials.size();
            knownInitials = known && same(initials, *known);
            lastCounts.clear();
            for (const Reading &last : m_last) {
                if (same(initials, last.initials))
                    lastCounts.append(last.count);
            }
        }
        split.known = knownInitials;
        split.follows = split.count && std::any_of(lastCounts.cbegin(), lastCounts.cend(), [&](qint64 last) {
                            return *split.count - 1 == last || *split.count == last;
                        });
    }

    // The best reading: known initials, then a count that follows, then an ordinary count.
    Split chosen = splits.first();
    bool doubtful = false;
    const bool decided = std::any_of(splits.cbegin(), splits.cend(),
                                     [](const Split &split) { return split.known || split.follows; });
    if (decided) {
        for (const Split &split : splits) {
            if (split.rank() > chosen.rank())
                chosen = split;
        }
    } else {
        // Nothing known decides: the first reading, unless it counts 100 calls or more
        // where one digit more in the initials would give an ordinary count.
        doubtful = !chosen.ordinary() && std::any_of(splits.cbegin(), splits.cend(), [&](const Split &split) {
            return split.skip == chosen.skip + 1 && split.ordinary();
        });
    }

    WireRecord record;
    record.kind = WireRecord::Kind::CallSummary;
    record.initials = initialsOf(chosen);
    record.averageSeconds = (m_buffer[colon + 1] - '0') * 10 + (m_buffer[colon + 2] - '0');
    // A figure no desk can reach is none, so none overflows a sum of a day.
    if (chosen.count && *chosen.count <= WireRecord::MaxCount)
        record.count = chosen.count;
    const std::optional<qint64> minutes = number(run.sliced(chosen.skip + chosen.countLength));
    if (minutes && *minutes <= (WireRecord::MaxSeconds - record.averageSeconds) / 60)
        record.averageMinutes = minutes;
    record.doubtful = doubtful;
    if (!record.figuresFit() || doubtful)
        record.bytes = QByteArrayView(m_buffer).first(colon + 3).toByteArray();
    m_last.clear();
    if (doubtful) {
        for (const Split &split : splits) {
            if (split.count)
                m_last.append({initialsOf(split), *split.count});
        }
    } else if (chosen.count) {
        m_last.append({record.initials, *chosen.count});
    }
    return record;
}
