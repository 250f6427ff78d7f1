// SPDX-License-Identifier: MIT
// Random days of about 30 desks played through a real Central (in this
// process, on a clock the test sets, real sockets, a real SQLite file or
// PostgreSQL database), with the figures, the desks on the board, their
// states and their calls compared after every step against a model of the
// desks written here, apart from the central's own code.
//
// Three kinds of desk take part: plain ones (line-status and summary records
// only), desks of the first extended link (session, line-state records), and
// desks of the numbered link, which do what the desk program does: offer
// version 2, number every start, hold, counted call and Undo Last, keep each
// until the central acknowledges it and send it again, with its age, on the
// next connection. Their calls go on while their link is down and while the
// central is away; the central shows each at the time it happened.
//
// The central is also started again cleanly, and destroyed at once with a
// numbered desk's record still on its way (in this process no closer to a
// kill can be had: its destructor still makes what it took durable); after
// every midnight the day before is read from the store as the page of a day
// reads it, with what came late of it.
//
// The central's clock runs on at the real pace from each moment the test
// sets: every time it shows may be later than the model's by as much as the
// test has taken since it last set the clock, never earlier.
// ORLAVID_FIGURES_SEED replays a run; ORLAVID_FIGURES_DAYS sets how many days.
#include "board_lines.h"
#include "central.h"
#include "desk_socket.h"
#include "http_get.h"
#include "private_postgres.h"
#include "web/board_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <deque>
#include <map>
#include <memory>

namespace {
constexpr int Patience = 30000;
constexpr int DeskCount = 30;
constexpr int StepsPerDay = 150;
constexpr qint64 Second = 1000;
constexpr qint64 Minute = 60 * Second;

enum class Speech { Plain, Extended, Numbered };

/// A call that ended and counted, as the central is to tell it.
struct ModelCall
{
    int id = 0; ///< the desk's own number of it, for an Undo Last to find it
    int line = 0;
    qint64 startMs = 0;
    /// Whether the central saw the call begin; when not, it may place the start up to the end.
    bool startKnown = true;
    qint64 endMs = 0;
    qint64 talk = 0;
    /// The central measured it itself (a desk that tells no talk): a second more or less, and the slack.
    bool measuredThere = false;
    qint64 hold = 0;
    qint64 holds = 0;
    int hour = 0;
};

/// A run's figures as far as the central has them, and where they stood at midnight.
struct RunFigures
{
    qint64 count = 0;
    qint64 average = 0;
    qint64 baseCount = 0;
    qint64 baseSeconds = 0;
};

/// One set of initials on one desk, for one day.
struct Agent
{
    qint64 calls = 0;
    qint64 unseen = 0;
    std::array<qint64, 24> hours{};
    QList<ModelCall> measured;
    /// The talk of every call of the day, seen or not (numbered desks tell it).
    qint64 talk = 0;
    QMap<QByteArray, RunFigures> runs;
};

struct ModelLine
{
    enum class State { Idle, Running, Held };
    State state = State::Idle;
    qint64 banked = 0;  ///< whole seconds of the call's spans that ended
    qint64 sinceMs = 0; ///< the last start, resume or hold
    qint64 heldMs = 0;  ///< time on hold but for a hold under way
    qint64 holds = 0;
    qint64 startMs = 0;

    qint64 shown(qint64 nowMs) const
    {
        return banked + (state == State::Running ? (nowMs - sinceMs) / Second : 0);
    }
};

/// A numbered record as the desk keeps it until the central holds it.
struct Kept
{
    char kind = 'b';
    qint64 seq = 0;
    qint64 atMs = 0;
    int line = 0;
    qint64 talk = 0;
    qint64 hold = 0;
    qint64 holds = 0;
    qint64 count = 0;
    qint64 average = 0;
    /// A 'b' that begins a call, not a resume.
    bool begins = false;
    /// 'e': the call counted; 'u': the call taken back.
    ModelCall call;
};

struct ModelDesk
{
    int index = 0;
    Speech speech = Speech::Plain;
    QByteArray initials;
    /// The initials the board shows: of a plain desk's last summary, of a session's record.
    QByteArray shownInitials;
    /// An extended desk: when it last said its session; whether a summary of it is stored before today, or
    /// today.
    qint64 sessionToldMs = 0;
    bool summaryBefore = false;
    bool summaryToday = false;
    QByteArray run;
    qint64 count = 0;
    qint64 average = 60;
    /// The counted calls' talk (numbered desks count real calls).
    qint64 total = 0;
    qint64 missed = 0;    // a plain desk's calls while the link was down: unseen at the next summary
    QList<int> witnessed; // a plain desk's calls of today, by hour
    int line = -1;        // a plain desk's line talking, if any
    /// A plain desk's lines whose call was cut off today, its start stored and no end.
    std::array<bool, 4> dangling{};
    qint64 lineStartMs = 0;
    bool heardToday = false; // the central has a record of today from it
    qint64 lastRecordMs = 0; // the latest of them
    qint64 connectedMs = 0;
    qint64 offlineMs = 0;
    qint64 endedMs = 0; // a plain desk's last call end
    QStringList trail;  // what happened to the desk lately, for a failure to tell
    std::unique_ptr<QTcpSocket> socket;

    // The numbered link.
    std::array<ModelLine, 4> lines;
    std::deque<Kept> kept;
    qint64 nextSeq = 1;
    qint64 acknowledged = 0;
    qint64 delivered = 0; // the central has every record up to this number
    qint64 runStartMs = 0;
    qint64 freeSinceMs = 0;
    qint64 nextCallId = 1;
    /// Per line, whether the central saw its call in progress begin.
    std::array<bool, 4> startSeen{};
    std::optional<ModelCall> undoable;
    CentralReplies replies;
    bool accepted = false;

    QString address() const { return QStringLiteral("127.0.7.%1").arg(index + 1); }
    bool numbered() const { return speech == Speech::Numbered; }
    int running() const
    {
        for (int i = 0; i < 4; ++i) {
            if (lines[i].state == ModelLine::State::Running)
                return i;
        }
        return -1;
    }
    bool anyOpen() const
    {
        return std::any_of(lines.cbegin(), lines.cend(),
                           [](const ModelLine &l) { return l.state != ModelLine::State::Idle; });
    }
};

QByteArray summary(const ModelDesk &d)
{
    return d.initials + QByteArray::number(d.count).rightJustified(3, '0') +
           QByteArray::number(d.average / 60).rightJustified(2, '0') + ':' +
           QByteArray::number(d.average % 60).rightJustified(2, '0');
}

/// The desk's average: whole seconds, an exact half to the even neighbour.
qint64 deskAverage(qint64 total, qint64 count)
{
    if (count == 0)
        return 0;
    const qint64 quotient = total / count, remainder = total % count, rest = count - remainder;
    return remainder > rest || (remainder == rest && quotient % 2 == 1) ? quotient + 1 : quotient;
}

QByteArray number(qint64 n)
{
    return QByteArray::number(n);
}

/// A numbered record on the wire, @p ago ms after it happened.
QByteArray encoded(const Kept &k, qint64 agoMs)
{
    const QByteArray head = QByteArray("\x1b") + k.kind + ' ' + number(k.seq) + ' ' + number(agoMs) + ' ';
    switch (k.kind) {
    case 'b':
    case 'p':
        return head + number(k.line) + ' ' + number(k.talk) + '\n';
    case 'e':
        return head + number(k.line) + ' ' + number(k.talk) + ' ' + number(k.hold) + ' ' + number(k.holds) +
               ' ' + number(k.count) + ' ' + number(k.average) + '\n';
    default:
        return head + number(k.count) + ' ' + number(k.average) + '\n';
    }
}

/// Whether @p actual is @p expected, or within it where it is a range "~LOW..HIGH".
bool tokenMatches(QStringView expected, QStringView actual)
{
    if (!expected.startsWith(u'~'))
        return expected == actual;
    const qsizetype dots = expected.indexOf(u"..");
    bool lowOk = false, highOk = false, valueOk = false;
    const qint64 low = expected.mid(1, dots - 1).toLongLong(&lowOk);
    const qint64 high = expected.mid(dots + 2).toLongLong(&highOk);
    const qint64 value = actual.toLongLong(&valueOk);
    return dots > 0 && lowOk && highOk && valueOk && low <= value && value <= high;
}

bool linesMatch(const QStringList &expected, const QStringList &actual)
{
    if (expected.size() != actual.size())
        return false;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const QStringList e = expected[i].split(QLatin1Char(' ')), a = actual[i].split(QLatin1Char(' '));
        if (e.size() != a.size())
            return false;
        for (qsizetype t = 0; t < e.size(); ++t) {
            if (!tokenMatches(e[t], a[t]))
                return false;
        }
    }
    return true;
}
} // namespace

