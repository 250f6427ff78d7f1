// SPDX-License-Identifier: MIT
#include "wire_record.h"

#include "records.h"

#include <QList>

#include <algorithm>
#include <limits>

namespace {
// C0 controls below 0x20, DEL and the C1 range 0x80 to 0x9f; escaped() and initialsText() write
// these as \xNN.
bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c < 0xa0);
}

// Always two lower-case hex digits, because only values below 0xa0 reach it; for example 0x1b
// gives the text \x1b. unescaped() reads back exactly two digits.
QString escapedControl(char16_t c)
{
    return QStringLiteral("\\x%1").arg(int(c), 2, 16, QLatin1Char('0'));
}
} // namespace

// Sets only the kind and the line; wire() rebuilds the line-status bytes from these two, so no
// bytes are kept.
WireRecord WireRecord::lineStatus(Kind kind, int lineIndex)
{
    WireRecord record;
    record.kind = kind;
    record.lineIndex = lineIndex;
    return record;
}

// The figures are stored as given; wire() and text() then use figuresFit() and doubtful to choose
// between the figures and the kept bytes.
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

// Keeps the piece's bytes so that wire() and text() give them back unchanged.
WireRecord WireRecord::noRecord(QByteArray bytes)
{
    WireRecord record;
    record.kind = Kind::NoRecord;
    record.bytes = std::move(bytes);
    return record;
}

