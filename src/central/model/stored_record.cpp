// SPDX-License-Identifier: MIT
#include "model/stored_record.h"

#include "model/clock.h"
#include "wire_record.h"

std::optional<StoredRecord> StoredRecord::of(const WireRecord &record, qint64 nowMs, const QString &site,
                                             const QString &desk, const QString &knownInitials)
{
    StoredRecord stored;
    // A numbered record counts when it happened at the desk, not when it came;
    // the run is kept at its beginning, the first of the records it numbers.
    stored.arrivedMs = nowMs - record.agoMs;
    stored.day = Clock::day(stored.arrivedMs);
    stored.site = site;
    stored.desk = desk;
    stored.raw = WireRecord::escaped(record.wire());
    stored.line = record.lineIndex + 1;
    stored.initials = knownInitials;
    switch (record.kind) {
    case WireRecord::Kind::CallSummary:
        stored.kind = Kind::Summary;
        stored.line = 0;
        stored.initials = record.initialsText();
        // A doubtful reading is kept in the store as its bytes and out of every figure.
        stored.count = record.doubtful ? -1 : record.count.value_or(-1);
        stored.averageSeconds = record.doubtful ? -1 : record.averageInSeconds().value_or(-1);
        break;
    case WireRecord::Kind::Session:
    case WireRecord::Kind::Run:
        stored.kind = Kind::Session;
        stored.line = 0;
        stored.initials = record.initialsText();
        break;
    case WireRecord::Kind::LineStarted:
    case WireRecord::Kind::Began:
        stored.kind = Kind::LineStarted;
        break;
    case WireRecord::Kind::CallEnded:
        stored.kind = Kind::CallEnded;
        break;
    case WireRecord::Kind::Hold:
    case WireRecord::Kind::Paused:
        stored.kind = Kind::Hold;
        break;
    case WireRecord::Kind::LineState:
        stored.kind = Kind::LineState;
        break;
    case WireRecord::Kind::Present:
        stored.kind = Kind::LineState;
        stored.line = 0;
        break;
    case WireRecord::Kind::Ended:
    case WireRecord::Kind::Undone:
        // The agent's figures after the call or the undo: what a summary tells, and more.
        stored.kind = Kind::Summary;
        stored.line = record.kind == WireRecord::Kind::Ended ? stored.line : 0;
        stored.count = record.count.value_or(-1);
        stored.averageSeconds = record.averageInSeconds().value_or(-1);
        break;
    case WireRecord::Kind::Offer:
    case WireRecord::Kind::NoRecord:
        return std::nullopt;
    }
    return stored;
}