class FiguresModelTest : public QObject
{
    Q_OBJECT

    QRandomGenerator m_random;
    quint32 m_seed = 0;
    Clock m_clock;
    QDate m_date;
    qint64 m_nowMs = 0;
    /// Local midnight at the start of today, and of the first day: the times the checks show count from it.
    qint64 m_dayStartMs = 0;
    qint64 m_originMs = 0;
    /// The agents of yesterday, with what came late of it; from the local midnight that began it.
    std::map<QString, Agent> m_yesterday;
    qint64 m_yesterdayStartMs = 0;
    /// How much later than the model the central's clock has been at any check.
    qint64 m_slackMs = 0;
    std::vector<ModelDesk> m_desks;
    std::map<QString, Agent> m_agents; // "initials@address"
    CentralOptions m_options;
    std::unique_ptr<Central> m_central;
    int m_day = 0;
    /// How often each kind of event of interest came, for the log and to be sure the mix has them all.
    std::map<QString, int> m_events;
    /// What the central wrote to a desk that it never should have.
    QStringList m_wrongMessages;

    void count(const char *event) { ++m_events[QString::fromLatin1(event)]; }

    int hourOf(qint64 ms) const { return QDateTime::fromMSecsSinceEpoch(ms).time().hour(); }
    bool today(qint64 ms) const { return ms >= m_dayStartMs; }
    void advance(qint64 ms)
    {
        m_nowMs += ms;
        m_clock.setNow(m_nowMs);
    }
    Agent &agentOf(const ModelDesk &d)
    {
        return m_agents[QString::fromLatin1(d.initials) + QLatin1Char('@') + d.address()];
    }
    qint64 slack() const { return std::max(m_slackMs, m_clock.nowMs() - m_nowMs); }
    /// A moment as the checks show it: ms since the first day's midnight.
    QString time(qint64 ms) const { return QString::number(ms - m_originMs); }
    /// A moment the central shows as late as the slack allows.
    QString around(qint64 ms) const
    {
        return QStringLiteral("~%1..%2").arg(ms - m_originMs).arg(ms + slack() - m_originMs);
    }
    static QString range(qint64 low, qint64 high) { return QStringLiteral("~%1..%2").arg(low).arg(high); }

    void note(ModelDesk &d, const QString &what)
    {
        d.trail << QDateTime::fromMSecsSinceEpoch(m_nowMs).toString(QStringLiteral("MM-dd HH:mm:ss ")) + what;
        if (d.trail.size() > 60)
            d.trail.removeFirst();
    }

    void heard(ModelDesk &d, qint64 atMs)
    {
        if (!today(atMs))
            return;
        d.heardToday = true;
        d.lastRecordMs = std::max(d.lastRecordMs, atMs);
    }

    /// A plain or extended desk's record: sent, and its echo awaited.
    bool send(ModelDesk &d, const QByteArray &bytes)
    {
        note(d, QStringLiteral("sent %1").arg(QString::fromLatin1(bytes.toPercentEncoding(" :"))));
        heard(d, m_nowMs);
        return sendAndAwaitEcho(*d.socket, bytes);
    }

    /// Takes what came back to a numbered desk: its echo, acknowledgements, the answer to its offer.
    QByteArray takeReplies(ModelDesk &d)
    {
        const QByteArray echo = d.replies.take(d.socket->readAll());
        for (const QByteArray &message : d.replies.takeMessages()) {
            if (message == Records::NumberedAnswer) {
                d.accepted = true;
            } else if (message.startsWith("\x1b"
                                          "A ")) {
                const qint64 seq = message.mid(3, message.size() - 4).toLongLong();
                note(d, QStringLiteral("acknowledged up to %1").arg(seq));
                if (seq < d.acknowledged || seq >= d.nextSeq)
                    m_wrongMessages << QStringLiteral(
                                           "desk %1 was acknowledged %2 after %3, having sent up to %4")
                                           .arg(d.address())
                                           .arg(seq)
                                           .arg(d.acknowledged)
                                           .arg(d.nextSeq - 1);
                d.acknowledged = std::max(d.acknowledged, seq);
            } else {
                m_wrongMessages << QStringLiteral("desk %1 got %2")
                                       .arg(d.address(), QString::fromLatin1(message.toPercentEncoding()));
            }
        }
        return echo;
    }

    /// A numbered desk's bytes: sent, and their echo awaited among the central's messages.
    bool transmit(ModelDesk &d, const QByteArray &bytes)
    {
        note(d, QStringLiteral("sent %1").arg(QString::fromLatin1(bytes.toPercentEncoding(" "))));
        d.socket->write(bytes);
        QByteArray echo;
        waitOnDesk(*d.socket, [&] {
            echo += takeReplies(d);
            return echo.size() >= bytes.size();
        });
        return echo == bytes;
    }

    QByteArray initialsHex(const ModelDesk &d) const
    {
        return d.initials.isEmpty() ? QByteArray("-") : d.initials.toHex();
    }

    bool connectDesk(ModelDesk &d)
    {
        note(d, QStringLiteral("connected"));
        d.socket = ::connectDesk(m_central->deskPort(), d.address());
        if (!d.socket)
            return false;
        d.connectedMs = m_nowMs;
        d.accepted = false;
        d.replies = CentralReplies();
        if (d.speech == Speech::Numbered)
            return connectNumbered(d);
        if (d.speech == Speech::Extended) {
            d.shownInitials = d.initials;
            d.sessionToldMs = m_nowMs;
            if (!send(d, "\x1bs " + d.run + ' ' + initialsHex(d) + '\n'))
                return false;
            if (d.line >= 0) {
                // The seconds the desk tells are where the central counts the call from.
                d.lineStartMs = m_nowMs - 5 * Second;
                return send(d, "\x1bt " + number(d.line) + " r 5\n");
            }
        }
        return true;
    }

