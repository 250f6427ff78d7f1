// SPDX-License-Identifier: MIT
// The day model against any desks: three desks' streams, cut and folded into
// the board as orlavid-central does it (the numbered link's offer, a run and
// its numbers, records of a day before), with connections that open and close,
// a clock that moves on (past midnight too), and the board's views asked for
// now and then. Nothing may crash, overflow or take long; every figure stays
// within what the board is bounded to.
#include "model/board.h"
#include "model/clock.h"
#include "model/stored_record.h"
#include "record_splitter.h"
#include "stored_form.h"
#include "web/board_json.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace {
[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "desk_day_fuzz: %s\n", what);
    std::abort();
}

#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            fail(#condition);                                                                                \
    } while (false)

const QString Site = QStringLiteral("Gent");

/// One desk's connection as DeskConnection keeps it: its splitter, and whether it offered the numbered link.
struct Desk
{
    QString address;
    bool connected = false;
    RecordSplitter splitter;
    bool numbered = false;
    /// Its numbered run, once it said it.
    QString run;
};

class Floor
{
public:
    Floor()
        : m_now(QDateTime(QDate(2026, 12, 13), QTime(22, 30)).toMSecsSinceEpoch())
        , m_board(Clock::day(m_now))
    {
        for (int i = 0; i < int(m_desks.size()); ++i)
            m_desks[size_t(i)].address = QStringLiteral("10.0.0.%1").arg(i + 1);
    }

    void feed(int d, QByteArrayView bytes)
    {
        Desk &desk = m_desks[size_t(d)];
        if (!desk.connected)
            open(d);
        receive(desk, desk.splitter.feed(bytes));
    }

    void open(int d)
    {
        Desk &desk = m_desks[size_t(d)];
        if (desk.connected)
            return;
        desk.connected = true;
        desk.splitter = RecordSplitter();
        desk.numbered = false;
        desk.run.clear();
        m_board.connectionOpened(Site, desk.address, m_now);
    }

    void close(int d)
    {
        Desk &desk = m_desks[size_t(d)];
        if (!desk.connected)
            return;
        receive(desk, desk.splitter.flush());
        desk.connected = false;
        m_board.connectionClosed(Site, desk.address, m_now);
    }

    void wait(qint64 ms)
    {
        m_now += ms;
        newDay();
    }

    /// The board's views, and the bounds of every figure in them.
    void look()
    {
        const Board::Filter all{QString(), true};
        const QJsonObject snapshot = BoardJson::snapshot(m_board, all, m_now);
        const QJsonObject centre = snapshot[QStringLiteral("centre")].toObject();
        FUZZ_CHECK(centre[QStringLiteral("calls")].toInteger(-1) >= 0);
        FUZZ_CHECK(centre[QStringLiteral("average")].toInteger(-1) >= 0);
        FUZZ_CHECK(centre[QStringLiteral("unseen")].toInteger(-1) >= 0);
        for (const QJsonValue &card : snapshot[QStringLiteral("desks")].toArray()) {
            FUZZ_CHECK(card[QStringLiteral("calls")].toInteger(-1) >= 0);
            FUZZ_CHECK(card[QStringLiteral("average")].toInteger(-1) >= 0);
        }
        const QJsonObject hours = BoardJson::hours(m_board, all);
        for (const QJsonValue &agent : hours[QStringLiteral("agents")].toArray())
            FUZZ_CHECK(agent[QStringLiteral("calls")].toInteger(-1) >= 0);
        (void)m_board.calls(all);
        (void)m_board.takeChanged();
        qint64 listedOnBoard = 0;
        for (const DeskState &desk : m_board.desks()) {
            FUZZ_CHECK(desk.day.sessions().size() <= DeskDay::MaxSessions);
            FUZZ_CHECK(desk.day.openCalls().size() <= 4);
            qint64 listed = 0;
            for (const AgentSession &s : desk.day.sessions()) {
                listed += s.ended.size();
                FUZZ_CHECK(s.initials.size() <= DeskDay::MaxInitials);
                FUZZ_CHECK(s.unseen >= 0 && s.calls() >= 0 && s.seconds() >= 0);
                for (qint64 n : s.hours)
                    FUZZ_CHECK(n >= 0);
            }
            FUZZ_CHECK(listed <= DeskDay::MaxListedCalls);
            listedOnBoard += listed;
        }
        // Only today's desks list calls: the board's count of them is theirs exactly.
        FUZZ_CHECK(m_board.budget().listedCalls == listedOnBoard);
        FUZZ_CHECK(m_board.budget().sessions >= 0);
    }

private:
    void newDay()
    {
        const QString today = Clock::day(m_now);
        if (today != m_board.day())
            m_board.startDay(today);
    }

