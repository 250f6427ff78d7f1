// SPDX-License-Identifier: MIT
#include "desk_session.h"

#include "records.h"
#include "wire_record.h"

#include <QRandomGenerator>

#include <algorithm>

namespace {

// Monotonic differences are turned into whole milliseconds by integer division, so 2'500'000 ns
// gives 2 ms.
constexpr qint64 NsPerMs = 1'000'000;
// Hold time goes out in whole seconds, truncated: 1'900'000'000 ns held gives 1.
constexpr qint64 NsPerSecond = 1'000'000'000;
/// The version of the extended link that numbers the records.
constexpr int NumberedVersion = 2;

} // namespace

// The initializers follow the members' declaration order. The statistics and the line timers read
// their clocks from m_clocks after it is moved in, and m_freeSinceNs copies m_openedNs, so
// reordering those members in the header would hand them unset values.
DeskSession::DeskSession(SessionClocks clocks, QObject *parent)
    : QObject(parent)
    , m_clocks(std::move(clocks))
    , m_statistics(m_clocks.timeOfDay)
    , m_lines(m_clocks.monotonic)
    , m_runId(QRandomGenerator::system()->generate64())
    , m_openedNs(m_clocks.monotonic())
    , m_freeSinceNs(m_openedNs)
{
    // Each line's span is brought up to date from stateChanged before its start or hold record
    // goes out. callEnded counts the call and sends its records.
    connect(&m_lines, &LineTimers::lineChanged, this, &DeskSession::lineChanged);
    connect(&m_lines, &LineTimers::stateChanged, this, &DeskSession::takeLineState);
    connect(&m_lines, &LineTimers::callEnded, this, &DeskSession::sendCallEnded);
    connect(&m_statistics, &CallStatistics::changed, this,
            [this] { Q_EMIT figuresChanged(m_statistics.figures()); });

    // A success and a failure both go through tellFirstAttempt, which always refreshes the link
    // status but reports only the first outcome after open().
    connect(&m_link, &CentralLink::connected, this, [this] { tellFirstAttempt(true, {}); });
    connect(&m_link, &CentralLink::failed, this,
            [this](const QString &message) { tellFirstAttempt(false, message); });
    // The version handshake: a greeting gets the offer and the session record; an accepted version
    // triggers the catch-up; each acknowledgement trims the kept records.
    connect(&m_link, &CentralLink::extended, this, &DeskSession::offerVersion);
    connect(&m_link, &CentralLink::versionAccepted, this, &DeskSession::takeVersion);
    connect(&m_link, &CentralLink::acknowledged, this, &DeskSession::takeAcknowledged);
    connect(&m_link, &CentralLink::disconnected, this, &DeskSession::tellLink);
    connect(&m_link, &CentralLink::hostNameChanged, this, &DeskSession::tellLink);
    connect(&m_link, &CentralLink::retryScheduled, this, &DeskSession::tellLink);
    connect(&m_link, &CentralLink::retryStarted, this, &DeskSession::tellLink);
}

void DeskSession::setPeer(const QString &host, quint16 port)
{
    m_link.setPeer(host, port);
}

// Each open() restarts the run's age. The free-since time moves only when no line is open, so an
// open call keeps the earlier mark.
void DeskSession::open(const QString &initials)
{
    m_initials = initials;
    m_openedNs = m_clocks.monotonic();
    if (!anyLineOpen())
        m_freeSinceNs = m_openedNs;
    // Set before the link opens, so the coming attempt's outcome, whenever it arrives, is the one
    // reported through firstAttemptEnded.
    m_awaitingFirstAttempt = true;
    m_link.open();
    tellLink();
}

void DeskSession::closeLink()
{
    m_link.close();
    tellLink();
}

CallFigures DeskSession::figures() const
{
    return m_statistics.figures();
}

LinkStatus DeskSession::linkStatus() const
{
    LinkStatus status;
    status.hostName = m_link.hostName();
    status.nextAttemptInMs = m_link.nextAttemptInMs();
    // Connected wins over everything. A planned retry counts as Waiting even while an attempt
    // might be under way. With none of the three, the state keeps its default of Closed.
    if (m_link.isConnected())
        status.state = LinkStatus::State::Connected;
    else if (status.nextAttemptInMs >= 0)
        status.state = LinkStatus::State::Waiting;
    else if (m_link.isConnecting())
        status.state = LinkStatus::State::Connecting;
    return status;
}

qint64 DeskSession::firstKept() const
{
    // With nothing kept, the next number to be given out stands in, so the run record still tells
    // where the numbering has reached.
    return m_kept.empty() ? m_nextSeq : m_kept.front().seq;
}

QDateTime DeskSession::now() const
{
    return m_clocks.timeOfDay();
}