    /// What the desk program sends on a greeted connection: the offer and the
    /// first link's records; once accepted, the run, every record the central
    /// may lack with its age, and where the desk stands.
    bool connectNumbered(ModelDesk &d)
    {
        QByteArray offer =
            Records::VersionOffer.toByteArray() + "\x1bs " + d.run + ' ' + initialsHex(d) + '\n';
        for (int i = 0; i < 4; ++i) {
            const ModelLine &l = d.lines[i];
            if (l.state != ModelLine::State::Idle)
                offer += "\x1bt " + number(i) + (l.state == ModelLine::State::Held ? " h " : " r ") +
                         number(l.shown(m_nowMs)) + '\n';
        }
        if (!transmit(d, offer))
            return false;
        if (!waitOnDesk(*d.socket, [&] {
                takeReplies(d);
                return d.accepted;
            }))
            return false;
        const qint64 first = d.kept.empty() ? d.nextSeq : d.kept.front().seq;
        QByteArray bytes = "\x1bn " + d.run + ' ' + initialsHex(d) + ' ' + number(first) + ' ' +
                           number(m_nowMs - d.runStartMs) + '\n';
        for (const Kept &k : d.kept)
            bytes += encoded(k, m_nowMs - k.atMs);
        bytes += present(d);
        d.shownInitials = d.initials;
        heard(d, m_nowMs);
        for (const Kept &k : d.kept)
            delivered(d, k);
        return transmit(d, bytes);
    }

    QByteArray present(const ModelDesk &d) const
    {
        QByteArray bytes = "\x1bw " + (d.anyOpen() ? QByteArray("-") : number(m_nowMs - d.freeSinceMs));
        for (int i = 0; i < 4; ++i) {
            const ModelLine &l = d.lines[i];
            if (l.state != ModelLine::State::Idle)
                bytes += ' ' + number(i) + (l.state == ModelLine::State::Held ? " h " : " r ") +
                         number(l.shown(m_nowMs)) + ' ' + number(m_nowMs - l.sinceMs);
        }
        return bytes + '\n';
    }

    /// The central has @p k now (for the first time, or again): what it learns by it.
    void delivered(ModelDesk &d, const Kept &k)
    {
        if (k.seq <= d.delivered)
            return;
        d.delivered = k.seq;
        if (d.socket && k.atMs < m_nowMs)
            count(today(k.atMs) ? "records sent again or late" : "records of the day before after midnight");
        heard(d, k.atMs);
        // A start of an earlier day that comes late is stored in that day, not shown on today's board.
        if (k.kind == 'b' && k.begins)
            d.startSeen[k.line] = today(k.atMs);
        if (k.kind != 'e' && k.kind != 'u')
            return;
        ModelCall call = k.call;
        if (k.kind == 'e') {
            call.startKnown = d.startSeen[k.line];
            d.startSeen[k.line] = false;
        }
        // A call of yesterday, or an Undo Last there, that comes now: in that day's figures.
        std::map<QString, Agent> &day = today(k.atMs) ? m_agents : m_yesterday;
        if (!today(k.atMs) && k.atMs < m_yesterdayStartMs)
            return;
        Agent &a = day[QString::fromLatin1(d.initials) + QLatin1Char('@') + d.address()];
        RunFigures &run = a.runs[d.run];
        run.count = k.count;
        run.average = k.average;
        if (k.kind == 'e') {
            ++a.calls;
            ++a.hours[call.hour];
            a.talk += call.talk;
            a.measured.append(call);
            return;
        }
        // Undo Last: the call leaves the day's figures if it counted that day.
        for (qsizetype i = 0; i < a.measured.size(); ++i) {
            if (a.measured[i].id == k.call.id) {
                --a.calls;
                --a.hours[k.call.hour];
                a.talk -= k.call.talk;
                a.measured.removeAt(i);
                break;
            }
        }
    }

    /// Numbers @p k, keeps it and sends it when the link is up.
    bool keep(ModelDesk &d, Kept k)
    {
        k.seq = d.nextSeq++;
        k.atMs = m_nowMs;
        d.kept.push_back(k);
        if (!d.socket || !d.accepted) {
            note(d, QStringLiteral("kept %1").arg(QString::fromLatin1(encoded(k, 0).toPercentEncoding(" "))));
            return true;
        }
        delivered(d, k);
        return transmit(d, encoded(k, 0));
    }

    // What a numbered desk does, as the desk program does it.

    bool pauseLine(ModelDesk &d, int i)
    {
        ModelLine &l = d.lines[i];
        if (l.state != ModelLine::State::Running)
            return true;
        count("holds");
        l.banked += (m_nowMs - l.sinceMs) / Second;
        l.state = ModelLine::State::Held;
        l.sinceMs = m_nowMs;
        ++l.holds;
        return keep(d, Kept{.kind = 'p', .line = i, .talk = l.banked, .call = {}});
    }

    /// Start/Stop of line @p i: ends its call when it runs, else starts or
    /// resumes it after every running line was put on hold (a consult).
    bool toggle(ModelDesk &d, int i)
    {
        ModelLine &l = d.lines[i];
        if (l.state == ModelLine::State::Running) {
            l.banked += (m_nowMs - l.sinceMs) / Second;
            ModelCall call{.id = int(d.nextCallId++),
                           .line = i + 1,
                           .startMs = l.startMs,
                           .endMs = m_nowMs,
                           .talk = l.banked,
                           .hold = l.heldMs / Second,
                           .holds = l.holds,
                           .hour = hourOf(m_nowMs)};
            l = ModelLine();
            ++d.count;
            d.total += call.talk;
            d.average = deskAverage(d.total, d.count);
            d.undoable = call;
            if (!d.anyOpen())
                d.freeSinceMs = m_nowMs;
            return keep(d, Kept{.kind = 'e',
                                .line = i,
                                .talk = call.talk,
                                .hold = call.hold,
                                .holds = call.holds,
                                .count = d.count,
                                .average = d.average,
                                .call = call});
        }
        if (d.running() >= 0)
            count("lines started while another ran");
        for (int j = 0; j < 4; ++j) {
            if (!pauseLine(d, j))
                return false;
        }
        const bool begins = l.state == ModelLine::State::Idle;
        if (!begins)
            count("resumes");
        if (begins) {
            l = ModelLine();
            l.startMs = m_nowMs;
        } else {
            l.heldMs += m_nowMs - l.sinceMs;
        }
        l.state = ModelLine::State::Running;
        l.sinceMs = m_nowMs;
        return keep(d, Kept{.kind = 'b', .line = i, .talk = l.banked, .begins = begins, .call = {}});
    }

    bool undoLast(ModelDesk &d)
    {
        if (!d.undoable)
            return true;
        const ModelCall call = *std::exchange(d.undoable, std::nullopt);
        count(today(call.endMs) ? "Undo Last" : "Undo Last of a call of the day before");
        --d.count;
        d.total -= call.talk;
        d.average = deskAverage(d.total, d.count);
        return keep(d, Kept{.kind = 'u', .count = d.count, .average = d.average, .call = call});
    }

