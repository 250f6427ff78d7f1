// SPDX-License-Identifier: MIT
#include "stored_form.h"

#include "wire_record.h"

// Fills the line, the age and the escaped bytes for every kind first, then maps the wire kind to a
// stored kind and resets the line to 0 for kinds that carry none; an Offer or a piece that is no
// record gives no form.
std::optional<StoredForm> StoredForm::of(const WireRecord &record)
{
    using Wire = WireRecord::Kind;
    StoredForm form;
    form.line = record.lineIndex + 1;
    form.agoMs = record.agoMs;
    form.raw = WireRecord::escaped(record.wire());
    switch (record.kind) {
    case Wire::CallSummary:
        form.kind = Kind::Summary;
        form.line = 0;
        form.initials = record.initialsText();
        // A doubtful reading is kept as its bytes and out of every figure.
        form.count = record.doubtful ? -1 : record.count.value_or(-1);
        form.averageSeconds = record.doubtful ? -1 : record.averageInSeconds().value_or(-1);
        break;
    case Wire::Session:
    case Wire::Run:
        form.kind = Kind::Session;
        form.line = 0;
        form.initials = record.initialsText();
        break;
    case Wire::LineStarted:
    case Wire::Began:
        form.kind = Kind::LineStarted;
        break;
    case Wire::CallEnded:
        form.kind = Kind::CallEnded;
        break;
    case Wire::Hold:
    case Wire::Paused:
        form.kind = Kind::Hold;
        break;
    case Wire::LineState:
        form.kind = Kind::LineState;
        break;
    case Wire::Present:
        form.kind = Kind::LineState;
        form.line = 0;
        break;
    case Wire::Ended:
    case Wire::Undone:
        // The agent's figures after the call or the undo: what a summary tells, and more.
        form.kind = Kind::Summary;
        // An Ended record keeps its line, while an Undone record names none and stores 0.
        form.line = record.kind == Wire::Ended ? form.line : 0;
        // Figures that did not fit their bounds are absent and stored as -1, as for a summary.
        form.count = record.count.value_or(-1);
        form.averageSeconds = record.averageInSeconds().value_or(-1);
        break;
    case Wire::Offer:
    case Wire::NoRecord:
        return std::nullopt;
    }
    return form;
}
