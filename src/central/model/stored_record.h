// SPDX-License-Identifier: MIT
#pragma once

#include "stored_form.h"

#include <QString>

/// One record as orlavid-central keeps it: what a desk sent, where and when it came from.
struct StoredRecord
{
    /// What the record says, as the protocol maps the records on the wire to it.
    using Kind = StoredForm::Kind;

    /// The store's row number; 0 until stored.
    qint64 id = 0;
    /// Its number in this central's spool; 0 until spooled. Not stored as a row:
    /// the database keeps only the last number it took.
    qint64 seq = 0;
    /// Arrival at the central PC, UTC milliseconds since 1970.
    qint64 arrivedMs = 0;
    /// The central PC's local date at arrival, YYYY-MM-DD: the day the record counts for.
    QString day;
    QString site;
    /// The desk: its connection's peer address.
    QString desk;
    Kind kind = Kind::LineStarted;
    /// Line-status, hold and state records: the line as the agent sees it, 1 to 4; 0 otherwise.
    int line = 0;
    /// The agent's initials: from the summary or session record itself, or for another record
    /// the desk's initials known from its last summary (possibly empty).
    QString initials;
    /// Summary: the call count and the average in whole seconds; -1 when a figure
    /// is beyond what a desk can reach (WireRecord::MaxCount, MaxSeconds) or the
    /// digits allow no sure reading (doubtful).
    qint64 count = -1;
    qint64 averageSeconds = -1;
    /// The record's bytes as text (WireRecord::escaped()): Latin-1, a backslash
    /// before each backslash and quote, control bytes as \\xNN; so every byte is
    /// kept and every database takes it.
    QString raw;

    /// A record of @p desk kept as @p form, come at @p nowMs (UTC ms): a numbered
    /// record at the time it happened at the desk, on that day.
    /// @p knownInitials: the desk's initials, for a record that carries none.
    static StoredRecord of(const StoredForm &form, qint64 nowMs, const QString &site, const QString &desk,
                           const QString &knownInitials);

    /// The kind as stored: "start", "end", "summary", "session", "hold" or "state".
    static QString kindName(Kind kind)
    {
        switch (kind) {
        case Kind::LineStarted:
            return QStringLiteral("start");
        case Kind::CallEnded:
            return QStringLiteral("end");
        case Kind::Session:
            return QStringLiteral("session");
        case Kind::Hold:
            return QStringLiteral("hold");
        case Kind::LineState:
            return QStringLiteral("state");
        case Kind::Summary:
            break;
        }
        return QStringLiteral("summary");
    }
    static Kind kindFromName(const QString &name)
    {
        if (name == QLatin1String("start"))
            return Kind::LineStarted;
        if (name == QLatin1String("end"))
            return Kind::CallEnded;
        if (name == QLatin1String("session"))
            return Kind::Session;
        if (name == QLatin1String("hold"))
            return Kind::Hold;
        if (name == QLatin1String("state"))
            return Kind::LineState;
        return Kind::Summary;
    }
};