    /// Something a numbered desk's agent does, link or not.
    bool numberedAction(ModelDesk &d, int what)
    {
        const int running = d.running();
        if (what < 15 && d.undoable)
            return undoLast(d);
        if (what < 35 && running >= 0)
            return pauseLine(d, running);
        if (running >= 0 && m_random.bounded(100) < 65)
            return toggle(d, running); // the call ends
        QList<int> held, idle;
        for (int i = 0; i < 4; ++i) {
            if (d.lines[i].state == ModelLine::State::Held)
                held << i;
            else if (d.lines[i].state == ModelLine::State::Idle && i != running)
                idle << i;
        }
        if (!held.isEmpty() && m_random.bounded(2) == 0)
            return toggle(d, held[m_random.bounded(int(held.size()))]);
        if (!idle.isEmpty())
            return toggle(d, idle[m_random.bounded(int(idle.size()))]);
        return true;
    }

    void endCall(ModelDesk &d, bool undoFirst)
    {
        Agent &a = agentOf(d);
        if (undoFirst) {
            // Undo Last, then this call: the undone call leaves its hour.
            --a.hours[d.witnessed.takeLast()];
            a.measured.removeLast();
        } else {
            ++d.count;
            ++a.calls;
        }
        d.count += d.missed;
        a.calls += d.missed;
        a.unseen += d.missed;
        d.missed = 0;
        ++a.hours[hourOf(m_nowMs)];
        d.witnessed.append(hourOf(m_nowMs));
        d.average = 30 + m_random.bounded(600);
        RunFigures &run = a.runs[d.run];
        run.count = d.count;
        run.average = d.average;
        // The central measures the call from the arrival of its start to that of its end.
        a.measured.append(ModelCall{.line = d.line + 1,
                                    .startMs = d.lineStartMs,
                                    .endMs = m_nowMs,
                                    .talk = (m_nowMs - d.lineStartMs) / Second,
                                    .measuredThere = true,
                                    .hour = hourOf(m_nowMs)});
        d.shownInitials = d.initials;
        d.summaryToday = true;
        QVERIFY(send(d, summary(d) + "li00" + number(d.line) + "00:00"));
        d.line = -1;
        d.endedMs = m_nowMs;
    }

    /// The link drops. A numbered desk first hears the acknowledgement of all
    /// it sent, then forgets the last few of them, as when they were lost with the link.
    void disconnectDesk(ModelDesk &d)
    {
        if (d.numbered() && !d.kept.empty()) {
            QVERIFY(waitOnDesk(*d.socket, [&] {
                takeReplies(d);
                return d.acknowledged >= d.kept.back().seq;
            }));
            d.acknowledged = d.kept.back().seq - m_random.bounded(4);
        }
        note(d, QStringLiteral("closed its connection"));
        d.socket->disconnectFromHost();
        const QString key = Board::key(QString(), d.address());
        QVERIFY(QTest::qWaitFor([&] { return m_central->board().desks().value(key).connections == 0; },
                                Patience));
        d.socket.reset();
        linkLost(d);
    }

    /// What the central knew of the desk's calls in progress went with the link.
    void linkLost(ModelDesk &d)
    {
        d.offlineMs = m_nowMs;
        cutOff(d);
        d.startSeen = {};
        forgetAcknowledged(d);
    }

    /// A plain or extended desk's call in progress ends with its link, unsent.
    static void cutOff(ModelDesk &d)
    {
        if (d.speech == Speech::Plain && d.line >= 0)
            d.dangling[d.line] = true;
        d.line = -1;
    }

    /// The desk forgets what the central acknowledged: the central has it.
    void forgetAcknowledged(ModelDesk &d)
    {
        while (!d.kept.empty() && d.kept.front().seq <= d.acknowledged) {
            delivered(d, d.kept.front());
            d.kept.pop_front();
        }
    }

    void newRun(ModelDesk &d)
    {
        d.run = QByteArray::number(m_random.generate64() | (quint64(1) << 63), 16);
        d.count = 0;
        d.total = 0;
        d.missed = 0;
        d.witnessed.clear();
        // The program ends: what it kept for the central is gone with it.
        d.lines = {};
        d.kept.clear();
        d.nextSeq = 1;
        d.acknowledged = 0;
        d.delivered = 0;
        d.undoable.reset();
        d.runStartMs = d.freeSinceMs = m_nowMs;
        static const char *const names[] = {"AN", "BO", "CE", "DI", "AB", "A1", "EF"};
        // Digit initials only where the desk says them in its session record.
        do {
            d.initials = names[m_random.bounded(7)];
        } while (d.speech == Speech::Plain && d.initials == "A1");
        note(d, QStringLiteral("a new run %1 of %2")
                    .arg(QString::fromLatin1(d.run), QString::fromLatin1(d.initials)));
    }

    // The model's board and the central's, as lines to compare.

    QString stateOf(const ModelDesk &d) const
    {
        if (!d.socket)
            return QStringLiteral("offline");
        if (d.numbered()) {
            if (d.running() >= 0)
                return QStringLiteral("talking");
            return d.anyOpen() ? QStringLiteral("holding") : QStringLiteral("free");
        }
        return d.line >= 0 ? QStringLiteral("talking") : QStringLiteral("free");
    }

    /// The average the central is to show for @p a: a plain desk's figures
    /// tell it, as their counts and averages at the end and at midnight do; a
    /// numbered desk's calls tell it, within the rounding of its averages.
    QString averageOf(const Agent &a, bool numbered) const
    {
        if (a.calls == 0)
            return QStringLiteral("0");
        if (!numbered) {
            qint64 seconds = 0;
            for (const RunFigures &r : a.runs)
                seconds += std::max<qint64>(0, r.count * r.average - r.baseSeconds);
            return QString::number((seconds + a.calls / 2) / a.calls);
        }
        qint64 rounding = 0;
        for (const RunFigures &r : a.runs)
            rounding += r.count + r.baseCount;
        const qint64 exact = (a.talk + a.calls / 2) / a.calls;
        const qint64 off = (rounding + 2 * a.calls - 1) / (2 * a.calls) + 1;
        return range(std::max<qint64>(0, exact - off), exact + off);
    }

    QString callText(const ModelCall &c) const
    {
        return QStringLiteral("line %1 start %2 end %3 talk %4 hold %5 holds %6 hour %7")
            .arg(c.line)
            .arg(c.startKnown ? around(c.startMs)
                              : QStringLiteral("~%1..%2")
                                    .arg(c.startMs - m_originMs)
                                    .arg(c.endMs + slack() - m_originMs))
            .arg(around(c.endMs))
            .arg(c.measuredThere ? range(c.talk - 1 - slack() / Second, c.talk + 1 + slack() / Second)
                                 : QString::number(c.talk))
            .arg(c.hold)
            .arg(c.holds)
            .arg(c.hour);
    }

