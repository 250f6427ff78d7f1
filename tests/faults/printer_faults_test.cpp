// SPDX-License-Identifier: MIT
#include "appearance.h"
#include "fault_steps.h"
#include "peers.h"
#include "printer_port.h"
#include "private_cupsd.h"
#include "report_printer.h"
#include "stats_window.h"

#include <QSignalSpy>

#include <memory>

using namespace std::chrono_literals;

namespace {

const QString queue = QStringLiteral("rapport");

/// How long a print server that does not answer is waited for. A print that
/// blocked the window would hold it this long, far beyond the bound on a stall.
constexpr std::chrono::milliseconds PrintTimeout = 3s;
static_assert(PrintTimeout.count() >= 3 * MaxStallMs);

/// What is wrong with printing.
enum class Fault { NoDefault, Disabled, Rejecting, ServerStopped };

/// Everything the agent sees besides the running line's counter.
QStringList screen(StartedDesk &desk)
{
    QStringList shown = desk.shownFigures();
    shown.append(QString::number(desk.button("cmdUndoLast")->isEnabled()));
    for (int i = 0; i < 4; ++i)
        shown.append(desk.startButton(i)->text());
    StatsWindow *stats = desk.desk().statsWindow();
    for (int row = 0; row < StatsWindow::RowCount; ++row)
        shown.append(stats->findChild<QLabel *>(QStringLiteral("lblCalls%1").arg(8 + row))->text());
    shown.append(QString::number(desk.window().isVisible()));
    shown.append(QString::number(stats->isVisible()));
    return shown;
}

} // namespace

class PrinterFaultsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        applyAppearance();
        m_cupsd = std::make_unique<PrivateCupsd>();
        if (!m_cupsd->isRunning())
            QSKIP(qPrintable(QStringLiteral("no private cupsd: ") + m_cupsd->error()));
    }

    void init()
    {
        m_cupsd->startAfresh(queue);
        m_printer.jobs.clear();
    }

    void cleanupTestCase() { m_cupsd.reset(); }

    void printFaults_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("message");
        const QString notPrinted = QStringLiteral(" Het rapport is niet afgedrukt.");
        QTest::newRow("no default destination")
            << Fault::NoDefault << QStringLiteral("Er is geen standaardprinter ingesteld.") + notPrinted;
        QTest::newRow("disabled queue")
            << Fault::Disabled << QStringLiteral("De printer \"rapport\" is gestopt.") + notPrinted;
        QTest::newRow("queue rejects jobs")
            << Fault::Rejecting
            << QStringLiteral("De printer \"rapport\" neemt geen opdrachten aan.") + notPrinted;
        QTest::newRow("print server stopped")
            << Fault::ServerStopped << QStringLiteral("De printserver antwoordt niet.") + notPrinted;
    }

    /// A print that fails tells the agent once, in a message that leaves the
    /// windows at work: nothing else changes, and the running call keeps
    /// every second while the print waits.
    void printFaults()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, message);
        QVERIFY(m_cupsd->addRawQueue(queue, m_printer.port()));
        if (fault != Fault::NoDefault)
            QVERIFY(m_cupsd->run(QStringLiteral("lpadmin"), {QStringLiteral("-d"), queue}));
        if (fault == Fault::Disabled)
            QVERIFY(m_cupsd->run(QStringLiteral("cupsdisable"), {queue}));
        if (fault == Fault::Rejecting)
            QVERIFY(m_cupsd->run(QStringLiteral("cupsreject"), {queue}));

        FaultyCentralPc centralPc(FaultyCentralPc::Behaviour::Collect);
        // The lines run on the real clock, as the agent's do, with the time
        // the test adds by hand on top.
        StartedDesk desk(centralPc.port(), {}, systemMonotonicSource());
        // The print's message does not wait for the agent: it is left open.
        desk.answerStartUp(initials(QStringLiteral("AB"), Entry::Keys), false);
        desk.start();
        desk.desk().printer().setTimeout(PrintTimeout);
        desk.call(1, 65);
        desk.button("cmdStats")->click();
        StatsWindow *stats = desk.desk().statsWindow();
        QVERIFY(stats);

        // The line runs no longer than since before the click, and no shorter
        // than since after it. What it shows is read at its own tick, so how
        // late a tick comes on a busy machine does not count.
        QElapsedTimer beforeStart;
        beforeStart.start();
        desk.startButton(0)->click();
        QElapsedTimer afterStart;
        afterStart.start();
        const QStringList before = screen(desk);
        QSignalSpy ticks(&desk.lines().tick(0), &QTimer::timeout);
        qint64 seconds = -1, atMost = 0, atLeast = 0;
        QObject::connect(&desk.lines().tick(0), &QTimer::timeout, &desk.window(), [&] {
            seconds = desk.shownSeconds(0);
            atMost = beforeStart.elapsed();
            atLeast = afterStart.elapsed();
        });
        QSignalSpy failed(&desk.desk().printer(), &ReportPrinter::printFailed);
        if (fault == Fault::ServerStopped)
            m_cupsd->freeze();

        StallMeter meter;
        meter.start();
        stats->findChild<QPushButton *>(QStringLiteral("Command1"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!visibleMessageBoxes().isEmpty(), 60000);
        const qsizetype ticksWhileWaiting = ticks.size();
        m_cupsd->resume();
        // The next second of the call, with the message still open.
        QVERIFY(ticks.wait(20000));
        meter.stop();
        qInfo("the window was held %lld ms at the most", meter.largestGapMs());

        const QList<QMessageBox *> boxes = visibleMessageBoxes();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first()->objectName(), QStringLiteral("printFailure"));
        QCOMPARE(boxes.first()->windowTitle(), QStringLiteral("Afdrukken"));
        QCOMPARE(boxes.first()->text(), message);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(desk.laterDialogs(), QStringList());
        QCOMPARE(screen(desk), before);
        QCOMPARE(desk.lines().state(0), LineState::Running);
        // Never ahead of the clock, never a whole second behind it.
        QVERIFY2(
            seconds * 1000 <= atMost && atLeast < seconds * 1000 + 1000,
            qPrintable(QStringLiteral("%1 s shown after %2 to %3 ms").arg(seconds).arg(atLeast).arg(atMost)));
        if (fault == Fault::ServerStopped)
            QVERIFY2(ticksWhileWaiting >= 2, "the line stopped counting while the print waited");
        QVERIFY2(meter.largestGapMs() <= MaxStallMs,
                 qPrintable(QStringLiteral("the window was held %1 ms").arg(meter.largestGapMs())));

        // The call ends with every second it ran, on screen and on the link:
        // those shown at the tick, and any that passed since, but none it did not run.
        QSignalSpy ended(&desk.lines(), &LineTimers::callEnded);
        desk.startButton(0)->click();
        const qint64 ranAtMost = beforeStart.elapsed();
        QCOMPARE(ended.size(), 1);
        const qint64 callSeconds = ended.first().at(1).toLongLong();
        QVERIFY2(seconds <= callSeconds && callSeconds * 1000 <= ranAtMost,
                 qPrintable(QStringLiteral("a call of %1 s after %2 s shown and %3 ms")
                                .arg(callSeconds)
                                .arg(seconds)
                                .arg(ranAtMost)));
        const qint64 total = 65 + callSeconds;
        qint64 average = total / 2; // half a second goes to the even neighbour
        if (total % 2 == 1 && average % 2 == 1)
            ++average;
        const QByteArray expected = markTheEnd(
            desk, lineStatusRecord(1, 1) + callSummaryRecord("AB", 1, 1, 5) + lineStatusRecord(0, 1) +
                      lineStatusRecord(1, 0) + callSummaryRecord("AB", 2, average / 60, average % 60) +
                      lineStatusRecord(0, 0));
        QVERIFY(centralPc.waitForBytes(expected.size()));
        QCOMPARE(centralPc.received(), expected);
        QCOMPARE(desk.label("lblDLaatsteMin")->text(), QString::number(callSeconds / 60));
        QCOMPARE(desk.label("lblDLaatsteSec")->text(), QString::number(callSeconds % 60));
        QCOMPARE(m_printer.jobs.size(), 0);
        boxes.first()->close();
    }

private:
    std::unique_ptr<PrivateCupsd> m_cupsd;
    PrinterPort m_printer;
};

QTEST_MAIN(PrinterFaultsTest)
#include "printer_faults_test.moc"
