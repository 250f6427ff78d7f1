// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

/// One record as a desk sent it over the link, decoded: what happened, with its
/// figures as numbers. A piece of the stream that fits no record is kept as
/// its bytes, so nothing a peer sent is lost from sight.
struct WireRecord
{
    /// What the record says. Records a desk and the central PC agree on later
    /// join this list; a kind is never renumbered or reused.
    enum class Kind {
        /// A line started or resumed a call.
        LineStarted,
        /// The call on a line ended.
        CallEnded,
        /// The agent's running figures, sent when a call ends.
        CallSummary,
        /// Bytes that fit no record.
        NoRecord,
        /// Extended (only after the central's greeting): one run of the desk program and its initials.
        Session,
        /// Extended: a running line was paused.
        Hold,
        /// Extended: a line running or held when the connection became extended, with its elapsed time.
        LineState,
        /// Extended: the desk offers the numbered records of the next version.
        Offer,
        /// Numbered link: the run, its initials as typed (UTF-8), the first number it still holds, its age.
        Run,
        /// Numbered link: the desk now: since when it is free, and each open line's state.
        Present,
        /// Numbered: a line started or resumed.
        Began,
        /// Numbered: a running line was put on hold.
        Paused,
        /// Numbered: a call ended and counted, with its talk and hold and the agent's figures after it.
        Ended,
        /// Numbered: Undo Last took the last counted call back; the figures after it.
        Undone,
    };

    /// Present: one open line.
    struct OpenLine
    {
        int lineIndex = 0;
        bool held = false;
        /// The call's talk seconds as the desk shows them.
        qint64 talkSeconds = 0;
        /// Milliseconds since the line's present state began (the resume, or the hold).
        qint64 sinceAgoMs = 0;
        friend bool operator==(const OpenLine &, const OpenLine &) = default;
    };

    /// Bounds of the numbered link's fields: anything beyond is no record, so no
    /// figure a desk sends can overflow a sum of a day.
    static constexpr qint64 MaxSeq = 1'000'000'000'000'000;
    static constexpr qint64 MaxAgoMs = 3650LL * 24 * 3600 * 1000;
    /// A numbered record older than a day belongs to no day the board counts
    /// live; its calls show as unseen through the counts that follow.
    static constexpr qint64 MaxRecordAgoMs = 24LL * 3600 * 1000;
    static constexpr qint64 MaxSeconds = 10'000'000;
    static constexpr qint64 MaxCount = 1'000'000'000;

    Kind kind = Kind::NoRecord;
    /// LineStarted, CallEnded, Hold and LineState: the line index 0 to 3 as it travels (the agent sees lines
    /// 1 to 4).
    int lineIndex = 0;
    /// CallSummary and Session: the initials as they came, one byte per character.
    QByteArray initials;
    /// Session: the run's id, 16 lower-case hex digits.
    QByteArray run;
    /// LineState: whether the line is held (else it runs), and the call's elapsed whole seconds.
    /// Began, Paused and Ended: the call's talk seconds so far (elapsedSeconds).
    bool held = false;
    qint64 elapsedSeconds = 0;
    /// Numbered records: the run's number of the record, and milliseconds since it happened.
    /// Run: the first number the desk still holds (seq), and the run's age (agoMs).
    qint64 seq = 0;
    qint64 agoMs = 0;
    /// Ended: the call's seconds on hold and its number of holds.
    qint64 holdSeconds = 0;
    qint64 holds = 0;
    /// Present: milliseconds since the desk was free, -1 while a line is open; and the open lines.
    qint64 freeAgoMs = -1;
    QList<OpenLine> openLines;
    /// CallSummary: the digits allowed more than one reading and nothing known of the desk
    /// chose between them; the figures are one guess and belong in no total.
    bool doubtful = false;
    /// CallSummary, Ended and Undone: the call count; empty when it is beyond MaxCount.
    std::optional<qint64> count;
    /// CallSummary, Ended and Undone: the average's whole minutes; empty when the average is beyond
    /// MaxSeconds.
    std::optional<qint64> averageMinutes;
    /// CallSummary: the average's remaining seconds, as its two digits say (0 to 99).
    int averageSeconds = 0;
    /// NoRecord and the extended kinds: the bytes. CallSummary: the record's bytes only when a figure does
    /// not fit, since the numbers cannot give them back then; empty otherwise.
    QByteArray bytes;

    /// A line-status record.
    static WireRecord lineStatus(Kind kind, int lineIndex);
    /// A call summary whose figures all fit.
    static WireRecord callSummary(QByteArray initials, qint64 count, qint64 averageMinutes,
                                  int averageSeconds);
    /// A piece of the stream that is no record.
    static WireRecord noRecord(QByteArray bytes);
    /// An extended record (ESC, a letter, fields, LF) decoded; a NoRecord piece when malformed.
    static WireRecord extended(QByteArray bytes);
    /// Whether the kind is one of the extended records.
    bool isExtended() const { return kind >= Kind::Session; }
    /// Whether the kind is one of the numbered link's records, which carry seq and agoMs.
    bool isNumbered() const { return kind >= Kind::Began; }

    /// Whether every figure of a summary fits; always true for other kinds.
    bool figuresFit() const { return kind != Kind::CallSummary || (count && averageMinutes); }
    /// CallSummary, Ended and Undone: the average in whole seconds; empty when a figure was left empty.
    std::optional<qint64> averageInSeconds() const;

    /// The bytes of the record as they came over the link.
    QByteArray wire() const;
    /// The record as one line of text: "line 2 started", "line 2 call ended",
    /// "AB: 12 calls, average 3:05" or raw "..." with control bytes escaped.
    QString text() const;
    /// A numbered record as one line of text.
    QString numberedText() const;
    /// The initials for people: UTF-8 when the bytes are valid UTF-8, else
    /// Latin-1, with control characters escaped as in escaped().
    QString initialsText() const;

    /// Latin-1 text with backslash, quote and control bytes escaped (\xNN), so
    /// that a printed record is always one line and shows every byte it had.
    static QString escaped(const QByteArray &bytes);
    /// The bytes escaped() gave @p text for. Text it did not write is read as far
    /// as it goes: a backslash at the end stays one, "\x" without two characters
    /// after it is an x, two that read as no hex number give a zero byte, and a
    /// character beyond Latin-1 a '?'.
    static QByteArray unescaped(const QString &text);

    friend bool operator==(const WireRecord &, const WireRecord &) = default;
};