    /// Per agent with calls of the day: its calls and hours, its figures and, @p withCalls, each call.
    QStringList expectedAgents(const std::map<QString, Agent> &agents, bool withCalls) const
    {
        QStringList lines;
        for (const auto &[key, a] : agents) {
            if (a.calls == 0)
                continue;
            const QString address = key.mid(key.indexOf(QLatin1Char('@')) + 1);
            const bool numbered = m_desks[address.section(QLatin1Char('.'), 3).toInt() - 1].numbered();
            QStringList hours;
            for (int h = 0; h < 24; ++h) {
                if (a.hours[h] != 0)
                    hours << QStringLiteral("%1h:%2").arg(h).arg(a.hours[h]);
            }
            lines << QStringLiteral("%1 calls %2 unseen %3 %4")
                         .arg(key)
                         .arg(a.calls)
                         .arg(a.unseen)
                         .arg(hours.join(QLatin1Char(' ')));
            qint64 longest = -1, hold = 0, holds = 0, firstLow = 0, firstHigh = 0, last = 0;
            for (const ModelCall &c : a.measured) {
                longest = std::max(longest, c.talk);
                hold += c.hold;
                holds += c.holds;
                const qint64 high = c.startKnown ? c.startMs : c.endMs;
                firstLow = firstLow == 0 ? c.startMs : std::min(firstLow, c.startMs);
                firstHigh = firstHigh == 0 ? high : std::min(firstHigh, high);
                last = std::max(last, c.endMs);
            }
            const qint64 known = a.measured.size();
            const qint64 longestSlack = numbered ? 0 : 1 + slack() / Second;
            lines << QStringLiteral(
                         "%1 figures average %2 measured %3 longest %4 hold %5 holds %6 first %7 last %8")
                         .arg(key, averageOf(a, numbered))
                         .arg(known)
                         .arg(known == 0         ? QStringLiteral("-")
                              : longestSlack > 0 ? range(longest - longestSlack, longest + longestSlack)
                                                 : QString::number(longest))
                         .arg(known == 0 ? QStringLiteral("-") : QString::number((hold + known / 2) / known))
                         .arg(holds)
                         .arg(known == 0 ? QStringLiteral("-")
                                         : QStringLiteral("~%1..%2")
                                               .arg(firstLow - m_originMs)
                                               .arg(firstHigh + slack() - m_originMs))
                         .arg(known == 0 ? QStringLiteral("-") : around(last));
            QList<ModelCall> byEnd = a.measured;
            std::stable_sort(byEnd.begin(), byEnd.end(),
                             [](const ModelCall &x, const ModelCall &y) { return x.endMs < y.endMs; });
            for (qsizetype i = 0; withCalls && i < byEnd.size(); ++i)
                lines << QStringLiteral("%1 call %2 %3").arg(key).arg(i + 1).arg(callText(byEnd[i]));
        }
        return lines;
    }

    QStringList expected() const
    {
        QStringList lines = expectedAgents(m_agents, true);
        qint64 calls = 0, unseen = 0;
        QMap<QString, qint64> deskCalls;
        for (const auto &[key, a] : m_agents) {
            calls += a.calls;
            unseen += a.unseen;
            deskCalls[key.mid(key.indexOf(QLatin1Char('@')) + 1)] += a.calls;
        }
        std::array<qint64, 4> states{}; // talking, holding, free, offline
        qint64 open = 0, held = 0, connected = 0, desks = 0;
        for (const ModelDesk &d : m_desks) {
            if (!d.socket && !d.heardToday)
                continue;
            ++desks;
            const QString state = stateOf(d);
            states[state == QLatin1String("talking")   ? 0
                   : state == QLatin1String("holding") ? 1
                   : state == QLatin1String("free")    ? 2
                                                       : 3]++;
            QString since = QStringLiteral("-");
            QStringList openCalls;
            const QString initials = QString::fromLatin1(d.shownInitials);
            const Agent *a = nullptr;
            if (const auto it = m_agents.find(initials + QLatin1Char('@') + d.address());
                it != m_agents.end())
                a = &it->second;
            if (!d.socket) {
                since = around(d.offlineMs > 0 ? d.offlineMs : d.lastRecordMs);
            } else {
                ++connected;
                if (d.numbered()) {
                    for (int i = 0; i < 4; ++i) {
                        const ModelLine &l = d.lines[i];
                        if (l.state == ModelLine::State::Idle)
                            continue;
                        if (l.state == ModelLine::State::Held) {
                            ++held;
                            openCalls << QStringLiteral("line%1 held since %2 talk %3")
                                             .arg(i + 1)
                                             .arg(around(l.sinceMs))
                                             .arg(l.banked);
                        } else {
                            ++open;
                            openCalls << QStringLiteral("line%1 runs since %2")
                                             .arg(i + 1)
                                             .arg(around(l.sinceMs - l.banked * Second));
                        }
                    }
                    if (openCalls.isEmpty())
                        since = around(d.freeSinceMs);
                } else if (d.line >= 0) {
                    ++open;
                    openCalls
                        << QStringLiteral("line%1 runs since %2").arg(d.line + 1).arg(around(d.lineStartMs));
                } else {
                    since = around(std::max(d.connectedMs, d.endedMs));
                }
            }
            lines << QStringLiteral(
                         "desk %1 %2 %3 since %4 calls %5 average %6 unseen %7 deskCalls %8 open %9")
                         .arg(d.address(), initials, state, since)
                         .arg(a ? a->calls : 0)
                         .arg(a ? averageOf(*a, d.numbered()) : QStringLiteral("0"))
                         .arg(a ? a->unseen : 0)
                         .arg(deskCalls.value(d.address()))
                         .arg(openCalls.isEmpty() ? QStringLiteral("-") : openCalls.join(QLatin1Char(' ')));
        }
        lines.sort();
        lines << QStringLiteral("centre calls %1 unseen %2 open %3 held %4 desks %5 connected %6 talking %7 "
                                "holding %8 free %9 offline %10")
                     .arg(calls)
                     .arg(unseen)
                     .arg(open)
                     .arg(held)
                     .arg(desks)
                     .arg(connected)
                     .arg(states[0])
                     .arg(states[1])
                     .arg(states[2])
                     .arg(states[3]);
        return lines;
    }

    QString actualTime(const QJsonValue &value) const
    {
        return value.isNull() || value.isUndefined() ? QStringLiteral("-") : time(value.toInteger());
    }

    /// The agents of @p hours (BoardJson::hours(), /api/hours) as expectedAgents() tells them.
    QStringList actualAgents(const QJsonObject &hours) const
    {
        QStringList lines = agentLines(hours);
        for (const QJsonValue &value : hours.value(QStringLiteral("agents")).toArray()) {
            const QJsonObject a = value.toObject();
            const QString key = a.value(QStringLiteral("initials")).toString() + QLatin1Char('@') +
                                a.value(QStringLiteral("desk")).toString();
            lines << QStringLiteral(
                         "%1 figures average %2 measured %3 longest %4 hold %5 holds %6 first %7 last %8")
                         .arg(key)
                         .arg(a.value(QStringLiteral("average")).toInteger())
                         .arg(a.value(QStringLiteral("measuredCalls")).toInteger())
                         .arg(a.value(QStringLiteral("longest")).isNull()
                                  ? QStringLiteral("-")
                                  : QString::number(a.value(QStringLiteral("longest")).toInteger()))
                         .arg(a.value(QStringLiteral("averageHold")).isNull()
                                  ? QStringLiteral("-")
                                  : QString::number(a.value(QStringLiteral("averageHold")).toInteger()))
                         .arg(a.value(QStringLiteral("holds")).toInteger())
                         .arg(actualTime(a.value(QStringLiteral("first"))),
                              actualTime(a.value(QStringLiteral("last"))));
        }
        return lines;
    }

