// SPDX-License-Identifier: MIT
// The record splitter against any stream: it must not crash or overflow, must
// give the same records however the stream is cut into pieces, must give back
// every byte it was fed (the records' bytes in order are the stream), and its
// work must grow with the stream's length, never with its square.
#include "record_splitter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
/// Work a byte may cost at most: every way of reading a byte is a few steps
/// (the scans for a record's end, a digit run's splits, a count read, initials
/// compared), so a stream of n bytes costs a small multiple of n. A cost that
/// grows with n squared is far beyond it at a few thousand bytes.
constexpr qint64 WorkPerByte = 64;
constexpr qint64 WorkFloor = 4096;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "record_splitter_fuzz: %s\n", what);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses where the stream is cut, the rest is the stream.
    std::uint32_t cuts = data[0] * 2654435761u + 1;
    const QByteArrayView stream(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    RecordSplitter whole;
    QList<WireRecord> once = whole.feed(stream);
    once += whole.flush();

    RecordSplitter pieces;
    QList<WireRecord> cut;
    for (qsizetype at = 0; at < stream.size();) {
        cuts = cuts * 1103515245u + 12345u;
        // Mostly short pieces, now and then a long one.
        const qsizetype length =
            (cuts >> 16) % 8 == 0 ? qsizetype((cuts >> 8) % 4096 + 1) : qsizetype((cuts >> 16) % 16 + 1);
        const qsizetype take = std::min(length, stream.size() - at);
        cut += pieces.feed(stream.sliced(at, take));
        at += take;
    }
    cut += pieces.flush();

    if (once != cut)
        fail("the records depend on where the stream was cut");
    QByteArray back;
    for (const WireRecord &record : once)
        back += record.wire();
    if (back != stream)
        fail("the records' bytes are not the stream");
    const qint64 bound = WorkFloor + WorkPerByte * stream.size();
    if (whole.work() > bound || pieces.work() > bound)
        fail("the work grows faster than the stream");
    return 0;
}
