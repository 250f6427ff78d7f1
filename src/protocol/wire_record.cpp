// SPDX-License-Identifier: MIT
#include "wire_record.h"

#include "records.h"

#include <QList>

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

WireRecord WireRecord::extended(QByteArray bytes)
{
    WireRecord record = noRecord(bytes);
    if (bytes.size() < 3 || bytes.front() != '\x1b' || bytes.back() != '\n')
        return record;
    const QList<QByteArray> fields = bytes.mid(1, bytes.size() - 2).split(' ');
    const auto isHex = [](const QByteArray &text) {
        for (char c : text) {
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
                return false;
        }
        return !text.isEmpty();
    };
    const auto lineIndex = [](const QByteArray &text) {
        return text.size() == 1 && text[0] >= '0' && text[0] <= '3' ? text[0] - '0' : -1;
    };
    const QByteArray &letter = fields.first();
    if (letter == "s" && fields.size() == 3 && fields[1].size() == 16 && isHex(fields[1]) &&
        (fields[2] == "-" || (isHex(fields[2]) && fields[2].size() % 2 == 0))) {
        record.kind = Kind::Session;
        record.run = fields[1];
        record.initials = fields[2] == "-" ? QByteArray() : QByteArray::fromHex(fields[2]);
    } else if (letter == "h" && fields.size() == 2 && lineIndex(fields[1]) >= 0) {
        record.kind = Kind::Hold;
        record.lineIndex = lineIndex(fields[1]);
    } else if (letter == "t" && fields.size() == 4 && lineIndex(fields[1]) >= 0 &&
               (fields[2] == "r" || fields[2] == "h") && !fields[3].isEmpty() && fields[3].size() <= 9) {
        bool ok = false;
        const qint64 elapsed = fields[3].toLongLong(&ok);
        if (!ok || elapsed < 0 || fields[3].front() == '+' || fields[3].front() == '-')
            return record;
        record.kind = Kind::LineState;
        record.lineIndex = lineIndex(fields[1]);
        record.held = fields[2] == "h";
        record.elapsedSeconds = elapsed;
    }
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
        if (!figuresFit() || doubtful)
            return bytes;
        // Each initials byte read as Latin-1 goes back on the link as that same byte.
        return Records::callSummary(QString::fromLatin1(initials), *count, *averageMinutes, averageSeconds);
    case Kind::NoRecord:
    case Kind::Session:
    case Kind::Hold:
    case Kind::LineState:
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
        return (doubtful ? QStringLiteral("%1: %2 %3, average %4:%5 (doubtful)")
                         : QStringLiteral("%1: %2 %3, average %4:%5"))
            .arg(who, QString::number(*count), *count == 1 ? QStringLiteral("call") : QStringLiteral("calls"),
                 QString::number(*averageMinutes),
                 QStringLiteral("%1").arg(averageSeconds, 2, 10, QLatin1Char('0')));
    }
    case Kind::Session:
        return QStringLiteral("session %1 of %2")
            .arg(QString::fromLatin1(run),
                 initials.isEmpty() ? QStringLiteral("(no initials)") : escaped(initials));
    case Kind::Hold:
        return QStringLiteral("line %1 held").arg(lineIndex + 1);
    case Kind::LineState:
        return QStringLiteral("line %1 %2 for %3 s")
            .arg(QString::number(lineIndex + 1), held ? QStringLiteral("held") : QStringLiteral("running"),
                 QString::number(elapsedSeconds));
    case Kind::NoRecord:
        break;
    }
    return QStringLiteral("raw \"%1\"").arg(escaped(bytes));
}