    QStringList actual() const
    {
        const Board::Filter all{QString(), true};
        const Board &board = m_central->board();
        QStringList lines = actualAgents(BoardJson::hours(board, all));
        QMap<QString, int> perAgent;
        for (const Board::CallRow &row : board.calls(all)) {
            const QString key = row.initials + QLatin1Char('@') + row.desk;
            const EndedCall &c = row.call;
            lines << QStringLiteral("%1 call %2 line %3 start %4 end %5 talk %6 hold %7 holds %8 hour %9")
                         .arg(key)
                         .arg(++perAgent[key])
                         .arg(c.line)
                         .arg(time(c.startMs), time(c.endMs))
                         .arg(c.talkSeconds)
                         .arg(c.holdSeconds)
                         .arg(c.holds)
                         .arg(c.hour);
        }
        const QJsonObject snapshot = BoardJson::snapshot(board, all, 0);
        for (const QJsonValue &value : snapshot.value(QStringLiteral("desks")).toArray()) {
            const QJsonObject d = value.toObject();
            QStringList openCalls;
            for (const QJsonValue &call : d.value(QStringLiteral("openCalls")).toArray()) {
                const QJsonObject c = call.toObject();
                if (c.value(QStringLiteral("held")).toBool())
                    openCalls << QStringLiteral("line%1 held since %2 talk %3")
                                     .arg(c.value(QStringLiteral("line")).toInteger())
                                     .arg(actualTime(c.value(QStringLiteral("heldSince"))))
                                     .arg(c.value(QStringLiteral("talk")).toInteger());
                else
                    openCalls << QStringLiteral("line%1 runs since %2")
                                     .arg(c.value(QStringLiteral("line")).toInteger())
                                     .arg(actualTime(c.value(QStringLiteral("since"))));
            }
            lines << QStringLiteral(
                         "desk %1 %2 %3 since %4 calls %5 average %6 unseen %7 deskCalls %8 open %9")
                         .arg(d.value(QStringLiteral("desk")).toString(),
                              d.value(QStringLiteral("initials")).toString(),
                              d.value(QStringLiteral("state")).toString(),
                              actualTime(d.value(QStringLiteral("stateSince"))))
                         .arg(d.value(QStringLiteral("calls")).toInteger())
                         .arg(d.value(QStringLiteral("average")).toInteger())
                         .arg(d.value(QStringLiteral("unseen")).toInteger())
                         .arg(d.value(QStringLiteral("deskCalls")).toInteger())
                         .arg(openCalls.isEmpty() ? QStringLiteral("-") : openCalls.join(QLatin1Char(' ')));
        }
        lines.sort();
        const QJsonObject centre = snapshot.value(QStringLiteral("centre")).toObject();
        const QJsonObject states = centre.value(QStringLiteral("agents")).toObject();
        lines << QStringLiteral("centre calls %1 unseen %2 open %3 held %4 desks %5 connected %6 talking %7 "
                                "holding %8 free %9 offline %10")
                     .arg(centre.value(QStringLiteral("calls")).toInteger())
                     .arg(centre.value(QStringLiteral("unseen")).toInteger())
                     .arg(centre.value(QStringLiteral("openCalls")).toInteger())
                     .arg(centre.value(QStringLiteral("held")).toInteger())
                     .arg(centre.value(QStringLiteral("desks")).toInteger())
                     .arg(centre.value(QStringLiteral("connected")).toInteger())
                     .arg(states.value(QStringLiteral("talking")).toInteger())
                     .arg(states.value(QStringLiteral("holding")).toInteger())
                     .arg(states.value(QStringLiteral("free")).toInteger())
                     .arg(states.value(QStringLiteral("offline")).toInteger());
        return lines;
    }

    /// Waits until the board shows what the model says; when it never does,
    /// fails with the lines that differ and what happened to those desks lately.
    void checkBoard(const QString &when)
    {
        QVERIFY2(m_wrongMessages.isEmpty(), qPrintable(m_wrongMessages.join(QLatin1Char('\n'))));
        compareLines(
            when, [this] { return expected(); }, [this] { return actual(); });
        if (!QTest::currentTestFailed())
            m_slackMs = std::max(m_slackMs, m_clock.nowMs() - m_nowMs);
    }

    /// Yesterday as a central reads it from the store (/api/hours?date=), with what came late of it.
    void checkYesterday(const QString &when)
    {
        const QString day = QDateTime::fromMSecsSinceEpoch(m_yesterdayStartMs).date().toString(Qt::ISODate);
        compareLines(
            when + QStringLiteral(", the day before as stored"),
            [this] {
                QStringList lines = expectedAgents(m_yesterday, false);
                lines.sort();
                return lines;
            },
            [&] {
                const HttpAnswer answer =
                    httpGet(m_central->httpPort(), QStringLiteral("/api/hours?date=") + day);
                QStringList lines = actualAgents(QJsonDocument::fromJson(answer.body).object());
                lines.sort();
                return lines;
            });
    }

    /// Waits until @p actual gives what @p expected says; when it never does,
    /// fails with the lines that differ and what happened to those desks lately.
    template <typename Expected, typename Actual>
    void compareLines(const QString &when, Expected expected, Actual actual)
    {
        if (QTest::qWaitFor([&] { return linesMatch(expected(), actual()); }, Patience))
            return;
        // Each line by what it is about: a desk, an agent's figures, one of an agent's calls, the centre.
        const auto byKey = [](const QStringList &lines) {
            QMap<QString, QString> keyed;
            for (const QString &line : lines) {
                const QStringList t = line.split(QLatin1Char(' '));
                keyed.insert(t.value(1) == QLatin1String("call") ? t.mid(0, 3).join(QLatin1Char(' '))
                                                                 : t.mid(0, 2).join(QLatin1Char(' ')),
                             line);
            }
            return keyed;
        };
        const QMap<QString, QString> meant = byKey(expected()), shown = byKey(actual());
        QStringList differ;
        QSet<QString> keys(meant.keyBegin(), meant.keyEnd());
        keys.unite(QSet<QString>(shown.keyBegin(), shown.keyEnd()));
        QStringList sorted = keys.values();
        sorted.sort();
        for (const QString &key : sorted) {
            const QString e = meant.value(key), a = shown.value(key);
            if (!linesMatch({e}, {a}))
                differ << QStringLiteral("expected: %1\n  actual: %2").arg(e, a);
        }
        QSet<int> told;
        for (const QString &line : differ) {
            for (const ModelDesk &d : m_desks) {
                if (line.contains(d.address() + QLatin1Char(' ')) && !told.contains(d.index)) {
                    told.insert(d.index);
                    qWarning("desk %s lately:\n  %s", qPrintable(d.address()),
                             qPrintable(d.trail.join(QStringLiteral("\n  "))));
                }
            }
        }
        qWarning("seed %u, %s, times in ms since the first midnight, slack %lld ms; differing lines:\n%s",
                 m_seed, qPrintable(when), slack(), qPrintable(differ.join(QLatin1Char('\n'))));
        QFAIL("the board differs from the model");
    }

