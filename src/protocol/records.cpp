// SPDX-License-Identifier: MIT
#include "records.h"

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
    const QByteArray bytes = toLinkBytes(initials);
    return extendedRecord('s') + QByteArray::number(runId, 16).rightJustified(16, '0') + ' ' +
           (bytes.isEmpty() ? QByteArray("-") : bytes.toHex()) + '\n';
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