void DeskSession::toggle(int line)
{
    if (!LineTimers::isLine(line))
        return;
    // The undo offer is made before the line changes, whatever the toggle then does.
    m_statistics.offerUndo();
    if (m_lines.state(line) == LineState::Running) {
        m_lines.toggle(line);
    } else {
        // Every running or paused line goes through the pause first, the
        // started one included, as the Pause buttons would take them.
        pauseAll();
        m_lines.toggle(line);
    }
    // The toggled line is shown here on its own and once more in the loop below.
    Q_EMIT lineRefreshed(line, m_lines.state(line));
    // Every Start/Stop shows each line anew, so a picture put right on disk
    // shows at the agent's next click.
    for (int i = 0; i < LineTimers::LineCount; ++i)
        Q_EMIT lineRefreshed(i, m_lines.state(i));
}

void DeskSession::pause(int line)
{
    // An idle line gives no refresh. Any other line is paused and shown as Paused, even if it was
    // paused already.
    if (m_lines.state(line) == LineState::Idle)
        return;
    // A paused line goes through the pause again: it stays paused, and is
    // shown anew as every pause shows it.
    m_lines.pause(line);
    Q_EMIT lineRefreshed(line, LineState::Paused);
}

void DeskSession::pauseAll()
{
    for (int i = 0; i < LineTimers::LineCount; ++i)
        pause(i);
}

void DeskSession::undoLast()
{
    // The count is compared before and after, so that only a real take-back becomes a numbered
    // record.
    const qint64 before = m_statistics.callCount();
    m_statistics.undoLast();
    // Only a call taken back lowers the count; a withdrawn offer is no record.
    if (m_statistics.callCount() == before)
        return;
    keep({.kind = Numbered::Kind::TakenBack,
          .count = m_statistics.callCount(),
          .average = m_statistics.averageSeconds()});
}

void DeskSession::takeLineState(int line, LineState state)
{
    const qint64 now = m_clocks.monotonic();
    LineSpan &span = m_spans[std::size_t(line)];
    // Leaving Idle starts a new call, so its hold totals start again from zero. Leaving Paused
    // adds the hold just ended: paused at 10 s and resumed at 14 s adds 4'000'000'000 ns.
    if (span.state == LineState::Idle) {
        span.heldNs = 0;
        span.holds = 0;
    } else if (span.state == LineState::Paused) {
        span.heldNs += now - span.sinceNs;
    }
    // A hold is counted when it starts, so one still under way is already in holds but not yet in
    // heldNs.
    if (state == LineState::Paused)
        ++span.holds;
    span.state = state;
    span.sinceNs = now;
    if (!anyLineOpen())
        m_freeSinceNs = now;

    if (state == LineState::Running)
        sendLineStarted(line);
    else if (state == LineState::Paused)
        sendLineHeld(line);
}

void DeskSession::sendLineStarted(int line)
{
    // Once the connection takes numbered records, the numbered record replaces the plain
    // line-status record.
    if (keep({.kind = Numbered::Kind::Begun, .line = line, .talk = m_lines.elapsedSeconds(line)}))
        return;
    m_link.send(Records::lineStatus(1, line));
    m_link.flush();
}

void DeskSession::sendCallEnded(int line, qint64 seconds)
{
    // The statistics take the call first, so the count and the average sent include it.
    m_statistics.endCall(seconds);
    const qint64 average = m_statistics.averageSeconds();
    const LineSpan &span = m_spans[std::size_t(line)];
    if (keep({.kind = Numbered::Kind::Counted,
              .line = line,
              .talk = std::max<qint64>(0, seconds),
              .holdSeconds = span.heldNs / NsPerSecond,
              .holds = span.holds,
              .count = m_statistics.callCount(),
              .average = average}))
        return;
    // The average is split into minutes and seconds: 125 gives 2 and 5.
    m_link.send(Records::callSummary(m_initials, m_statistics.callCount(), average / 60, average % 60));
    m_link.send(Records::lineStatus(0, line));
    m_link.flush();
}

void DeskSession::sendLineHeld(int line)
{
    // Without numbered records, a hold record goes only to a greeted connection; any other peer
    // hears nothing of a hold.
    if (keep({.kind = Numbered::Kind::Held, .line = line, .talk = m_lines.elapsedSeconds(line)}) ||
        !m_link.isExtended())
        return;
    m_link.send(Records::hold(line));
    m_link.flush();
}