    /// The central stops cleanly and starts again; every desk connects again.
    void restartCentral()
    {
        count("central restarts");
        QVERIFY(QTest::qWaitFor([&] { return m_central->store().status().queued == 0; }, Patience));
        for (ModelDesk &d : m_desks) {
            note(d, QStringLiteral("the central restarts"));
            if (d.socket) {
                takeReplies(d);
                d.socket.reset();
            }
            d.offlineMs = 0;
            d.startSeen = {};
            forgetAcknowledged(d);
            if (d.speech == Speech::Plain)
                cutOff(d); // a plain desk's call in progress is not known until its next record
        }
        m_central.reset();
        startCentral();
        for (ModelDesk &d : m_desks)
            QVERIFY(connectDesk(d));
    }

    /// A central that reads a day from the store reads that day's records and
    /// where each desk's count stood before: of a call begun before the day
    /// it does not know the start. A numbered desk still tells the talk; of
    /// another desk's call the central knows the line only.
    static void forgetStartsBefore(std::map<QString, Agent> &agents, qint64 dayStartMs)
    {
        for (auto &[key, a] : agents) {
            for (ModelCall &c : a.measured) {
                if (c.startMs >= dayStartMs)
                    continue;
                c.startKnown = false;
                if (c.measuredThere) {
                    c.startMs = c.endMs;
                    c.talk = 0;
                }
            }
        }
    }

    void startCentral()
    {
        forgetStartsBefore(m_agents, m_dayStartMs);
        // What the new central reads of an extended desk that is not back yet: the
        // day's records and its last summary before it, with the session records
        // around that summary. With no summary before the day nor in it, a session
        // said on an earlier day is not read: no initials until the desk says them
        // again. (A numbered run is carried, as a board that ran through midnight keeps it.)
        for (ModelDesk &d : m_desks) {
            if (d.speech == Speech::Extended && !today(d.sessionToldMs) && !d.summaryBefore &&
                !d.summaryToday)
                d.shownInitials.clear();
        }
        m_central = std::make_unique<Central>(m_options, Central::LineSink(), &m_clock);
        QVERIFY2(m_central->start(), qPrintable(m_central->errorString()));
        QVERIFY(QTest::qWaitFor([&] { return m_central->seeded(); }, Patience));
        // What the start took is no time of the model's.
        advance(Second);
    }

    /// The central goes away at once, with a numbered desk's record perhaps
    /// still on its way; while it is away the desks go on; when it is back,
    /// most desks connect at once, the rest later.
    void killCentral()
    {
        count("central kills");
        std::vector<ModelDesk *> onTheWay;
        for (ModelDesk &d : m_desks) {
            if (d.numbered() && d.socket && d.running() >= 0)
                onTheWay.push_back(&d);
        }
        ModelDesk *late = onTheWay.empty() ? nullptr : onTheWay[m_random.bounded(int(onTheWay.size()))];
        if (late) {
            // The call ends; its record is written and not waited for: the
            // central may or may not take it before it goes.
            ModelDesk &d = *late;
            const int line = d.running();
            QTcpSocket *socket = std::exchange(d.socket, nullptr).release();
            QVERIFY(toggle(d, line)); // kept only: the link is taken out of the desk's hands
            d.socket.reset(socket);
            const Kept &k = d.kept.back();
            note(d, QStringLiteral("sent, unawaited, %1")
                        .arg(QString::fromLatin1(encoded(k, 0).toPercentEncoding(" "))));
            d.socket->write(encoded(k, 0));
            d.socket->flush();
        }
        m_central.reset();
        for (ModelDesk &d : m_desks) {
            note(d, QStringLiteral("the central is gone"));
            if (d.socket) {
                takeReplies(d);
                d.socket.reset();
                linkLost(d);
            }
            d.offlineMs = 0; // the new central saw no close: the last record is the nearest it knows
        }
        // Away for a while: numbered desks work on, the others' calls go unseen.
        const int steps = m_random.bounded(2, 8);
        for (int i = 0; i < steps; ++i) {
            advance(m_random.bounded(1, 200) * Second);
            ModelDesk &d = m_desks[m_random.bounded(DeskCount)];
            if (d.numbered())
                QVERIFY(numberedAction(d, m_random.bounded(100)));
            else if (d.count >= 1)
                d.missed += m_random.bounded(2);
        }
        startCentral();
        if (QTest::currentTestFailed())
            return;
        if (late) // its last record is sure to be there before anything is compared
            QVERIFY(connectDesk(*late));
        for (ModelDesk &d : m_desks) {
            if (&d != late && m_random.bounded(4) != 0)
                QVERIFY(connectDesk(d));
        }
    }

    /// Midnight: every agent starts from zero; the desks' counts run on.
    void midnight()
    {
        m_nowMs = QDateTime(m_date, QTime(23, 59, 59, 900)).toMSecsSinceEpoch();
        m_clock.setNow(m_nowMs);
        m_date = m_date.addDays(1);
        QTRY_COMPARE_WITH_TIMEOUT(m_central->board().day(), m_date.toString(Qt::ISODate), Patience);
        m_nowMs = QDateTime(m_date, QTime(0, 0, 30)).toMSecsSinceEpoch();
        m_yesterdayStartMs = std::exchange(m_dayStartMs, QDateTime(m_date, QTime(0, 0)).toMSecsSinceEpoch());
        m_clock.setNow(m_nowMs);
        m_yesterday = std::exchange(m_agents, {});
        forgetStartsBefore(m_yesterday, m_yesterdayStartMs);
        for (ModelDesk &d : m_desks) {
            d.witnessed.clear();
            d.dangling = {};
            d.summaryBefore = d.summaryBefore || d.summaryToday;
            d.summaryToday = false;
            d.heardToday = false;
            d.lastRecordMs = 0;
            if (!d.socket)
                d.offlineMs = 0; // off the board until heard again
            // Where the run's figures stood at midnight is where today counts from.
            RunFigures &run = agentOf(d).runs[d.run];
            run.count = run.baseCount = d.count;
            run.average = d.average;
            run.baseSeconds = d.count * d.average;
            note(d, QStringLiteral("a new day"));
        }
    }

    void step(ModelDesk &d, int what)
    {
        if (!d.socket) {
            // A numbered desk works on without its link; any desk comes back in time.
            if (d.numbered() && what < 50)
                QVERIFY(numberedAction(d, m_random.bounded(100)));
            else if (d.numbered() && what < 55) {
                count("runs begun with the link down");
                newRun(d); // the program started again with the link down: what it kept is lost
            } else {
                QVERIFY(connectDesk(d));
            }
            return;
        }
        if (what >= 68) {
            if (what < 69)
                restartCentral();
            else if (what < 70)
                killCentral();
            else if (what < 72) {
                count("quiet whiles");
                advance(m_random.bounded(16, 60) * Minute); // a quiet while: nobody is closed for it
            }
            return;
        }
        if (d.numbered()) {
            if (what < 50) {
                QVERIFY(numberedAction(d, m_random.bounded(100)));
            } else if (what < 60) {
                // The link drops; the desk works on and comes back later.
                disconnectDesk(d);
            } else if (what < 64) {
                disconnectDesk(d);
                newRun(d);
                QVERIFY(connectDesk(d));
            } else {
                QVERIFY(numberedAction(d, m_random.bounded(100)));
            }
            return;
        }
        if (what < 45) {
            // A start record with no end stays in the stored day: read back after a
            // restart, the next start on that line (a plain desk tells no resume
            // apart) takes the call as going on since then. The agent takes another line.
            QList<int> lines;
            for (int i = 0; i < 4; ++i) {
                if (!d.dangling[i])
                    lines << i;
            }
            if (d.line < 0 && !lines.isEmpty()) {
                d.line = lines[m_random.bounded(int(lines.size()))];
                d.lineStartMs = m_nowMs;
                QVERIFY(send(d, "li01" + number(d.line) + "00:00"));
            } else if (d.line >= 0) {
                endCall(d, false);
            }
        } else if (what < 55 && d.line >= 0 && d.count >= 2 && !d.witnessed.isEmpty() && d.missed == 0) {
            endCall(d, true);
        } else if (what < 62) {
            // The link drops; calls go on unseen; the desk comes back later.
            disconnectDesk(d);
            if (d.count >= 1)
                d.missed += m_random.bounded(3);
        } else if (what < 68) {
            // The desk program is started again, by the same agent or the next one.
            disconnectDesk(d);
            newRun(d);
            QVERIFY(connectDesk(d));
        }
    }

