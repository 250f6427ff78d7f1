// SPDX-License-Identifier: MIT
// What orlavid-central's RecordSplitter costs on the records a hostile desk can
// send: per shape of record, the CPU time of cutting it from the stream, once
// with the digit run of the command line (32,000 by default) and once with a
// quarter of it, so a cost that grows faster than the record shows in the
// ratio of the two.
//
//   splitter_cost [digits] [records]
#include "record_splitter.h"

#include <QByteArray>
#include <QList>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>

namespace {
double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct Shape
{
    const char *name;
    /// The stream for a digit run of this length: what comes before the measured record, and the record.
    std::function<std::pair<QByteArray, QByteArray>(qsizetype)> make;
};

/// CPU seconds per record over @p records records of @p shape with @p digits digits,
/// after one that is not counted.
double cost(const Shape &shape, qsizetype digits, int records)
{
    const auto [before, record] = shape.make(digits);
    double spent = 0;
    for (int i = -1; i < records; ++i) {
        RecordSplitter splitter;
        splitter.feed(before);
        const double start = cpuSeconds();
        const QList<WireRecord> out = splitter.feed(record);
        if (i >= 0)
            spent += cpuSeconds() - start;
        if (out.size() != 1 || out.first().kind != WireRecord::Kind::CallSummary) {
            std::fprintf(stderr, "%s: the record was not read as one summary\n", shape.name);
            std::exit(1);
        }
    }
    return spent / records;
}
} // namespace

int main(int argc, char **argv)
{
    const qsizetype digits = argc > 1 ? std::atoll(argv[1]) : 32000;
    const int records = argc > 2 ? std::atoi(argv[2]) : 5;
    const QByteArray colon = ":00";

    const QList<Shape> shapes{
        {"ones after two initials",
         [&](qsizetype n) {
             return std::pair{QByteArray(), "AB" + QByteArray(n, '1') + colon};
         }},
        {"nines after two initials",
         [&](qsizetype n) {
             return std::pair{QByteArray(), "GH" + QByteArray(n, '9') + colon};
         }},
        {"a one, then zeros",
         [&](qsizetype n) {
             return std::pair{QByteArray(), "AB1" + QByteArray(n - 1, '0') + colon};
         }},
        // Half the record initials the session made known, half digits.
        {"known long initials, then digits",
         [&](qsizetype n) {
             const QByteArray initials(n / 2, 'A');
             return std::pair{"\x1bs 0123456789abcdef " + initials.toHex() + '\n',
                              initials + QByteArray(n / 2, '1') + colon};
         }},
        // A doubtful summary first, so many readings of the last one are weighed.
        {"after a doubtful summary",
         [&](qsizetype n) {
             return std::pair{QByteArray("A100101:40"), "A1" + QByteArray(n, '1') + colon};
         }},
    };

    std::printf("| record | %lld digits | %lld digits | ratio |\n|---|---|---|---|\n",
                static_cast<long long>(digits / 4), static_cast<long long>(digits));
    for (const Shape &shape : shapes) {
        const double quarter = cost(shape, digits / 4, records);
        const double whole = cost(shape, digits, records);
        std::printf("| %s | %.3f ms | %.3f ms | %.1f |\n", shape.name, quarter * 1e3, whole * 1e3,
                    quarter > 0 ? whole / quarter : 0.0);
    }
    return 0;
}