void DeskSession::sendSession()
{
    // Whatever the central PC knew of the lines may be gone with it: each
    // line's state is told again, with the seconds its call has run.
    m_link.send(Records::session(m_runId, m_initials));
    for (int line = 0; line < LineTimers::LineCount; ++line) {
        const LineState state = m_lines.state(line);
        if (state != LineState::Idle)
            m_link.send(Records::lineState(line, state == LineState::Paused, m_lines.elapsedSeconds(line)));
    }
    m_link.flush();
}

void DeskSession::offerVersion()
{
    m_link.send(Records::VersionOffer.toByteArray());
    sendSession();
}

void DeskSession::takeVersion(int version)
{
    // Any other version leaves the connection on the plain records.
    if (version != NumberedVersion)
        return;
    // The run first, then all the central PC may lack of it, oldest first,
    // then where the desk stands now; each age as of this moment.
    const qint64 now = m_clocks.monotonic();
    m_link.send(Records::run(m_runId, m_initials, firstKept(), (now - m_openedNs) / NsPerMs));
    // The awaited acknowledgement is the newest record not older than the wire limit. It stays 0
    // if every kept record is older or none is kept.
    qint64 awaited = 0;
    for (const Numbered &record : m_kept) {
        m_link.send(encoded(record, now));
        // One older than a day is no record to the central PC, which never
        // acknowledges it but with a newer one.
        if ((now - record.atNs) / NsPerMs <= WireRecord::MaxRecordAgoMs)
            awaited = record.seq;
    }
    m_link.send(present(now));
    m_link.flush();
    m_link.awaitAcknowledgement(awaited);
}

void DeskSession::takeAcknowledged(qint64 seq)
{
    if (!speaksNumbered())
        return;
    // Acknowledgements are cumulative: with 5 to 9 kept, an acknowledgement of 7 leaves 8 and 9.
    while (!m_kept.empty() && m_kept.front().seq <= seq)
        m_kept.pop_front();
}

bool DeskSession::anyLineOpen() const
{
    return std::any_of(m_spans.cbegin(), m_spans.cend(),
                       [](const LineSpan &span) { return span.state != LineState::Idle; });
}

bool DeskSession::speaksNumbered() const
{
    return m_link.acceptedVersion() == NumberedVersion;
}

bool DeskSession::keep(Numbered record)
{
    // A number is used up and the record is kept even when no link is up. Going past MaxKept drops
    // the oldest, which moves firstKept() forward.
    record.seq = m_nextSeq++;
    record.atNs = m_clocks.monotonic();
    m_kept.push_back(record);
    if (qsizetype(m_kept.size()) > MaxKept)
        m_kept.pop_front();
    if (!speaksNumbered())
        return false;
    // A record sent as it happens has an age of 0. The same record resent by takeVersion carries
    // its age at that moment.
    m_link.send(encoded(record, record.atNs));
    m_link.flush();
    m_link.awaitAcknowledgement(record.seq);
    return true;
}

QByteArray DeskSession::encoded(const Numbered &record, qint64 nowNs) const
{
    // The age is measured from nowNs, so records resent in one batch share a single reference
    // time.
    const qint64 ago = (nowNs - record.atNs) / NsPerMs;
    switch (record.kind) {
    case Numbered::Kind::Begun:
        return Records::lineBegun(record.seq, ago, record.line, record.talk);
    case Numbered::Kind::Held:
        return Records::lineHeld(record.seq, ago, record.line, record.talk);
    case Numbered::Kind::Counted:
        return Records::callCounted(record.seq, ago, record.line, record.talk, record.holdSeconds,
                                    record.holds, record.count, record.average);
    case Numbered::Kind::TakenBack:
        return Records::callTakenBack(record.seq, ago, record.count, record.average);
    }
    // Reached only for a kind outside the four; an empty record is sent then.
    return {};
}

QByteArray DeskSession::present(qint64 nowNs) const
{
    // For each open line this gives whether it is held, its call's seconds, and the milliseconds
    // since its last change of state.
    QList<Records::OpenLine> open;
    for (int line = 0; line < LineTimers::LineCount; ++line) {
        const LineSpan &span = m_spans[std::size_t(line)];
        if (span.state != LineState::Idle)
            open.append({line, span.state == LineState::Paused, m_lines.elapsedSeconds(line),
                         (nowNs - span.sinceNs) / NsPerMs});
    }
    // Together with these lines goes how long it has been since the desk last had no open line.
    return Records::present((nowNs - m_freeSinceNs) / NsPerMs, open);
}

void DeskSession::tellLink()
{
    Q_EMIT linkChanged(linkStatus());
}

void DeskSession::tellFirstAttempt(bool connected, const QString &message)
{
    tellLink();
    // Later connects and failures only refresh the link status.
    if (!m_awaitingFirstAttempt)
        return;
    m_awaitingFirstAttempt = false;
    Q_EMIT firstAttemptEnded(connected, message);
}
