// SPDX-License-Identifier: MIT
#pragma once

#include "key_presses.h"
#include "started_desk.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <functional>

/// How the agent puts the initials into the prompt.
enum class Entry {
    Keys,  ///< typed key by key
    Paste, ///< pasted from the clipboard with Ctrl+V
};

/// Answers the initials prompt: @p text entered as @p how says, then Enter.
/// Typed text must arrive whole in the entry line by itself.
inline DialogAnswerer::Answer initials(const QString &text, Entry how)
{
    return [text, how](QWidget *dialog) {
        auto *prompt = qobject_cast<QInputDialog *>(dialog);
        QVERIFY(prompt);
        auto *line = prompt->findChild<QLineEdit *>();
        QVERIFY(line);
        if (how == Entry::Keys) {
            // Key by key, as a keyboard sends them: the key of the letter
            // (Qt names a Latin-1 key by its upper-case letter) and its text.
            for (const QChar c : text) {
                const int key = c.unicode() < 0x100 ? c.toUpper().unicode() : int(Qt::Key_unknown);
                pressAndRelease(line, key, Qt::NoModifier, QString(c));
            }
        } else {
            QGuiApplication::clipboard()->setText(text);
            QTest::keySequence(line, QKeySequence::Paste);
        }
        QTest::keyClick(line, Qt::Key_Return);
    };
}

/// The message boxes on screen.
inline QList<QMessageBox *> visibleMessageBoxes()
{
    QList<QMessageBox *> boxes;
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets)
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            boxes.append(box);
    return boxes;
}

/// A line-status record: "li0", the state digit, the line index digit, "00:00".
inline QByteArray lineStatusRecord(int state, int line)
{
    return QByteArray("li0") + QByteArray::number(state) + QByteArray::number(line) + QByteArray("00:00");
}

/// A call-summary record after the initials' bytes: the count in three
/// digits or more, the average's minutes in two or more, ':', its seconds.
inline QByteArray callSummaryRecord(const QByteArray &initials, qint64 count, qint64 minutes, qint64 seconds)
{
    return initials + QByteArray::number(count).rightJustified(3, '0') +
           QByteArray::number(minutes).rightJustified(2, '0') + ':' +
           QByteArray::number(seconds).rightJustified(2, '0');
}

/// The records of @p calls calls of @p ticks seconds each, made one after
/// the other on lines 1, 2, 3, 4, 1, ... with nothing else between them.
inline QByteArray recordsOfCalls(const QByteArray &initials, int calls, int ticks, int firstCount = 1)
{
    QByteArray records;
    for (int k = 0; k < calls; ++k) {
        const int line = k % 4;
        records += lineStatusRecord(1, line);
        records += callSummaryRecord(initials, firstCount + k, ticks / 60, ticks % 60);
        records += lineStatusRecord(0, line);
    }
    return records;
}

/// Marks the end of a test's records: every line paused, then line 1 started
/// or resumed, whose record goes out last. Returns @p expected with that
/// record. Once that many bytes arrived, any record sent that should not have
/// been is among them, so comparing them with the result misses nothing.
inline QByteArray markTheEnd(StartedDesk &desk, const QByteArray &expected)
{
    desk.lines().pauseAll();
    desk.startButton(0)->click();
    return expected + lineStatusRecord(1, 0);
}

/// The figures the agent should see after @p count calls of @p seconds each.
inline QStringList figuresAfterEqualCalls(qint64 count, qint64 seconds)
{
    const auto n = [](qint64 value) { return QString::number(value); };
    return {n(count), n(seconds / 60), n(seconds % 60), n(seconds / 60), n(seconds % 60)};
}

/// Watches the user-interface thread: a 10 ms timer whose largest gap
/// between two ticks is how long the thread was held at the worst.
class StallMeter : public QObject
{
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }

    void start()
    {
        m_clock.start();
        m_last = 0;
        m_largest = 0;
        m_ticks = 0;
        m_timer.start();
    }
    void stop()
    {
        tick();
        m_timer.stop();
    }
    qint64 largestGapMs() const { return m_largest; }
    qint64 ticks() const { return m_ticks; }

private:
    void tick()
    {
        const qint64 now = m_clock.elapsed();
        m_largest = std::max(m_largest, now - m_last);
        m_last = now;
        ++m_ticks;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_largest = 0;
    qint64 m_ticks = 0;
};

/// The most the user-interface thread may be held while a fault is on. The
/// faults these tests look for hold it for seconds: a blocking connect to a
/// silent central PC for the whole connect timeout, a blocking print for the
/// print server's timeout, a blocking read of a picture for as long as the
/// file does not answer. A busy machine, or a sanitizer build, holds it for a
/// tenth of a second now and then. A second keeps the two apart; each test
/// that relies on it gives its fault a timeout of several seconds. How long the
/// window really pauses is measured by the benchmarks, not here.
constexpr qint64 MaxStallMs = 1000;

/// Runs steps one per pass of the event loop, the way events reach a desk one
/// after the other, so that the program's own events run between them.
class Stepper : public QObject
{
public:
    using Step = std::function<void()>;

    Stepper()
    {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            if (m_next >= m_steps.size()) {
                m_timer.stop();
                if (m_loop)
                    m_loop->quit();
                return;
            }
            m_steps.at(m_next++)();
            if (m_afterEach)
                m_afterEach();
        });
    }

    /// Runs @p steps, calling @p afterEach after each; true when all ran in time.
    bool run(QList<Step> steps, Step afterEach = {}, int timeoutMs = 120000)
    {
        m_steps = std::move(steps);
        m_afterEach = std::move(afterEach);
        m_next = 0;
        // An event loop of its own: QTest's waits sleep between passes, and
        // the steps are to come at full speed.
        QEventLoop loop;
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        m_loop = &loop;
        m_timer.start();
        loop.exec();
        m_loop = nullptr;
        m_timer.stop();
        return m_next >= m_steps.size();
    }

private:
    QTimer m_timer;
    QList<Step> m_steps;
    Step m_afterEach;
    qsizetype m_next = 0;
    QEventLoop *m_loop = nullptr;
};

/// The steps of @p calls calls of @p seconds each on lines 1, 2, 3, 4, 1,
/// ...: a click on Start, the seconds passing, a click on Stop, each a step.
inline QList<Stepper::Step> callSteps(StartedDesk &desk, int calls, int seconds)
{
    QList<Stepper::Step> steps;
    for (int k = 0; k < calls; ++k) {
        const int line = k % 4;
        steps.append([&desk, line] { desk.startButton(line)->click(); });
        steps.append([&desk, line, seconds] { desk.run(line, seconds); });
        steps.append([&desk, line] { desk.startButton(line)->click(); });
    }
    return steps;
}