namespace {
// Accepts only lower-case digits, which is how session() and run() write hex; an upper-case digit
// or an empty field fails.
bool isHex(const QByteArray &text)
{
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return !text.isEmpty();
}

/// A line index field: one digit 0 to 3; -1 otherwise.
int lineIndexOf(const QByteArray &text)
{
    // For example "2" gives 2, while "4", "02" or "" gives -1.
    return text.size() == 1 && text[0] >= '0' && text[0] <= '3' ? text[0] - '0' : -1;
}

/// A field of decimal digits only, at most @p max; empty otherwise. Never more than
/// 18 digits are read, so nothing overflows on the way.
std::optional<qint64> numberOf(const QByteArray &text, qint64 max)
{
    // At most 18 digits is below 2^63, so value * 10 + digit cannot overflow; a 19-digit field
    // fails even when its value would fit. Leading zeros count toward the 18.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // The bound is checked after reading; for example "1000000000" with a maximum of 999999999
    // gives empty.
    return value <= max ? std::optional<qint64>(value) : std::nullopt;
}

/// Initials as hex of their bytes, or "-" for none.
std::optional<QByteArray> initialsOf(const QByteArray &text)
{
    // "-" means the record carries no initials, which gives an empty array; a malformed field
    // instead gives empty, and the caller rejects the record.
    if (text == "-")
        return QByteArray();
    // An odd number of hex digits cannot make whole bytes; for example "41" gives one byte and
    // "414" fails.
    if (!isHex(text) || text.size() % 2 != 0)
        return std::nullopt;
    return QByteArray::fromHex(text);
}

/// Sets the figures of an Ended or Undone record from its count and average fields.
bool setFigures(WireRecord &record, const QByteArray &count, const QByteArray &average)
{
    // Both fields are checked before anything is written, so a failure leaves the figures
    // untouched.
    const auto c = numberOf(count, WireRecord::MaxCount);
    const auto a = numberOf(average, WireRecord::MaxSeconds);
    if (!c || !a)
        return false;
    record.count = *c;
    // The total seconds are split into minutes and seconds; for example 125 gives 2 minutes and 5
    // seconds.
    record.averageMinutes = *a / 60;
    record.averageSeconds = int(*a % 60);
    return true;
}

/// The numbered link's records: "<letter> <seq> <ago> ...".
bool numbered(WireRecord &record, char letter, const QList<QByteArray> &fields)
{
    // Each field count includes the letter itself; for example 'e' has 9: the letter, seq, ago,
    // line, talk, hold, holds, count and average.
    static constexpr struct
    {
        char letter;
        WireRecord::Kind kind;
        qsizetype fields;
    } forms[] = {{'b', WireRecord::Kind::Began, 5},
                 {'p', WireRecord::Kind::Paused, 5},
                 {'e', WireRecord::Kind::Ended, 9},
                 {'u', WireRecord::Kind::Undone, 5}};
    // Both the letter and the field count must match, so an 'e' with 8 fields, or an unknown
    // letter, is no record.
    const auto form = std::find_if(std::begin(forms), std::end(forms), [&](const auto &f) {
        return f.letter == letter && f.fields == fields.size();
    });
    if (form == std::end(forms))
        return false;
    const auto seq = numberOf(fields[1], WireRecord::MaxSeq);
    const auto ago = numberOf(fields[2], WireRecord::MaxRecordAgoMs);
    // A sequence number of 0 is refused, so numbering starts at 1.
    if (!seq || *seq == 0 || !ago)
        return false;
    // These fields are written even when a later field fails; extended() then replaces the whole
    // record with a fresh noRecord().
    record.seq = *seq;
    record.agoMs = *ago;
    // An Undone record has no line or talk: its fields 3 and 4 are the count and the average.
    if (form->kind == WireRecord::Kind::Undone) {
        if (!setFigures(record, fields[3], fields[4]))
            return false;
        record.kind = form->kind;
        return true;
    }
    const int line = lineIndexOf(fields[3]);
    const auto talk = numberOf(fields[4], WireRecord::MaxSeconds);
    if (line < 0 || !talk)
        return false;
    record.lineIndex = line;
    record.elapsedSeconds = *talk;
    if (form->kind == WireRecord::Kind::Ended) {
        const auto hold = numberOf(fields[5], WireRecord::MaxSeconds);
        const auto holds = numberOf(fields[6], WireRecord::MaxSeconds);
        if (!hold || !holds || !setFigures(record, fields[7], fields[8]))
            return false;
        record.holdSeconds = *hold;
        record.holds = *holds;
    }
    record.kind = form->kind;
    return true;
}

/// "w <free|-> [<line> <r|h> <talk> <ago>]...": lines ascending, each once.
bool present(WireRecord &record, const QList<QByteArray> &fields)
{
    // The letter and the free field come first, then 4 fields for each of up to 4 lines, so the
    // valid sizes are 2, 6, 10, 14 and 18.
    if (fields.size() < 2 || (fields.size() - 2) % 4 != 0 || fields.size() > 2 + 4 * 4)
        return false;
    // "-" becomes -1 so that the check below can tell it from a free time of 0 or more.
    const auto free =
        fields[1] == "-" ? std::optional<qint64>(-1) : numberOf(fields[1], WireRecord::MaxAgoMs);
    if (!free)
        return false;
    QList<WireRecord::OpenLine> lines;
    for (qsizetype i = 2; i < fields.size(); i += 4) {
        WireRecord::OpenLine line;
        line.lineIndex = lineIndexOf(fields[i]);
        const auto talk = numberOf(fields[i + 2], WireRecord::MaxSeconds);
        const auto ago = numberOf(fields[i + 3], WireRecord::MaxAgoMs);
        if (line.lineIndex < 0 || (fields[i + 1] != "r" && fields[i + 1] != "h") || !talk || !ago ||
            (!lines.isEmpty() && lines.last().lineIndex >= line.lineIndex))
            return false;
        line.held = fields[i + 1] == "h";
        line.talkSeconds = *talk;
        line.sinceAgoMs = *ago;
        lines.append(line);
    }
    // Free and an open line exclude each other.
    if ((*free >= 0) != lines.isEmpty())
        return false;
    record.kind = WireRecord::Kind::Present;
    record.freeAgoMs = *free;
    record.openLines = lines;
    return true;
}
} // namespace

