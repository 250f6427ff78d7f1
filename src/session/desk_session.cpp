// SPDX-License-Identifier: MIT
#include "desk_session.h"

#include "records.h"

#include <QRandomGenerator>

DeskSession::DeskSession(SessionClocks clocks, QObject *parent)
    : QObject(parent)
    , m_clocks(std::move(clocks))
    , m_statistics(m_clocks.timeOfDay)
    , m_lines(m_clocks.monotonic)
    , m_runId(QRandomGenerator::system()->generate64())
{
    connect(&m_lines, &LineTimers::lineChanged, this, &DeskSession::lineChanged);
    connect(&m_lines, &LineTimers::stateChanged, this, [this](int line, LineState state) {
        if (state == LineState::Running)
            sendLineStarted(line);
        else if (state == LineState::Paused)
            sendLineHeld(line);
    });
    connect(&m_lines, &LineTimers::callEnded, this, &DeskSession::sendCallEnded);
    connect(&m_statistics, &CallStatistics::changed, this,
            [this] { Q_EMIT figuresChanged(m_statistics.figures()); });

    connect(&m_link, &CentralLink::connected, this, [this] { tellFirstAttempt(true, {}); });
    connect(&m_link, &CentralLink::failed, this,
            [this](const QString &message) { tellFirstAttempt(false, message); });
    connect(&m_link, &CentralLink::extended, this, &DeskSession::sendSession);
    connect(&m_link, &CentralLink::disconnected, this, &DeskSession::tellLink);
    connect(&m_link, &CentralLink::hostNameChanged, this, &DeskSession::tellLink);
    connect(&m_link, &CentralLink::retryScheduled, this, &DeskSession::tellLink);
    connect(&m_link, &CentralLink::retryStarted, this, &DeskSession::tellLink);
}

void DeskSession::setPeer(const QString &host, quint16 port)
{
    m_link.setPeer(host, port);
}

void DeskSession::open(const QString &initials)
{
    m_initials = initials;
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
    if (m_link.isConnected())
        status.state = LinkStatus::State::Connected;
    else if (status.nextAttemptInMs >= 0)
        status.state = LinkStatus::State::Waiting;
    else if (m_link.isConnecting())
        status.state = LinkStatus::State::Connecting;
    return status;
}

QDateTime DeskSession::now() const
{
    return m_clocks.timeOfDay();
}

void DeskSession::toggle(int line)
{
    if (!LineTimers::isLine(line))
        return;
    m_statistics.offerUndo();
    if (m_lines.state(line) == LineState::Running) {
        m_lines.toggle(line);
    } else {
        // Every running or paused line goes through the pause first, the
        // started one included, as the Pause buttons would take them.
        pauseAll();
        m_lines.toggle(line);
    }
    Q_EMIT lineRefreshed(line, m_lines.state(line));
    // Every Start/Stop shows each line anew, so a picture put right on disk
    // shows at the agent's next click.
    for (int i = 0; i < LineTimers::LineCount; ++i)
        Q_EMIT lineRefreshed(i, m_lines.state(i));
}

void DeskSession::pause(int line)
{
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
    m_statistics.undoLast();
}

void DeskSession::sendLineStarted(int line)
{
    m_link.send(Records::lineStatus(1, line));
    m_link.flush();
}

void DeskSession::sendCallEnded(int line, qint64 seconds)
{
    m_statistics.endCall(seconds);
    const qint64 average = m_statistics.averageSeconds();
    m_link.send(Records::callSummary(m_initials, m_statistics.callCount(), average / 60, average % 60));
    m_link.send(Records::lineStatus(0, line));
    m_link.flush();
}

void DeskSession::sendLineHeld(int line)
{
    if (!m_link.isExtended())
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

void DeskSession::tellLink()
{
    Q_EMIT linkChanged(linkStatus());
}

void DeskSession::tellFirstAttempt(bool connected, const QString &message)
{
    tellLink();
    if (!m_awaitingFirstAttempt)
        return;
    m_awaitingFirstAttempt = false;
    Q_EMIT firstAttemptEnded(connected, message);
}
