#include "line_timers.h"

#include "call_statistics.h"
#include "picture_reader.h"
#include "report_listener.h"

namespace {
constexpr int TickMs = 1000;
constexpr qint64 NsPerSecond = 1'000'000'000;
} // namespace

LineTimers::LineTimers(CallStatistics &statistics, PictureReader &pictures, MonotonicSource monotonic,
                       QObject *parent)
    : QObject(parent)
    , m_statistics(statistics)
    , m_pictures(pictures)
    , m_monotonic(std::move(monotonic))
{
    for (qint16 i = 0; i < LineCount; ++i) {
        QTimer &timer = line(i).timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(TickMs);
        connect(&timer, &QTimer::timeout, this, [this, i] { tmrTime_Timer(i); });
    }
}

void LineTimers::setReportListener(ReportListener *listener)
{
    m_listener = listener;
}

QString LineTimers::caption(qint16 Index) const
{
    return captionPrefix(lineState(Index)) + QString::number(Index + 1);
}

QString LineTimers::captionPrefix(LineState state)
{
    switch (state) {
    case LineState::Running:
        return QStringLiteral("Stop Timer ");
    case LineState::Paused:
        return QStringLiteral("Restart Timer ");
    case LineState::Idle:
        break;
    }
    return QStringLiteral("Start Timer ");
}

QString LineTimers::pictureFile(LineState state)
{
    switch (state) {
    case LineState::Running:
        return QStringLiteral("go.bmp");
    case LineState::Paused:
        return QStringLiteral("pause.bmp");
    case LineState::Idle:
        break;
    }
    return QStringLiteral("stop.bmp");
}

void LineTimers::cmdIni_Click(qint16 Index)
{
    if (!isLine(Index))
        return;
    m_statistics.setUndoAvailable(true);
    Line &clicked = line(Index);
    if (clicked.state == LineState::Idle || clicked.state == LineState::Paused) {
        // Start or resume: the elapsed time counts on from where it stands.
        PauseAll();
        switchTimerOn(Index);
        setPicture(Index, LineState::Running);
        clicked.state = LineState::Running;
        if (m_listener)
            m_listener->SendLineStatus(1, Index);
    } else {
        // Stop: the call has ended.
        clicked.timer.stop();
        setPicture(Index, LineState::Idle);
        clicked.state = LineState::Idle;
        m_statistics.AddEndedCall(clicked.minutes, clicked.seconds);
        clicked.minutes = 0;
        clicked.seconds = 0;
        m_statistics.CalcGemDuur();
        const qint64 averageMinutes = m_statistics.averageMinutes();
        const qint64 averageSeconds = m_statistics.averageSeconds();
        m_statistics.CountCallInHour();
        if (m_listener) {
            m_listener->SendCallSummary(m_statistics.AantalCalls(), averageMinutes, averageSeconds);
            m_listener->SendLineStatus(0, Index);
        }
    }
    for (qint16 i = 0; i < LineCount; ++i)
        setPicture(i, line(i).state);
    for (qint16 i = 0; i < LineCount; ++i)
        Q_EMIT lineChanged(i);
}

void LineTimers::cmdPause_Click(qint16 Index)
{
    if (!isLine(Index))
        return;
    Line &paused = line(Index);
    if (paused.state != LineState::Running && paused.state != LineState::Paused)
        return;
    paused.timer.stop();
    setPicture(Index, LineState::Paused);
    paused.state = LineState::Paused;
    Q_EMIT lineChanged(Index);
}

void LineTimers::PauseAll()
{
    for (qint16 i = 0; i < LineCount; ++i)
        cmdPause_Click(i);
}

void LineTimers::tmrTime_Timer(qint16 Index)
{
    if (!isLine(Index))
        return;
    Line &ticked = line(Index);
    // One second per tick; a tick that comes late (the event loop was held up
    // and Qt dropped the ticks in between) makes up every whole second that the
    // line has really run since its start or resume.
    const qint64 runSeconds = (m_monotonic() - ticked.runningSince) / NsPerSecond;
    const qint64 add = std::max<qint64>(1, runSeconds - ticked.secondsCounted);
    for (qint64 n = 0; n < add; ++n)
        addSecond(ticked);
    ticked.secondsCounted += add;
    Q_EMIT lineChanged(Index);
}

void LineTimers::addSecond(Line &line)
{
    ++line.seconds;
    if (line.seconds == 60) {
        line.seconds = 0;
        ++line.minutes;
    }
}

void LineTimers::switchTimerOn(qint16 Index)
{
    Line &started = line(Index);
    // Taken before the timer starts, so the first tick is never early by the clock.
    started.runningSince = m_monotonic();
    started.secondsCounted = 0;
    started.timer.start();
}

void LineTimers::setPicture(qint16 Index, LineState state)
{
    Line &shown = line(Index);
    switch (state) {
    case LineState::Idle:
        shown.pictureKind = PictureKind::Stop;
        break;
    case LineState::Running:
        shown.pictureKind = PictureKind::Go;
        break;
    case LineState::Paused:
        shown.pictureKind = PictureKind::Pause;
        break;
    }
    shown.picture = m_pictures.read(pictureFile(state));
}