    /// What DeskConnection hands on and Central folds into the board.
    void receive(Desk &desk, const QList<WireRecord> &records)
    {
        for (const WireRecord &record : records) {
            if (record.kind == WireRecord::Kind::NoRecord) {
                m_board.countSkipped(Site, desk.address, record.bytes.size());
                continue;
            }
            const std::optional<StoredForm> form = StoredForm::of(record);
            if (!form) {
                desk.numbered = true; // the offer
                continue;
            }
            if (desk.numbered && !record.isNumbered() && record.kind != WireRecord::Kind::Run &&
                record.kind != WireRecord::Kind::Present)
                continue; // comes again numbered
            newDay();
            const StoredRecord stored =
                StoredRecord::of(*form, m_now, Site, desk.address, m_board.initialsOf(Site, desk.address));
            const int hour = Clock::hour(stored.arrivedMs);
            if (record.kind == WireRecord::Kind::Run) {
                desk.run = QString::fromLatin1(record.run);
                if (stored.day < m_board.day())
                    m_board.carrySession(stored);
            } else if (record.isNumbered()) {
                if (desk.run.isEmpty())
                    continue; // a numbered record before its run says nothing sure
                const auto it = m_board.desks().constFind(Board::key(Site, desk.address));
                const AgentSession *s = it == m_board.desks().cend() ? nullptr : it->day.current();
                if (s && s->numbered && s->run == desk.run && record.seq <= s->lastSeq)
                    continue; // seen before
                if (stored.kind == StoredRecord::Kind::Summary && stored.day < m_board.day())
                    m_board.carry(stored, desk.run);
                else
                    m_board.apply(stored, hour);
                continue;
            }
            m_board.apply(stored, hour);
        }
    }

    qint64 m_now;
    Board m_board;
    std::array<Desk, 3> m_desks;
};

/// A numbered record with fields the fuzzer chooses, so that the day's folds
/// are reached more often than by bytes alone; its numbers near the bounds too.
QByteArray numberedRecord(FuzzedDataProvider &in)
{
    const auto number = [&in] {
        static constexpr qint64 edges[] = {0,
                                           1,
                                           2,
                                           59,
                                           60,
                                           999,
                                           1000,
                                           WireRecord::MaxCount,
                                           WireRecord::MaxCount + 1,
                                           WireRecord::MaxSeconds,
                                           WireRecord::MaxRecordAgoMs,
                                           WireRecord::MaxSeq,
                                           WireRecord::MaxAgoMs};
        return in.ConsumeBool() ? edges[in.ConsumeIntegralInRange<size_t>(0, std::size(edges) - 1)]
                                : in.ConsumeIntegralInRange<qint64>(0, 100000);
    };
    const auto n = [&] { return QByteArray::number(number()); };
    const QByteArray line = QByteArray::number(in.ConsumeIntegralInRange(0, 3));
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
        return "\x1bv 2\n";
    case 1:
        return "\x1bn 00000000000000a" + QByteArray::number(in.ConsumeIntegralInRange(0, 9)) + " 4142 " +
               n() + ' ' + n() + '\n';
    case 2:
        return "\x1b"
               "b " +
               n() + ' ' + n() + ' ' + line + ' ' + n() + '\n';
    case 3:
        return "\x1bp " + n() + ' ' + n() + ' ' + line + ' ' + n() + '\n';
    case 4:
        return "\x1b"
               "e " +
               n() + ' ' + n() + ' ' + line + ' ' + n() + ' ' + n() + ' ' + n() + ' ' + n() + ' ' + n() +
               '\n';
    case 5:
        return "\x1bu " + n() + ' ' + n() + ' ' + n() + ' ' + n() + '\n';
    case 6:
        return in.ConsumeBool()
                   ? "\x1bw " + n() + '\n'
                   : "\x1bw - " + line + (in.ConsumeBool() ? " h " : " r ") + n() + ' ' + n() + '\n';
    default:
        return "\x1bs 00000000000000b" + QByteArray::number(in.ConsumeIntegralInRange(0, 9)) + " 4748\n";
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    Floor floor;
    while (in.remaining_bytes() > 0) {
        const int desk = in.ConsumeIntegralInRange(0, 2);
        switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0:
        case 1:
        case 2:
        case 3: {
            const std::string bytes = in.ConsumeRandomLengthString(256);
            floor.feed(desk, QByteArrayView(bytes.data(), qsizetype(bytes.size())));
            break;
        }
        case 4:
        case 5:
            floor.feed(desk, numberedRecord(in));
            break;
        case 6:
            // Up to three hours at once: a day of calls, and midnight, within a few steps.
            floor.wait(in.ConsumeIntegralInRange<qint64>(0, 3 * 3600 * 1000));
            break;
        case 7:
            floor.close(desk);
            break;
        case 8:
            floor.open(desk);
            break;
        default:
            floor.look();
            break;
        }
    }
    floor.look();
    return 0;
}
