// SPDX-License-Identifier: MIT
#include "records.h"

#include <algorithm>
#include <initializer_list>

namespace {

/// @p value in decimal with '0' in front up to @p width digits; longer
/// values are left as they are.
QByteArray padded(qint64 value, int width)
{
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0')).toLatin1();
}

/// The start of an extended record: ESC, @p letter, a blank.
QByteArray extendedRecord(char letter)
{
    return QByteArray("\x1b") + letter + ' ';
}

/// The largest number a field holds: 18 digits.
constexpr qint64 MaxField = 999'999'999'999'999'999;

/// @p value as a field: decimal, never below 0 nor beyond 18 digits.
QByteArray field(qint64 value)
{
    return QByteArray::number(std::clamp<qint64>(value, 0, MaxField));
}

/// @p letter's record of the numbered @p fields.
QByteArray numbered(char letter, std::initializer_list<qint64> fields)
{
    QByteArray record = extendedRecord(letter);
    for (const qint64 value : fields)
        record += field(value) + ' ';
    record.back() = '\n';
    return record;
}

/// The run id as 16 lower-case hex digits.
QByteArray runField(quint64 runId)
{
    return QByteArray::number(runId, 16).rightJustified(16, '0');
}

/// @p bytes in lower-case hex, or "-" when there are none.
QByteArray hexField(const QByteArray &bytes)
{
    return bytes.isEmpty() ? QByteArray("-") : bytes.toHex();
}

bool isSurrogatePair(QStringView text, qsizetype i)
{
    return text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
}

} // namespace

namespace Records {

QByteArray lineStatus(int state, int line)
{
    return "li0" + QByteArray::number(state) + QByteArray::number(line) + "00:00";
}

QByteArray callSummary(const QString &initials, qint64 count, qint64 averageMinutes, qint64 averageSeconds)
{
    return toLinkBytes(initials) + padded(count, 3) + padded(averageMinutes, 2) + ':' +
           padded(averageSeconds, 2);
}

QByteArray session(quint64 runId, QStringView initials)
{
    return extendedRecord('s') + runField(runId) + ' ' + hexField(toLinkBytes(initials)) + '\n';
}

QByteArray hold(int line)
{
    return extendedRecord('h') + QByteArray::number(line) + '\n';
}

QByteArray lineState(int line, bool held, qint64 elapsedSeconds)
{
    return extendedRecord('t') + QByteArray::number(line) + (held ? " h " : " r ") +
           QByteArray::number(elapsedSeconds) + '\n';
}

QByteArray run(quint64 runId, QStringView initials, qint64 first, qint64 ageMs)
{
    return extendedRecord('n') + runField(runId) + ' ' + hexField(initials.toUtf8()) + ' ' + field(first) +
           ' ' + field(ageMs) + '\n';
}

QByteArray present(qint64 freeMs, const QList<OpenLine> &lines)
{
    QByteArray record = extendedRecord('w') + (lines.isEmpty() ? field(freeMs) : QByteArray("-"));
    for (const OpenLine &open : lines)
        record += ' ' + field(open.line) + (open.held ? " h " : " r ") + field(open.talk) + ' ' +
                  field(open.sinceMs);
    return record + '\n';
}

QByteArray lineBegun(qint64 seq, qint64 agoMs, int line, qint64 talk)
{
    return numbered('b', {seq, agoMs, line, talk});
}

QByteArray lineHeld(qint64 seq, qint64 agoMs, int line, qint64 talk)
{
    return numbered('p', {seq, agoMs, line, talk});
}

QByteArray callCounted(qint64 seq, qint64 agoMs, int line, qint64 talk, qint64 holdSeconds, qint64 holds,
                       qint64 count, qint64 average)
{
    return numbered('e', {seq, agoMs, line, talk, holdSeconds, holds, count, average});
}

QByteArray callTakenBack(qint64 seq, qint64 agoMs, qint64 count, qint64 average)
{
    return numbered('u', {seq, agoMs, count, average});
}

QByteArray toLinkBytes(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isSurrogatePair(text, i)) {
            bytes.append('?');
            ++i;
            continue;
        }
        const char16_t unit = text[i].unicode();
        bytes.append(unit <= 0xFF ? static_cast<char>(unit) : '?');
    }
    return bytes;
}

} // namespace Records

QByteArray Records::acknowledgement(qint64 seq)
{
    return QByteArrayLiteral("\x1b"
                             "A ") +
           QByteArray::number(seq) + '\n';
}
