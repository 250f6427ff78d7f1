// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

/// The records the desk writes to the central PC, as the bytes on the link.
namespace Records {

/// "li0", the state digit (1 started or resumed, 0 ended), the line index
/// digit (0 to 3), "00:00".
QByteArray lineStatus(int state, int line);
/// The initials unchanged, the call count in at least 3 digits, the average's
/// minutes in at least 2, ":" and its seconds in 2.
QByteArray callSummary(const QString &initials, qint64 count, qint64 averageMinutes, qint64 averageSeconds);

/// What an Orlavid central PC writes first on every desk connection: ESC,
/// "ORLAVID 1" (the extension's version), CR LF; 12 bytes. A desk never sends
/// ESC, so an echo service can never send these back. Only on a connection
/// that began with them does the desk add the extended records below.
inline constexpr QByteArrayView Greeting("\x1b"
                                         "ORLAVID 1\r\n");

// What orlavid-central writes itself on a greeted connection, between its
// echoes: ESC, an upper-case letter, blank-separated ASCII fields, LF. A desk
// never sends ESC and an upper-case letter, so an echo never looks like one.

/// The answer to a desk's offer of the numbered link: "\x1bV 2\n".
inline constexpr QByteArrayView NumberedAnswer("\x1b"
                                               "V 2\n");
/// "\x1bA <seq>\n": every numbered record of the run up to @p seq is durable at the central.
QByteArray acknowledgement(qint64 seq);

// The extended records: ESC, a lower-case letter, blank-separated ASCII
// fields, LF. Never a ':' (a summary's end is never found inside one) and no
// byte below 0x20 but the leading ESC and the closing LF.

/// "\x1bs <run> <initials>\n": @p runId as 16 lower-case hex digits, and the
/// bytes @p initials go as in summaries (toLinkBytes()) as lower-case hex, two
/// digits a byte, or "-" when there are none.
QByteArray session(quint64 runId, QStringView initials);
/// "\x1bh <line>\n": the running line @p line (0 to 3) was put on hold.
QByteArray hold(int line);
/// "\x1bt <line> <r|h> <seconds>\n": @p line (0 to 3) runs, or is @p held,
/// with a call of @p elapsedSeconds whole seconds so far.
QByteArray lineState(int line, bool held, qint64 elapsedSeconds);

// Version 2 of the extended link: offered by the desk on a greeted
// connection; once the central PC accepts it, only these records go on that
// connection. Every field is a decimal number, lower-case hex, a letter or
// "-". A numbered record carries the run's number of it and its age ("ago"):
// the milliseconds since it happened, as of sending.

/// "\x1bv 2\n": the desk offers version 2, first on a greeted connection. A
/// central PC that knows no version 2 skips it as 5 bytes that are no record.
inline constexpr QByteArrayView VersionOffer("\x1b"
                                             "v 2\n");

/// What the desk tells of an open line in present().
struct OpenLine
{
    int line = 0;       ///< 0 to 3
    bool held = false;  ///< on hold, else running
    qint64 talk = 0;    ///< the call's whole seconds as the desk shows them
    qint64 sinceMs = 0; ///< milliseconds since the line last resumed (running) or was held
};

/// "\x1bn <run> <initials> <first> <age>\n": the run as in session(), but the
/// initials' UTF-8 bytes in lower-case hex ("-" when none); @p first the
/// number of the oldest numbered record the desk still holds; @p ageMs the
/// milliseconds since the run began.
QByteArray run(quint64 runId, QStringView initials, qint64 first, qint64 ageMs);
/// "\x1bw <free> [<line> <r|h> <talk> <ago>]...\n": how the desk stands now:
/// @p freeMs since it was last left with no open line, "-" when @p lines (in
/// ascending order) holds any.
QByteArray present(qint64 freeMs, const QList<OpenLine> &lines);
/// "\x1bb <seq> <ago> <line> <talk>\n": @p line started (@p talk 0) or resumed.
QByteArray lineBegun(qint64 seq, qint64 agoMs, int line, qint64 talk);
/// "\x1bp <seq> <ago> <line> <talk>\n": the running @p line was put on hold.
QByteArray lineHeld(qint64 seq, qint64 agoMs, int line, qint64 talk);
/// "\x1be <seq> <ago> <line> <talk> <hold> <holds> <count> <average>\n": the
/// call on @p line ended and was counted: @p talk seconds, @p holdSeconds on
/// hold over @p holds holds; the agent's @p count and @p average seconds after it.
QByteArray callCounted(qint64 seq, qint64 agoMs, int line, qint64 talk, qint64 holdSeconds, qint64 holds,
                       qint64 count, qint64 average);
/// "\x1bu <seq> <ago> <count> <average>\n": Undo Last took the last counted
/// call back; the agent's @p count and @p average seconds after it.
QByteArray callTakenBack(qint64 seq, qint64 agoMs, qint64 count, qint64 average);

/// The bytes that @p text goes on the link as, one byte per character: ASCII
/// as is, up to U+00FF as its Latin-1 byte, any other character (a surrogate
/// pair counting as one) as '?'.
QByteArray toLinkBytes(QStringView text);

} // namespace Records
