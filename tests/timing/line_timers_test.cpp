#include "call_statistics.h"
#include "fixed_clock.h"
#include "line_timers.h"
#include "picture_folder.h"
#include "report_listener.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace Qt::Literals::StringLiterals;

namespace {
/// Records what the line timers tell it, with the figures at that moment.
class RecordingListener : public ReportListener
{
public:
    explicit RecordingListener(const CallStatistics &statistics, const LineTimers *&lines)
        : m_statistics(statistics)
        , m_lines(lines)
    {
    }

    void SendLineStatus(qint16 state, qint16 line) override
    {
        events.append(QStringLiteral("status %1 %2").arg(state).arg(line));
        lineStateAtStatus.append(static_cast<int>(m_lines->lineState(line)));
    }
    void SendCallSummary(qint64 count, qint64 minutes, qint64 seconds) override
    {
        events.append(QStringLiteral("summary %1 %2:%3").arg(count).arg(minutes).arg(seconds));
        hourCountAtSummary = m_statistics.CallsPerHour(2);
        undoAvailableAtSummary = m_statistics.UndoAvailable();
    }

    QStringList events;
    QList<int> lineStateAtStatus;
    int hourCountAtSummary = -1;
    bool undoAvailableAtSummary = false;

private:
    const CallStatistics &m_statistics;
    const LineTimers *&m_lines;
};

/// Four lines with their statistics, pictures and a hand-driven clock.
struct Desk
{
    FixedClock clock{QTime(10, 30)};
    ManualMonotonic monotonic;
    PictureFolder folder;
    RecordingPictureReader pictures{folder.folder()};
    CallStatistics statistics{clock.source()};
    LineTimers lines{statistics, pictures, monotonic.source()};
    const LineTimers *linesPtr = &lines;
    RecordingListener listener{statistics, linesPtr};

    Desk() { lines.setReportListener(&listener); }

    /// Brings line @p index into @p state.
    void bring(qint16 index, LineState state)
    {
        if (state == LineState::Idle)
            return;
        lines.cmdIni_Click(index);
        if (state == LineState::Paused)
            lines.cmdPause_Click(index);
    }
    void tick(qint16 index, int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            monotonic.advanceMs(1000);
            lines.tmrTime_Timer(index);
        }
    }
    int running() const
    {
        int n = 0;
        for (qint16 i = 0; i < LineTimers::LineCount; ++i) {
            const bool isRunning = lines.lineState(i) == LineState::Running;
            n += isRunning ? 1 : 0;
            if (isRunning != lines.tmrTime(i).isActive())
                return -1; // a timer out of step with its line
        }
        return n;
    }
};
} // namespace

class LineTimersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startState()
    {
        Desk desk;
        for (qint16 i = 0; i < LineTimers::LineCount; ++i) {
            QCOMPARE(desk.lines.lineState(i), LineState::Idle);
            QCOMPARE(desk.lines.caption(i), QStringLiteral("Start Timer %1").arg(i + 1));
            QCOMPARE(desk.lines.colour(i), quint32(65280));
            QCOMPARE(desk.lines.pictureKind(i), PictureKind::BuiltInIdle);
            QVERIFY(!desk.lines.tmrTime(i).isActive());
            QCOMPARE(desk.lines.tmrTime(i).interval(), 1000);
            QCOMPARE(desk.lines.tmrTime(i).timerType(), Qt::PreciseTimer);
        }
    }

    // One line through every operation from every state.
    void stateTable_data()
    {
        QTest::addColumn<LineState>("from");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<LineState>("to");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<quint32>("colour");
        QTest::addColumn<qint64>("seconds"); // line 2 had 5 seconds before the operation
        QTest::addColumn<QStringList>("events");

        const QStringList none;
        QTest::newRow("idle start") << LineState::Idle << u"ini"_s << LineState::Running << u"Stop Timer 2"_s
                                    << quint32(255) << qint64(0) << QStringList{u"status 1 1"_s};
        QTest::newRow("idle pause") << LineState::Idle << u"pause"_s << LineState::Idle << u"Start Timer 2"_s
                                    << quint32(65280) << qint64(0) << none;
        QTest::newRow("idle pause all") << LineState::Idle << u"pauseAll"_s << LineState::Idle
                                        << u"Start Timer 2"_s << quint32(65280) << qint64(0) << none;
        QTest::newRow("running stop")
            << LineState::Running << u"ini"_s << LineState::Idle << u"Start Timer 2"_s << quint32(65280)
            << qint64(0) << QStringList{u"summary 1 0:5"_s, u"status 0 1"_s};
        QTest::newRow("running pause") << LineState::Running << u"pause"_s << LineState::Paused
                                       << u"Restart Timer 2"_s << quint32(65280) << qint64(5) << none;
        QTest::newRow("running pause all") << LineState::Running << u"pauseAll"_s << LineState::Paused
                                           << u"Restart Timer 2"_s << quint32(65280) << qint64(5) << none;
        QTest::newRow("running tick") << LineState::Running << u"tick"_s << LineState::Running
                                      << u"Stop Timer 2"_s << quint32(255) << qint64(6) << none;
        QTest::newRow("paused resume")
            << LineState::Paused << u"ini"_s << LineState::Running << u"Stop Timer 2"_s << quint32(255)
            << qint64(5) << QStringList{u"status 1 1"_s};
        QTest::newRow("paused pause") << LineState::Paused << u"pause"_s << LineState::Paused
                                      << u"Restart Timer 2"_s << quint32(65280) << qint64(5) << none;
        QTest::newRow("paused pause all") << LineState::Paused << u"pauseAll"_s << LineState::Paused
                                          << u"Restart Timer 2"_s << quint32(65280) << qint64(5) << none;
    }

    void stateTable()
    {
        QFETCH(LineState, from);
        QFETCH(QString, operation);
        Desk desk;
        if (from != LineState::Idle) {
            desk.lines.cmdIni_Click(1);
            desk.tick(1, 5);
            if (from == LineState::Paused)
                desk.lines.cmdPause_Click(1);
        }
        desk.listener.events.clear();

        if (operation == QLatin1String("ini"))
            desk.lines.cmdIni_Click(1);
        else if (operation == QLatin1String("pause"))
            desk.lines.cmdPause_Click(1);
        else if (operation == QLatin1String("pauseAll"))
            desk.lines.PauseAll();
        else
            desk.tick(1);

        QFETCH(LineState, to);
        QCOMPARE(desk.lines.lineState(1), to);
        QFETCH(QString, caption);
        QFETCH(quint32, colour);
        QFETCH(qint64, seconds);
        QFETCH(QStringList, events);
        QCOMPARE(desk.lines.caption(1), caption);
        QCOMPARE(desk.lines.colour(1), colour);
        QCOMPARE(desk.lines.elapsedSeconds(1), seconds);
        QCOMPARE(desk.lines.tmrTime(1).isActive(), to == LineState::Running);
        QCOMPARE(desk.listener.events, events);
    }

    void startingALinePausesTheRunningOne()
    {
        Desk desk;
        desk.lines.cmdIni_Click(0);
        desk.tick(0, 130);
        desk.listener.events.clear();

        desk.lines.cmdIni_Click(1);
        QCOMPARE(desk.lines.lineState(0), LineState::Paused);
        QCOMPARE(desk.lines.caption(0), QStringLiteral("Restart Timer 1"));
        QCOMPARE(desk.lines.elapsedMinutes(0), qint64(2));
        QCOMPARE(desk.lines.elapsedSeconds(0), qint64(10));
        QCOMPARE(desk.lines.lineState(1), LineState::Running);
        QCOMPARE(desk.listener.events, QStringList{QStringLiteral("status 1 1")});

        // Resuming line 1 pauses line 2 and counts on from 2:10.
        desk.lines.cmdIni_Click(0);
        QCOMPARE(desk.lines.lineState(1), LineState::Paused);
        desk.tick(0);
        QCOMPARE(desk.lines.elapsedMinutes(0), qint64(2));
        QCOMPARE(desk.lines.elapsedSeconds(0), qint64(11));
        QCOMPARE(desk.listener.events.last(), QStringLiteral("status 1 0"));

        // Stopping line 1 leaves paused line 2 paused.
        desk.lines.cmdIni_Click(0);
        QCOMPARE(desk.lines.lineState(1), LineState::Paused);
        QCOMPARE(desk.running(), 0);
    }

    // The stop hands the call over in a fixed order: what the listener sees
    // reflects the statistics after the call was added, averaged and counted.
    void stopOrder()
    {
        Desk desk;
        desk.lines.cmdIni_Click(2);
        desk.tick(2, 65);
        desk.listener.events.clear();
        desk.listener.lineStateAtStatus.clear();
        desk.lines.cmdIni_Click(2);
        QCOMPARE(desk.listener.events,
                 (QStringList{QStringLiteral("summary 1 1:5"), QStringLiteral("status 0 2")}));
        QCOMPARE(desk.listener.hourCountAtSummary, 1);
        QVERIFY(desk.listener.undoAvailableAtSummary);
        QCOMPARE(desk.listener.lineStateAtStatus, QList<int>{0});
        QCOMPARE(desk.lines.elapsedMinutes(2), qint64(0));
        QCOMPARE(desk.lines.elapsedSeconds(2), qint64(0));
        QCOMPARE(desk.statistics.lastCallMinutes(), qint64(1));
        QCOMPARE(desk.statistics.lastCallSeconds(), qint64(5));
    }

    void stopBeforeFirstTickCountsAsACall()
    {
        Desk desk;
        desk.lines.cmdIni_Click(0);
        desk.lines.cmdIni_Click(0);
        QCOMPARE(desk.statistics.AantalCalls(), qint64(1));
        QCOMPARE(desk.statistics.TotTime(), 0.0);
        QCOMPARE(desk.statistics.CallsPerHour(2), qint16(1));
    }

    void everyStartStopClickMakesUndoAvailable()
    {
        Desk desk;
        desk.lines.cmdIni_Click(3);
        QVERIFY(desk.statistics.UndoAvailable());
        desk.statistics.cmdUndoLast_Click();
        QVERIFY(!desk.statistics.UndoAvailable());
        QCOMPARE(desk.lines.lineState(3), LineState::Running); // undo leaves the lines alone
        desk.lines.cmdPause_Click(3);
        QVERIFY(!desk.statistics.UndoAvailable());
        desk.lines.cmdIni_Click(3);
        QVERIFY(desk.statistics.UndoAvailable());
    }

    void secondsCarryIntoMinutes()
    {
        Desk desk;
        desk.lines.cmdIni_Click(0);
        desk.tick(0, 58);
        QCOMPARE(desk.lines.elapsedSeconds(0), qint64(58));
        desk.tick(0);
        QCOMPARE(desk.lines.elapsedSeconds(0), qint64(59));
        QCOMPARE(desk.lines.elapsedMinutes(0), qint64(0));
        desk.tick(0);
        QCOMPARE(desk.lines.elapsedSeconds(0), qint64(0));
        QCOMPARE(desk.lines.elapsedMinutes(0), qint64(1));
        desk.tick(0, 60 * 60);
        QCOMPARE(desk.lines.elapsedMinutes(0), qint64(61)); // no hours field
    }

    // Which picture files each operation reads, in order; nothing is cached.
    void pictureReads_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("reads");
        const QString go = QStringLiteral("go.bmp"), stop = QStringLiteral("stop.bmp"),
                      pause = QStringLiteral("pause.bmp");
        QTest::newRow("start with all idle") << u""_s << u"ini0"_s << QStringList{go, go, stop, stop, stop};
        QTest::newRow("start while 1 runs, 3 paused")
            << u"run1 pause3"_s << u"ini0"_s << QStringList{pause, pause, go, go, pause, stop, pause};
        QTest::newRow("stop") << u"run0"_s << u"ini0"_s << QStringList{stop, stop, stop, stop, stop};
        QTest::newRow("pause on idle reads nothing") << u""_s << u"pause0"_s << QStringList{};
        QTest::newRow("pause all with all idle") << u""_s << u"pauseAll"_s << QStringList{};
        QTest::newRow("pause on paused reads again") << u"pause0"_s << u"pause0"_s << QStringList{pause};
    }

    void pictureReads()
    {
        QFETCH(QString, setup);
        QFETCH(QString, operation);
        Desk desk;
        for (const QString &step : setup.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const qint16 index = static_cast<qint16>(step.right(1).toInt());
            desk.bring(index, step.startsWith(QLatin1String("run")) ? LineState::Running : LineState::Paused);
        }
        // Bring runs the setups in order; restore "run1" as the one running line.
        if (setup == QLatin1String("run1 pause3"))
            desk.lines.cmdIni_Click(1);
        desk.pictures.reads.clear();

        if (operation == QLatin1String("pauseAll"))
            desk.lines.PauseAll();
        else if (operation.startsWith(QLatin1String("ini")))
            desk.lines.cmdIni_Click(static_cast<qint16>(operation.right(1).toInt()));
        else
            desk.lines.cmdPause_Click(static_cast<qint16>(operation.right(1).toInt()));
        QFETCH(QStringList, reads);
        QCOMPARE(desk.pictures.reads, reads);
    }

    void pictureFollowsStateAfterFirstClick()
    {
        Desk desk;
        desk.lines.cmdIni_Click(1);
        QCOMPARE(desk.lines.pictureKind(0), PictureKind::Stop);
        QCOMPARE(desk.lines.pictureKind(1), PictureKind::Go);
        QVERIFY(!desk.lines.picture(0).isNull());
        QCOMPARE(desk.lines.picture(0).size(), QSize(76, 33));
        desk.lines.cmdPause_Click(1);
        QCOMPARE(desk.lines.pictureKind(1), PictureKind::Pause);
    }

    // A bad picture file costs the picture only: the operation completes.
    void badPictureFile_data()
    {
        QTest::addColumn<QByteArray>("content"); // "<missing>", "<directory>" or the file's bytes
        QTest::newRow("missing") << QByteArray("<missing>");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("truncated") << QByteArray("BM\x36\x00\x01\x00\x00\x00", 8);
        QTest::newRow("not a bitmap") << QByteArray("\x89PNG\r\n\x1a\n this is no bitmap");
        QTest::newRow("directory") << QByteArray("<directory>");
    }

    void badPictureFile()
    {
        QFETCH(QByteArray, content);
        Desk desk;
        const QString path = desk.folder.path(QStringLiteral("go.bmp"));
        QFile::remove(path);
        if (content == "<directory>") {
            QVERIFY(QDir().mkdir(path));
        } else if (content != "<missing>") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }

        desk.lines.cmdIni_Click(0);
        desk.tick(0, 3);
        QCOMPARE(desk.lines.lineState(0), LineState::Running);
        QCOMPARE(desk.lines.pictureKind(0), PictureKind::Go);
        QVERIFY(desk.lines.picture(0).isNull());
        QVERIFY(!desk.lines.picture(1).isNull()); // stop.bmp is fine
        desk.lines.cmdIni_Click(0);
        QCOMPARE(desk.statistics.AantalCalls(), qint64(1));
        QCOMPARE(desk.statistics.lastCallSeconds(), qint64(3));
        QCOMPARE(desk.listener.events.size(), 3);
    }

    void noListenerWorksTheSame()
    {
        Desk desk;
        desk.lines.setReportListener(nullptr);
        desk.lines.cmdIni_Click(0);
        desk.tick(0, 7);
        desk.lines.cmdIni_Click(0);
        QCOMPARE(desk.statistics.AantalCalls(), qint64(1));
        QCOMPARE(desk.statistics.lastCallSeconds(), qint64(7));
        QVERIFY(desk.listener.events.isEmpty());
    }

    // A tick that comes late makes up the seconds the line really ran; in the
    // normal case every tick is one second.
    void lateTickMakesUpLostSeconds()
    {
        Desk desk;
        desk.lines.cmdIni_Click(0);
        desk.tick(0); // 1 s
        desk.monotonic.advanceMs(2500);
        desk.lines.tmrTime_Timer(0); // at 3.5 s, two ticks were dropped
        QCOMPARE(desk.lines.elapsedSeconds(0), qint64(3));
        desk.monotonic.advanceMs(500);
        desk.lines.tmrTime_Timer(0); // the regular tick at 4 s
        QCOMPARE(desk.lines.elapsedSeconds(0), qint64(4));

        // Paused time never counts, also not in the make-up after a resume.
        desk.lines.cmdPause_Click(0);
        desk.monotonic.advanceMs(60'000);
        desk.lines.cmdIni_Click(0);
        desk.monotonic.advanceMs(1000);
        desk.lines.tmrTime_Timer(0);
        QCOMPARE(desk.lines.elapsedSeconds(0), qint64(5));
        QCOMPARE(desk.lines.elapsedMinutes(0), qint64(0));
    }

    void randomOperationsKeepOneLineRunning()
    {
        Desk desk;
        QRandomGenerator random(20261212);
        for (int step = 0; step < 5000; ++step) {
            const auto index = static_cast<qint16>(random.bounded(LineTimers::LineCount));
            switch (random.bounded(4)) {
            case 0:
                desk.lines.cmdIni_Click(index);
                break;
            case 1:
                desk.lines.cmdPause_Click(index);
                break;
            case 2:
                desk.lines.PauseAll();
                break;
            default:
                if (desk.lines.lineState(index) == LineState::Running)
                    desk.tick(index);
            }
            const int running = desk.running();
            QVERIFY2(running == 0 || running == 1, qPrintable(QStringLiteral("step %1").arg(step)));
            for (qint16 i = 0; i < LineTimers::LineCount; ++i)
                QVERIFY(desk.lines.elapsedSeconds(i) >= 0 && desk.lines.elapsedSeconds(i) < 60);
        }
    }

    // Real timers on the real monotonic clock.
    void realTimerTicks()
    {
        PictureFolder folder;
        PictureReader pictures(folder.folder());
        CallStatistics statistics;
        LineTimers lines(statistics, pictures);
        QSignalSpy changed(&lines, &LineTimers::lineChanged);
        QElapsedTimer real;
        real.start();
        lines.cmdIni_Click(0);
        QTRY_COMPARE_WITH_TIMEOUT(lines.elapsedSeconds(0), qint64(2), 10000);
        QVERIFY(real.elapsed() >= 1900); // the first tick comes a full second after the start
    }

    void heldEventLoopLosesNoSeconds()
    {
        PictureFolder folder;
        PictureReader pictures(folder.folder());
        CallStatistics statistics;
        LineTimers lines(statistics, pictures);
        QElapsedTimer real;
        real.start();
        lines.cmdIni_Click(0);
        QThread::msleep(2500); // the user-interface thread held up: Qt drops the ticks
        QTRY_VERIFY_WITH_TIMEOUT(lines.elapsedSeconds(0) >= 2, 10000);
        const qint64 counted = lines.elapsedSeconds(0) + 60 * lines.elapsedMinutes(0);
        QVERIFY2(counted * 1000 <= real.elapsed(), "a second was counted that the line did not run");
        lines.cmdIni_Click(0);
        QCOMPARE(statistics.TotTime(), double(counted));
    }
};

QTEST_GUILESS_MAIN(LineTimersTest)
#include "line_timers_test.moc"
