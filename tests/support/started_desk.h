// SPDX-License-Identifier: MIT
#pragma once

#include "desk.h"
#include "dialog_answerer.h"
#include "fixed_clock.h"
#include "picture_folder.h"
#include "status_picture.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimerEvent>

/// The program's own Desk, built for a test: the time of day fixed at 10:30
/// on 14 December 2026, so every call ends in an hour that has a counter; the
/// lines' running time on a monotonic clock that the test moves by hand, on
/// top of the @p realClock given (none: it stands still); three valid pictures of its own (unless a folder is
/// given); and the central PC on 127.0.0.1 at the port the test gives. Its
/// dialogs are answered in the order the test queues the answers.
class StartedDesk
{
public:
    explicit StartedDesk(quint16 centralPort, const QString &pictureFolder = {},
                         MonotonicSource realClock = {})
        : m_desk(settings(centralPort, pictureFolder), clocks(std::move(realClock)))
    {
    }

    FixedClock clock{QTime(10, 30)};
    ManualMonotonic monotonic;
    PictureFolder pictures;
    DialogAnswerer answerer;

    Desk &desk() { return m_desk; }
    MainWindow &window() { return m_desk.window(); }
    LineTimers &lines() { return m_desk.lines(); }
    DeskSession &session() { return m_desk.session(); }
    const CallStatistics &statistics() { return m_desk.statistics(); }

    /// Queues the answers of the start-up: @p initials for the prompt, then OK
    /// on the message about the attempt to connect. With @p closeLater, any
    /// dialog after those is closed and kept in the answerer's list, so that a
    /// test that does not expect one fails at once instead of waiting on it.
    void answerStartUp(DialogAnswerer::Answer initials = DialogAnswerer::type({}), bool closeLater = true)
    {
        answerer.then(std::move(initials)).then(DialogAnswerer::press(QMessageBox::Ok));
        for (int n = 0; closeLater && n < 3; ++n)
            answerer.then(DialogAnswerer::closeBox());
    }

    /// Runs the start-up through the prompt and the link's message, and makes
    /// the main window the active one.
    void start()
    {
        m_desk.start();
        QVERIFY(window().isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(answerer.seen.size() >= 2, 20000);
        // The agent comes back to the window once the message is closed.
        window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window(), 20000));
    }

    /// The texts of the dialogs that came after the start-up's two.
    QStringList laterDialogs() const
    {
        QStringList texts;
        for (qsizetype k = 2; k < answerer.seen.size(); ++k)
            texts.append(answerer.seen.at(k).title + QStringLiteral(": ") + answerer.seen.at(k).text);
        return texts;
    }

    template <typename Widget = QWidget> Widget *find(const QString &name)
    {
        auto *widget = window().findChild<Widget *>(name);
        if (!widget)
            qWarning("no control named %s", qPrintable(name));
        return widget;
    }
    QPushButton *startButton(int line) { return find<QPushButton>(indexed("cmdIni", line)); }
    QPushButton *pauseButton(int line) { return find<QPushButton>(indexed("cmdPause", line)); }
    QLabel *minutes(int line) { return find<QLabel>(indexed("lblTimeMin", line)); }
    QLabel *seconds(int line) { return find<QLabel>(indexed("lblTimeSec", line)); }
    StatusPicture *picture(int line) { return find<StatusPicture>(indexed("picStat", line)); }
    QLabel *label(const char *name) { return find<QLabel>(QString::fromLatin1(name)); }
    QPushButton *button(const char *name) { return find<QPushButton>(QString::fromLatin1(name)); }
    QLineEdit *field(const char *name) { return find<QLineEdit>(QString::fromLatin1(name)); }

    /// The figures on screen, as the agent reads them: count, average, last call.
    QStringList shownFigures()
    {
        QStringList shown;
        for (const char *name :
             {"lblAantCalls", "lblGemMin", "lblGemSec", "lblDLaatsteMin", "lblDLaatsteSec"})
            shown.append(label(name)->text());
        return shown;
    }

    /// The seconds @p line's counter shows.
    qint64 shownSeconds(int line)
    {
        return minutes(line)->text().toLongLong() * 60 + seconds(line)->text().toLongLong();
    }

    /// @p seconds pass on the hand-moved clock, then @p line's one-second
    /// tick comes (if it runs), as the timer would deliver it.
    void run(int line, qint64 seconds)
    {
        monotonic.advanceMs(seconds * 1000);
        const QTimer &tick = lines().tick(line);
        if (!tick.isActive())
            return;
        QTimerEvent event(tick.timerId());
        QCoreApplication::sendEvent(const_cast<QTimer *>(&tick), &event);
    }

    /// A call on @p line of @p seconds, started and ended with its button.
    void call(int line, qint64 seconds)
    {
        startButton(line)->click();
        run(line, seconds);
        startButton(line)->click();
    }

private:
    static QString indexed(const char *name, int line)
    {
        return QString::fromLatin1(name) + QLatin1Char('_') + QString::number(line);
    }

    SettingsOutcome settings(quint16 centralPort, const QString &pictureFolder)
    {
        SettingsOutcome read;
        read.settings.centralHost = QStringLiteral("127.0.0.1");
        read.settings.centralPort = centralPort;
        read.settings.picturesFolder = pictureFolder.isEmpty() ? pictures.folder() : pictureFolder;
        return read;
    }

    SessionClocks clocks(MonotonicSource realClock)
    {
        SessionClocks clocks;
        clocks.timeOfDay = clock.source();
        clocks.monotonic = [base = std::move(realClock), byHand = monotonic.source()] {
            return (base ? base() : 0) + byHand();
        };
        return clocks;
    }

    Desk m_desk;
};
