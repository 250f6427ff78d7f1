// SPDX-License-Identifier: MIT
// What a desk keeps in memory for the central PC while it is away: the
// program's own DeskSession, its link never opened, takes an hour of a busy
// agent's calls on a clock of its own (a call of 50 s every minute, one in
// three with a hold, a consult now and then, an Undo Last now and then), then
// calls until the most it keeps is reached. Prints the heap in use (mallinfo2)
// before and after each, and the records kept.
//
// Usage: kept_records

#include "desk_session.h"

#include <QCoreApplication>

#include <malloc.h>

#include <cstdio>

namespace {
qint64 heapBytes()
{
    malloc_trim(0);
    return qint64(mallinfo2().uordblks);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qint64 nowNs = 0;
    SessionClocks clocks;
    clocks.monotonic = [&nowNs] { return nowNs; };
    clocks.timeOfDay = [&nowNs] {
        return QDateTime(QDate(2026, 12, 14), QTime(9, 0)).addMSecs(nowNs / 1000000);
    };
    DeskSession session(clocks);
    const auto pass = [&](qint64 seconds) { nowNs += seconds * 1000000000LL; };
    // Never opened: every record is kept, none sent.
    const auto oneMinute = [&](int minute) {
        session.toggle(0);
        pass(20);
        if (minute % 3 == 0) {
            session.pause(0);
            pass(15);
            session.toggle(0);
        }
        if (minute % 10 == 0) { // a consult on line 2 while line 1 waits
            session.toggle(1);
            pass(5);
            session.toggle(1);
            session.toggle(0);
        }
        pass(15);
        session.toggle(0);
        if (minute % 20 == 0)
            session.undoLast();
        pass(60 - 50);
    };

    const qint64 before = heapBytes();
    int minute = 0;
    for (; minute < 60; ++minute)
        oneMinute(minute);
    const qint64 hour = heapBytes();
    std::printf("an hour of calls: %d calls, %lld records kept, heap +%lld bytes\n", minute,
                static_cast<long long>(session.keptCount()), static_cast<long long>(hour - before));
    while (session.firstKept() <= 1 && minute < 100000)
        oneMinute(minute++);
    for (int more = 0; more < 600; ++more, ++minute)
        oneMinute(minute); // well past the most it keeps
    const qint64 full = heapBytes();
    std::printf(
        "at the most it keeps (%lld records kept, the oldest #%lld, after %d calls): heap +%lld bytes\n",
        static_cast<long long>(session.keptCount()), static_cast<long long>(session.firstKept()), minute,
        static_cast<long long>(full - before));
    return 0;
}