    /// The last minutes of a day and the first of the next: calls end and
    /// are taken back just before midnight and just after, and desks whose
    /// link is down then tell what they did before midnight only after it.
    void aroundMidnight()
    {
        m_nowMs = std::max(m_nowMs, QDateTime(m_date, QTime(23, 50)).toMSecsSinceEpoch());
        advance(Second);
        for (ModelDesk &d : m_desks) {
            if (!d.numbered() || m_random.bounded(3) != 0)
                continue;
            advance(m_random.bounded(1, 20) * Second);
            if (d.socket && m_random.bounded(3) == 0)
                disconnectDesk(d);
            if (d.running() >= 0)
                QVERIFY(toggle(d, d.running()));
            else
                QVERIFY(numberedAction(d, m_random.bounded(100)));
            if (d.undoable && m_random.bounded(3) == 0)
                QVERIFY(undoLast(d)); // Undo Last, the day's last action
            if (QTest::currentTestFailed())
                return;
        }
        checkBoard(QStringLiteral("day %1, before midnight").arg(m_day + 1));
        if (QTest::currentTestFailed())
            return;
        midnight();
        if (QTest::currentTestFailed())
            return;
        checkBoard(QStringLiteral("day %1, midnight").arg(m_day + 1));
        if (QTest::currentTestFailed())
            return;
        for (ModelDesk &d : m_desks) {
            if (!d.numbered() || m_random.bounded(3) != 0)
                continue;
            advance(m_random.bounded(1, 20) * Second);
            if (d.undoable && m_random.bounded(2) == 0)
                QVERIFY(undoLast(d)); // a call of yesterday taken back
            if (!d.socket)
                QVERIFY(connectDesk(d));
            if (QTest::currentTestFailed())
                return;
        }
        checkBoard(QStringLiteral("day %1, after midnight").arg(m_day + 2));
        if (QTest::currentTestFailed())
            return;
        checkYesterday(QStringLiteral("day %1, after midnight").arg(m_day + 2));
        if (QTest::currentTestFailed())
            return;
        m_nowMs = std::max(m_nowMs, QDateTime(m_date, QTime(8, 0)).toMSecsSinceEpoch());
        advance(Second);
    }

private Q_SLOTS:
    void randomDaysMatchTheModel_data()
    {
        QTest::addColumn<bool>("postgres");
        QTest::newRow("SQLite") << false;
        QTest::newRow("PostgreSQL") << true;
    }

    void randomDaysMatchTheModel()
    {
        QFETCH(bool, postgres);
        const quint32 seed = qEnvironmentVariableIsSet("ORLAVID_FIGURES_SEED")
                                 ? quint32(qEnvironmentVariableIntValue("ORLAVID_FIGURES_SEED"))
                                 : QRandomGenerator::global()->generate();
        qInfo("seed %u (replay with ORLAVID_FIGURES_SEED=%u)", seed, seed);
        m_seed = seed;
        m_random.seed(seed);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        central_test::PrivatePostgres server;
        if (postgres)
            QVERIFY2(server.start(QStringLiteral("figures")), qPrintable(server.error()));
        m_options = CentralOptions();
        m_options.listenAddress = QHostAddress::LocalHost;
        m_options.listenPort = 0;
        m_options.httpPort = 0;
        m_options.database =
            postgres ? server.url(QStringLiteral("figures")) : dir.filePath(QStringLiteral("central.sqlite"));
        m_options.stateDirectory = dir.path();
        m_date = QDate(2026, 12, 13);
        m_dayStartMs = m_originMs = m_yesterdayStartMs = QDateTime(m_date, QTime(0, 0)).toMSecsSinceEpoch();
        m_yesterday.clear();
        m_nowMs = QDateTime(m_date, QTime(8, 0)).toMSecsSinceEpoch();
        m_slackMs = 0;
        m_clock.setNow(m_nowMs);
        m_central = std::make_unique<Central>(m_options, Central::LineSink(), &m_clock);
        // Also when a check fails: the central goes before its files and its database.
        const auto stop = qScopeGuard([this] {
            m_desks.clear();
            m_central.reset();
        });
        QVERIFY2(m_central->start(), qPrintable(m_central->errorString()));
        m_desks.clear();
        m_agents.clear();
        m_events.clear();
        m_wrongMessages.clear();
        m_desks.resize(DeskCount);
        for (int i = 0; i < DeskCount; ++i) {
            ModelDesk &d = m_desks[i];
            d.index = i;
            d.speech = Speech(m_random.bounded(3));
            newRun(d);
            QVERIFY(connectDesk(d));
        }

        const int days = qEnvironmentVariableIntValue("ORLAVID_FIGURES_DAYS") > 0
                             ? qEnvironmentVariableIntValue("ORLAVID_FIGURES_DAYS")
                             : 20;
        for (m_day = 0; m_day < days; ++m_day) {
            for (int s = 0; s < StepsPerDay; ++s) {
                advance(m_random.bounded(1, 400) * Second);
                // A record older than a day is no record for the central: no desk keeps its link down that
                // long.
                for (ModelDesk &late : m_desks) {
                    if (!late.socket && !late.kept.empty() &&
                        m_nowMs - late.kept.front().atMs > 20 * 60 * Minute)
                        QVERIFY(connectDesk(late));
                }
                ModelDesk &d = m_desks[m_random.bounded(DeskCount)];
                step(d, m_random.bounded(100));
                if (QTest::currentTestFailed())
                    return;
                checkBoard(QStringLiteral("day %1, step %2").arg(m_day + 1).arg(s + 1));
                if (QTest::currentTestFailed())
                    return;
            }
            // What came late of the day before is in its figures.
            if (m_day > 0)
                checkYesterday(QStringLiteral("day %1, evening").arg(m_day + 1));
            if (QTest::currentTestFailed())
                return;
            aroundMidnight();
            if (QTest::currentTestFailed())
                return;
        }
        QStringList events;
        for (const auto &[event, n] : m_events)
            events << QStringLiteral("%1: %2").arg(event).arg(n);
        qInfo("%s", qPrintable(events.join(QStringLiteral(", "))));
        // Over the days CI plays, every kind of event happens.
        if (days >= 20)
            QCOMPARE(m_events.size(), size_t(11));
    }
};

QTEST_GUILESS_MAIN(FiguresModelTest)
#include "figures_model_test.moc"
