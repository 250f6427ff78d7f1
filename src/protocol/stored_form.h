// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

struct WireRecord;

/// What the central PC keeps of a record a desk sent, whichever link it came
/// on: the one mapping from the records on the wire to the kinds a store
/// holds. The record's bytes are kept as text (WireRecord::escaped()), which
/// WireRecord::unescaped() turns back into them.
struct StoredForm
{
    /// Session, Hold and LineState come from desks on the extended or numbered
    /// link; their fields (the run id, the elapsed time) are kept in raw, as the
    /// desk sent them.
    enum class Kind { LineStarted, CallEnded, Summary, Session, Hold, LineState };

    Kind kind = Kind::LineStarted;
    /// Line-status, hold and state records: the line as the agent sees it, 1 to 4; 0 otherwise.
    int line = 0;
    /// Summary and session records: the initials they carry, as people read them
    /// (WireRecord::initialsText()); absent for a record that carries none.
    std::optional<QString> initials;
    /// Summary: the call count and the average in whole seconds; -1 when the
    /// digits do not fit a 64-bit number or allow no sure reading (doubtful).
    qint64 count = -1;
    qint64 averageSeconds = -1;
    /// How long before it came the record happened at the desk, in milliseconds:
    /// a numbered record's age, and the age of a numbered run; 0 for the others.
    qint64 agoMs = 0;
    /// The record's bytes as text: Latin-1, with backslash, quote and control
    /// bytes escaped (\xNN), so every byte is kept and every database takes it.
    QString raw;

    /// What is kept of @p record; absent for what is no record to keep (a piece
    /// that is none, the offer of the numbered link).
    static std::optional<StoredForm> of(const WireRecord &record);
};
