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

/// What is wrong with printing.
enum class Fault { NoDefault, Disabled, Rejecting, ServerStopped };

/// Whether a line that has shown @p shownSeconds after running @p wallMs
/// kept its time: never ahead of the clock, never a whole second behind it.
bool secondsKept(qint64 shownSeconds, qint64 wallMs)
{
    return shownSeconds * 1000 <= wallMs + 50 && wallMs < shownSeconds * 1000 + 1000;
}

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
        // How long a print server that does not answer is waited for.
        desk.desk().printer().setTimeout(3s);
        desk.call(1, 65);
        desk.button("cmdStats")->click();
        StatsWindow *stats = desk.desk().statsWindow();
        QVERIFY(stats);

        QElapsedTimer sinceStart;
        desk.startButton(0)->click();
        sinceStart.start();
        const QStringList before = screen(desk);
        QSignalSpy ticks(&desk.lines().tick(0), &QTimer::timeout);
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
        QVERIFY(ticks.wait(5000));
        const qint64 wall = sinceStart.elapsed();
        const qint64 seconds = desk.shownSeconds(0);
        meter.stop();

        const QList<QMessageBox *> boxes = visibleMessageBoxes();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first()->objectName(), QStringLiteral("printFailure"));
        QCOMPARE(boxes.first()->windowTitle(), QStringLiteral("Afdrukken"));
        QCOMPARE(boxes.first()->text(), message);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(desk.laterDialogs(), QStringList());
        QCOMPARE(screen(desk), before);
        QCOMPARE(desk.lines().state(0), LineState::Running);
        QVERIFY2(secondsKept(seconds, wall),
                 qPrintable(QStringLiteral("%1 s shown after %2 ms").arg(seconds).arg(wall)));
        if (fault == Fault::ServerStopped)
            QVERIFY2(ticksWhileWaiting >= 2, "the line stopped counting while the print waited");
        QVERIFY2(meter.largestGapMs() <= MaxStallMs,
                 qPrintable(QStringLiteral("the window was held %1 ms").arg(meter.largestGapMs())));

        // The call ends with every second it ran, on screen and on the link.
        desk.startButton(0)->click();
        const qint64 total = 65 + seconds;
        qint64 average = total / 2; // half a second goes to the even neighbour
        if (total % 2 == 1 && average % 2 == 1)
            ++average;
        const QByteArray expected = markTheEnd(
            desk, lineStatusRecord(1, 1) + callSummaryRecord("AB", 1, 1, 5) + lineStatusRecord(0, 1) +
                      lineStatusRecord(1, 0) + callSummaryRecord("AB", 2, average / 60, average % 60) +
                      lineStatusRecord(0, 0));
        QVERIFY(centralPc.waitForBytes(expected.size()));
        QCOMPARE(centralPc.received(), expected);
        QCOMPARE(desk.label("lblDLaatsteMin")->text(), QString::number(seconds / 60));
        QCOMPARE(desk.label("lblDLaatsteSec")->text(), QString::number(seconds % 60));
        QCOMPARE(m_printer.jobs.size(), 0);
        boxes.first()->close();
    }

private:
    std::unique_ptr<PrivateCupsd> m_cupsd;
    PrinterPort m_printer;
};

QTEST_MAIN(PrinterFaultsTest)
#include "printer_faults_test.moc"
