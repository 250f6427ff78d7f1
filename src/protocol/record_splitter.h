// SPDX-License-Identifier: MIT
#pragma once

#include "wire_record.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

/// Cuts the byte stream of one connection into records. Records carry no
/// separator and TCP may split them anywhere, so a tail that is not yet a
/// whole record is kept until more bytes come (or flush() gives up on it).
/// The result never depends on where the stream was split.
///
/// How the stream is read:
/// - a line-status record is exactly "li0", a state digit 0 or 1, a line index
///   digit 0 to 3 and "00:00"; at the head of the stream it always wins;
/// - a call summary ends at the first ':' followed by two digits, when at least
///   five digits stand right before that ':'. The text before that digit run is
///   the initials (any bytes, possibly none);
/// - the digit run holds the count (at least 1; 3 digits, more only from 1000
///   on, so then without a leading zero) and then the average's minutes (2 digits, more only
///   from 100 on, again without a leading zero). Where a longer run still allows
///   several splits, the one whose count follows the previous summary's count
///   (one more, or the same after an undo) is taken, otherwise the one with the
///   3-digit count: a line left running for hours gives a long average far
///   sooner than a desk takes a thousand calls. When no split of the whole run
///   fits, its leading digits belong to the initials (and when no part of it
///   fits, the piece is no record). Initials may end in digits too ("A1"
///   gives "A100101:40"): the readings that give a few more digits to the
///   initials are weighed as well. The initials the desk is known by (from its
///   session record, or its last summary) win; then a count that follows the
///   last one. When neither decides and the first reading counts 100 calls
///   or more while another counts fewer, the summary is doubtful: its first
///   reading is kept, marked so, and belongs in no figure;
/// - of a digit run's counts only those of at most 19 digits are read as
///   numbers, and of its longer ones (no 64-bit number) only the shortest of
///   each reading is weighed, as the others weigh the same; so a record costs
///   time in proportion to its length, never to its square;
/// - an extended record starts with ESC at a record boundary and ends at the
///   first LF, at most MaxExtendedLength bytes on; a longer or malformed one
///   is no record;
/// - anything else up to and including the first ":dd", or the text before a
///   line-status record found there, is no record. So is a piece that reaches
///   MaxRecordLength bytes without a record end;
/// - a summary's figures are read as numbers, within what a desk can reach: a
///   count of at most WireRecord::MaxCount (a billion calls in one run of the
///   desk program) and an average of at most WireRecord::MaxSeconds (minutes
///   times 60 plus seconds: about 116 days), the bounds of the numbered
///   records too. A figure beyond its bound (or beyond any 64-bit number) is
///   left empty; the record is still a summary, read the same way, and keeps
///   its bytes. So a count times an average is at most 10^16 seconds.
///
/// A fixed-form record (the line status) is recognised at the head before any
/// summary is looked for; records a desk and the central PC agree on later are
/// recognised there too.
class RecordSplitter
{
public:
    /// The longest record a desk can send: its length travels as a 16-bit signed number.
    static constexpr qsizetype MaxRecordLength = 32767;
    /// The longest extended record, its ESC and LF included: a session record
    /// carries the initials as hex, and a summary's initials may fill a whole record.
    static constexpr qsizetype MaxExtendedLength = 2 * MaxRecordLength + 64;

    /// Takes the next bytes of the stream and returns the records they complete.
    QList<WireRecord> feed(QByteArrayView bytes);
    /// Gives up waiting: returns the kept tail, if any, as a piece that is no record.
    QList<WireRecord> flush();
    /// Whether bytes are kept that form no record yet.
    bool hasPending() const { return !m_buffer.isEmpty(); }
    /// How many bytes are kept that form no record yet, and the memory that keeps them
    /// (at most twice as much and 4 KB, once feed() returned).
    qsizetype pendingBytes() const { return m_buffer.size(); }
    qsizetype pendingMemory() const { return m_buffer.capacity(); }
    /// The work the stream has cost so far: every byte looked at in finding
    /// where records end, every split of a digit run weighed, every digit read
    /// as a number and every byte of initials compared, each time again. It
    /// grows with the stream's length, never with its square.
    qint64 work() const { return m_work; }

private:
    /// Takes one record off the head of the buffer into @p out; false when more bytes are needed.
    bool takeOne(QList<WireRecord> &out);
    void consume(qsizetype length);
    /// The call summary whose digit run and ':' stand at these positions, if its digits can be split.
    std::optional<WireRecord> summary(qsizetype digitsFrom, qsizetype colon);
    /// The digits as a number; empty when they do not fit a 64-bit number.
    std::optional<qint64> number(QByteArrayView digits);
    /// Whether the two are the same bytes.
    bool same(QByteArrayView a, QByteArrayView b);

    QByteArray m_buffer;
    /// No ':' before this position of the buffer ends a record.
    qsizetype m_scanFrom = 0;
    /// No LF before this position of the buffer, while an extended record stands at its head.
    qsizetype m_lineEndFrom = 0;
    qint64 m_work = 0;
    /// The readings of the last call summary (one unless it was doubtful), to
    /// choose between splits of a long digit run.
    struct Reading
    {
        QByteArray initials;
        qint64 count = 0;
    };
    QList<Reading> m_last;
    /// The initials the desk sent in its session record, if it did.
    std::optional<QByteArray> m_sessionInitials;
};