// Strips the leading ESC and the closing LF, splits on single blanks and dispatches on a
// one-letter first field. Two blanks in a row make an empty field, and an empty field fails every
// check. The record starts as noRecord(), so its bytes are kept whatever the outcome.
WireRecord WireRecord::extended(QByteArray bytes)
{
    WireRecord record = noRecord(bytes);
    // The shortest possible form is ESC, a letter and LF, which is 3 bytes.
    if (bytes.size() < 3 || bytes.front() != '\x1b' || bytes.back() != '\n')
        return record;
    const QList<QByteArray> fields = bytes.mid(1, bytes.size() - 2).split(' ');
    const QByteArray &letter = fields.first();
    // A first field of more than one byte, such as "ab", is no record.
    if (letter.size() != 1)
        return record;
    switch (letter[0]) {
    case 's':
        // The run id is kept as its 16 hex characters, not read as a number.
        if (fields.size() == 3 && fields[1].size() == 16 && isHex(fields[1])) {
            if (const auto initials = initialsOf(fields[2])) {
                record.kind = Kind::Session;
                record.run = fields[1];
                record.initials = *initials;
            }
        }
        break;
    case 'h':
        if (fields.size() == 2 && lineIndexOf(fields[1]) >= 0) {
            record.kind = Kind::Hold;
            record.lineIndex = lineIndexOf(fields[1]);
        }
        break;
    case 't':
        if (fields.size() == 4 && lineIndexOf(fields[1]) >= 0 && (fields[2] == "r" || fields[2] == "h")) {
            // Up to nine digits, as the desk has always sent.
            if (const auto elapsed = numberOf(fields[3], 999'999'999)) {
                record.kind = Kind::LineState;
                record.lineIndex = lineIndexOf(fields[1]);
                record.held = fields[2] == "h";
                record.elapsedSeconds = *elapsed;
            }
        }
        break;
    case 'v':
        // Only the offer of version 2 is recognised; "v 3" is no record.
        if (fields.size() == 2 && fields[1] == "2")
            record.kind = Kind::Offer;
        break;
    case 'n':
        if (fields.size() == 5 && fields[1].size() == 16 && isHex(fields[1])) {
            const auto initials = initialsOf(fields[2]);
            const auto first = numberOf(fields[3], MaxSeq);
            const auto age = numberOf(fields[4], MaxAgoMs);
            // The first record still held must be numbered 1 or more, just as numbered() requires
            // of a sequence number.
            if (initials && first && *first > 0 && age) {
                record.kind = Kind::Run;
                record.run = fields[1];
                record.initials = *initials;
                record.seq = *first;
                record.agoMs = *age;
            }
        }
        break;
    case 'w':
        // present() sets the kind only on success, so a failure leaves this a noRecord.
        present(record, fields);
        break;
    default:
        // The letters b, p, e and u are handled by numbered(); any other letter, an upper-case one
        // included, fails there.
        numbered(record, letter[0], fields);
        break;
    }
    if (record.kind == Kind::NoRecord)
        return noRecord(bytes); // nothing half-read stays in it
    return record;
}

// Only a summary, an Ended record and an Undone record carry an average. The bound on the minutes
// keeps minutes * 60 + seconds within a qint64; for example 2 minutes and 5 seconds give 125.
std::optional<qint64> WireRecord::averageInSeconds() const
{
    if ((kind != Kind::CallSummary && kind != Kind::Ended && kind != Kind::Undone) || !averageMinutes ||
        *averageMinutes > (std::numeric_limits<qint64>::max() - averageSeconds) / 60)
        return std::nullopt;
    return *averageMinutes * 60 + averageSeconds;
}

// The line-status kinds are rebuilt from their state digit and line; for example LineStarted on
// index 2 gives "li01200:00". A summary is rebuilt from its figures only when they fit and the
// summary is not doubtful; otherwise its kept bytes are returned.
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
    default: // the extended records and pieces that are none travel as their bytes
        break;
    }
    return bytes;
}

