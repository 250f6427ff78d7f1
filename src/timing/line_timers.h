#pragma once

#include "clock.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>

class CallStatistics;
class PictureReader;
class ReportListener;

/// State of one telephone line.
enum class LineState : qint16 {
    Idle = 0,    ///< no call
    Running = 1, ///< a call is being timed
    Paused = 2,  ///< a call is on hold; its time does not count
};

/// Which status picture a line shows.
enum class PictureKind {
    BuiltInIdle, ///< the window's own idle picture, until a picture is first set
    Stop,        ///< stop.bmp: idle
    Go,          ///< go.bmp: running
    Pause,       ///< pause.bmp: paused
};

/// The four line timers: per line its state, the elapsed time of its call,
/// the caption and colour of its Start/Stop button and its status picture.
/// At most one line runs at a time. Ended calls go to the call statistics and,
/// with a report listener attached, starts and ends are told to it.
class LineTimers : public QObject
{
    Q_OBJECT

public:
    static constexpr qint16 LineCount = 4;
    static constexpr quint32 Green = 65280; ///< 0x00BBGGRR
    static constexpr quint32 Red = 255;     ///< 0x00BBGGRR

    LineTimers(CallStatistics &statistics, PictureReader &pictures,
               MonotonicSource monotonic = systemMonotonicSource(), QObject *parent = nullptr);

    /// Attaches the one report listener; may be left unattached.
    void setReportListener(ReportListener *listener);

    /// Start/Stop of a line: starts or resumes an idle or paused line, ends the
    /// call of a running one.
    void cmdIni_Click(qint16 Index);
    /// Pause of a line: pauses a running or paused line; nothing on an idle one.
    void cmdPause_Click(qint16 Index);
    /// Pauses every line, in the order of lines 1 to 4.
    void PauseAll();
    /// The one-second tick of a running line.
    void tmrTime_Timer(qint16 Index);

    LineState lineState(qint16 Index) const { return line(Index).state; }
    qint64 elapsedMinutes(qint16 Index) const { return line(Index).minutes; }
    qint64 elapsedSeconds(qint16 Index) const { return line(Index).seconds; }
    QString caption(qint16 Index) const;
    /// The Start/Stop button colour, 0x00BBGGRR: red while running, else green.
    quint32 colour(qint16 Index) const { return lineState(Index) == LineState::Running ? Red : Green; }
    PictureKind pictureKind(qint16 Index) const { return line(Index).pictureKind; }
    /// The picture last read for the line; null when the file could not be read
    /// or no picture has been set yet.
    QImage picture(qint16 Index) const { return line(Index).picture; }
    /// The line's 1000 ms timer.
    const QTimer &tmrTime(qint16 Index) const { return line(Index).timer; }

    static QString captionPrefix(LineState state);
    static QString pictureFile(LineState state);

Q_SIGNALS:
    /// Something shown for line @p Index changed.
    void lineChanged(qint16 Index);

private:
    struct Line
    {
        LineState state = LineState::Idle;
        qint64 minutes = 0;
        qint64 seconds = 0;
        PictureKind pictureKind = PictureKind::BuiltInIdle;
        QImage picture;
        QTimer timer;
        qint64 runningSince = 0;   ///< monotonic ns at the last start or resume
        qint64 secondsCounted = 0; ///< seconds added since then
    };

    Line &line(qint16 Index) { return m_lines.at(static_cast<std::size_t>(Index)); }
    const Line &line(qint16 Index) const { return m_lines.at(static_cast<std::size_t>(Index)); }
    static bool isLine(qint16 Index) { return Index >= 0 && Index < LineCount; }

    void setPicture(qint16 Index, LineState state);
    void switchTimerOn(qint16 Index);
    static void addSecond(Line &line);

    CallStatistics &m_statistics;
    PictureReader &m_pictures;
    MonotonicSource m_monotonic;
    ReportListener *m_listener = nullptr;
    std::array<Line, LineCount> m_lines;
};
