// SPDX-License-Identifier: MIT
#include "model/stored_record.h"

#include "model/clock.h"

StoredRecord StoredRecord::of(const StoredForm &form, qint64 nowMs, const QString &site, const QString &desk,
                              const QString &knownInitials)
{
    StoredRecord stored;
    // A numbered record counts when it happened at the desk, not when it came;
    // the run is kept at its beginning, the first of the records it numbers.
    stored.arrivedMs = nowMs - form.agoMs;
    stored.day = Clock::day(stored.arrivedMs);
    stored.site = site;
    stored.desk = desk;
    stored.kind = form.kind;
    stored.line = form.line;
    stored.initials = form.initials.value_or(knownInitials);
    stored.count = form.count;
    stored.averageSeconds = form.averageSeconds;
    stored.raw = form.raw;
    return stored;
}