// A backslash or a quote gets a backslash in front, a control byte becomes \xNN, and every other
// byte becomes its Latin-1 character. Because every literal backslash is doubled, any \x in the
// output starts a control escape, which unescaped() undoes.
QString WireRecord::escaped(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        // The unsigned value is what lets the 0x80 to 0x9f test work, since a signed char holds
        // those bytes as negative numbers.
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

// A backslash followed by 'x' and at least two more characters is read as two hex digits. A
// backslash followed by any other character yields that character, and a backslash at the very end
// is kept as it is.
QByteArray WireRecord::unescaped(const QString &text)
{
    const QByteArray latin1 = text.toLatin1();
    QByteArray bytes;
    bytes.reserve(latin1.size());
    for (qsizetype i = 0; i < latin1.size(); ++i) {
        if (latin1[i] != '\\' || i + 1 >= latin1.size()) {
            bytes += latin1[i];
        } else if (latin1[i + 1] == 'x' && i + 3 < latin1.size()) {
            // Adding 3 here and the loop's own increment step past the backslash, the 'x' and both
            // digits.
            bytes += char(latin1.mid(i + 2, 2).toInt(nullptr, 16));
            i += 3;
        } else {
            bytes += latin1[++i];
        }
    }
    return bytes;
}

// UTF-8 is tried first, since run() sends the initials as UTF-8, while summaries and session
// records send one Latin-1 byte per character. Encoding the text back and comparing it catches
// invalid UTF-8; for example the single byte 0xE9 does not survive the round trip and is shown as
// é.
QString WireRecord::initialsText() const
{
    QString text = QString::fromUtf8(initials);
    if (text.toUtf8() != initials) // not valid UTF-8: one Latin-1 byte per character, as the desk writes it
        text = QString::fromLatin1(initials);
    QString shown;
    shown.reserve(text.size());
    // Control characters are written as \xNN; for example a tab becomes \x09.
    for (const QChar c : text)
        shown += isControl(c.unicode()) ? escapedControl(c.unicode()) : QString(c);
    return shown;
}

// Gives one readable line for each kind, with lines numbered 1 to 4.
QString WireRecord::text() const
{
    switch (kind) {
    case Kind::LineStarted:
        return QStringLiteral("line %1 started").arg(lineIndex + 1);
    case Kind::CallEnded:
        return QStringLiteral("line %1 call ended").arg(lineIndex + 1);
    case Kind::CallSummary: {
        // The initials shown here are escaped() bytes, not initialsText(), so a byte above 0x7f
        // appears as its Latin-1 character.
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
    case Kind::Offer:
        return QStringLiteral("offers the numbered link");
    case Kind::Run:
        return QStringLiteral("run %1 of %2, holding from #%3")
            .arg(QString::fromLatin1(run),
                 initials.isEmpty() ? QStringLiteral("(no initials)") : initialsText(), QString::number(seq));
    case Kind::Present: {
        if (openLines.isEmpty())
            return QStringLiteral("free for %1 s").arg(freeAgoMs / 1000);
        QStringList lines;
        for (const OpenLine &l : openLines)
            lines.append(QStringLiteral("line %1 %2 for %3 s, talk %4 s")
                             .arg(QString::number(l.lineIndex + 1),
                                  l.held ? QStringLiteral("held") : QStringLiteral("running"),
                                  QString::number(l.sinceAgoMs / 1000), QString::number(l.talkSeconds)));
        return lines.join(QStringLiteral("; "));
    }
    case Kind::Began:
    case Kind::Paused:
    case Kind::Ended:
    case Kind::Undone:
        return numberedText();
    case Kind::NoRecord:
        break;
    }
    // A piece that is no record leaves the switch and is shown as its escaped bytes in quotes.
    return QStringLiteral("raw \"%1\"").arg(escaped(bytes));
}

// The head shows the sequence number and the age in whole seconds. The figures are filled only
// when a count and an average are present, which numbered() sets only for Ended and Undone
// records.
QString WireRecord::numberedText() const
{
    const QString head =
        QStringLiteral("#%1 %2 s ago: ").arg(QString::number(seq), QString::number(agoMs / 1000));
    const QString figures = count && averageMinutes
                                ? QStringLiteral("%1 calls, average %2:%3")
                                      .arg(QString::number(*count), QString::number(*averageMinutes),
                                           QStringLiteral("%1").arg(averageSeconds, 2, 10, QLatin1Char('0')))
                                : QString();
    switch (kind) {
    case Kind::Began:
        return head + QStringLiteral("line %1 runs, talk %2 s").arg(lineIndex + 1).arg(elapsedSeconds);
    case Kind::Paused:
        return head + QStringLiteral("line %1 held, talk %2 s").arg(lineIndex + 1).arg(elapsedSeconds);
    case Kind::Ended:
        return head + QStringLiteral("line %1 ended, talk %2 s, hold %3 s in %4; %5")
                          .arg(QString::number(lineIndex + 1), QString::number(elapsedSeconds),
                               QString::number(holdSeconds), QString::number(holds), figures);
    case Kind::Undone:
        return head + QStringLiteral("undo last; ") + figures;
    default:
        break;
    }
    // Any other kind gets only the head.
    return head;
}
