// SPDX-License-Identifier: MIT
#include "wire_record.h"

#include "records.h"

#include <limits>

namespace {
bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c < 0xa0);
}

QString escapedControl(char16_t c)
{
    return QStringLiteral("\\x%1").arg(int(c), 2, 16, QLatin1Char('0'));
}
} // namespace

WireRecord WireRecord::lineStatus(Kind kind, int lineIndex)
{
    WireRecord record;
    record.kind = kind;
    record.lineIndex = lineIndex;
    return record;
}

WireRecord WireRecord::callSummary(QByteArray initials, qint64 count, qint64 averageMinutes,
                                   int averageSeconds)
{
    WireRecord record;
    record.kind = Kind::CallSummary;
    record.initials = std::move(initials);
    record.count = count;
    record.averageMinutes = averageMinutes;
    record.averageSeconds = averageSeconds;
    return record;
}

WireRecord WireRecord::noRecord(QByteArray bytes)
{
    WireRecord record;
    record.kind = Kind::NoRecord;
    record.bytes = std::move(bytes);
    return record;
}

std::optional<qint64> WireRecord::averageInSeconds() const
{
    if (kind != Kind::CallSummary || !averageMinutes ||
        *averageMinutes > (std::numeric_limits<qint64>::max() - averageSeconds) / 60)
        return std::nullopt;
    return *averageMinutes * 60 + averageSeconds;
}

QByteArray WireRecord::wire() const
{
    switch (kind) {
    case Kind::LineStarted:
        return Records::lineStatus(1, lineIndex);
    case Kind::CallEnded:
        return Records::lineStatus(0, lineIndex);
    case Kind::CallSummary:
        if (!figuresFit())
            return bytes;
        // Each initials byte read as Latin-1 goes back on the link as that same byte.
        return Records::callSummary(QString::fromLatin1(initials), *count, *averageMinutes, averageSeconds);
    case Kind::NoRecord:
        break;
    }
    return bytes;
}

QString WireRecord::escaped(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            text += QLatin1Char('\\');
            text += QLatin1Char(c);
        } else if (isControl(byte)) {
            text += escapedControl(byte);
        } else {
            text += QLatin1Char(c);
        }
    }
    return text;
}

QString WireRecord::initialsText() const
{
    QString text = QString::fromUtf8(initials);
    if (text.toUtf8() != initials) // not valid UTF-8: one Latin-1 byte per character, as the desk writes it
        text = QString::fromLatin1(initials);
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text)
        shown += isControl(c.unicode()) ? escapedControl(c.unicode()) : QString(c);
    return shown;
}

QString WireRecord::text() const
{
    switch (kind) {
    case Kind::LineStarted:
        return QStringLiteral("line %1 started").arg(lineIndex + 1);
    case Kind::CallEnded:
        return QStringLiteral("line %1 call ended").arg(lineIndex + 1);
    case Kind::CallSummary: {
        const QString who = initials.isEmpty() ? QStringLiteral("(no initials)") : escaped(initials);
        if (!figuresFit())
            return QStringLiteral("%1: figures beyond any count \"%2\"").arg(who, escaped(bytes));
        // One arg() for all: initials such as "%2" must stay as they are.
        return QStringLiteral("%1: %2 %3, average %4:%5")
            .arg(who, QString::number(*count), *count == 1 ? QStringLiteral("call") : QStringLiteral("calls"),
                 QString::number(*averageMinutes),
                 QStringLiteral("%1").arg(averageSeconds, 2, 10, QLatin1Char('0')));
    }
    case Kind::NoRecord:
        break;
    }
    return QStringLiteral("raw \"%1\"").arg(escaped(bytes));
}
