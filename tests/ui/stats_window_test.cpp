#include "appearance.h"
#include "call_statistics.h"
#include "fixed_clock.h"
#include "line_timers.h"
#include "main_window.h"
#include "picture_folder.h"
#include "print_system.h"
#include "printed_report.h"
#include "printer_port.h"
#include "private_cupsd.h"
#include "stats_window.h"
#include "window_desk.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace {

const QString queue = QStringLiteral("rapport");

const QStringList hourCaptions{
    QStringLiteral("8 - 9 :"),   QStringLiteral("9 - 10 :"),  QStringLiteral("10 - 11 :"),
    QStringLiteral("11 - 12 :"), QStringLiteral("12 - 13 :"), QStringLiteral("13 - 14 :"),
    QStringLiteral("14 - 15 :"), QStringLiteral("15 - 16 :"), QStringLiteral("16 - 17 :"),
    QStringLiteral("17 - 18 :"), QStringLiteral("18 - 19 :")};

struct Desk : WindowDesk
{
    /// A call on line 1 of @p seconds, ended at the clock's time.
    void call(int seconds)
    {
        lines.cmdIni_Click(0);
        for (int n = 0; n < seconds; ++n)
            lines.tmrTime_Timer(0);
        lines.cmdIni_Click(0);
    }

    QStringList shownValues() const
    {
        QStringList values;
        for (int row = 0; row < StatsWindow::RowCount; ++row)
            values.append(window.statsWindow()->value(row)->text());
        return values;
    }
};

/// The values of the eleven rows: "0" but for @p row, which shows @p value.
QStringList rowsWith(int row, const QString &value)
{
    QStringList values(StatsWindow::RowCount, QStringLiteral("0"));
    values[row] = value;
    return values;
}

QList<QMessageBox *> messageBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            boxes.append(box);
    return boxes;
}

} // namespace

class StatsWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        applyAppearance();
        QLocale::setDefault(QLocale(QLocale::Dutch, QLocale::Netherlands));
    }

    void init()
    {
        if (m_cupsd && m_cupsd->isRunning()) {
            m_cupsd->useForThisProcess();
            m_cupsd->run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), queue});
            m_cupsd->removeLpoptions();
        }
        m_port.jobs.clear();
    }

    void cleanupTestCase() { m_cupsd.reset(); }

    void newWindow()
    {
        Desk desk;
        desk.show();
        QVERIFY(!desk.window.statsWindow());
        desk.window.cmdStats()->click(); // a simulated mouse press would activate the main window again
        StatsWindow *stats = desk.window.statsWindow();
        QVERIFY(stats);
        QVERIFY(QTest::qWaitForWindowActive(stats));

        QCOMPARE(stats->objectName(), QStringLiteral("frmRapport"));
        QCOMPARE(stats->windowTitle(), QStringLiteral("Rapport"));
        QCOMPARE(stats->windowModality(), Qt::NonModal);
        QCOMPARE(stats->minimumSize(), QSize(267, 308));
        QCOMPARE(stats->maximumSize(), QSize(267, 308));
        QVERIFY(!stats->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QCOMPARE(stats->frameGeometry().center(), stats->screen()->availableGeometry().center());

        QStringList captions;
        for (int row = 0; row < StatsWindow::RowCount; ++row) {
            captions.append(stats->caption(row)->text());
            QLabel *value = stats->value(row);
            QCOMPARE(value->objectName(), QStringLiteral("lblCalls%1").arg(8 + row));
            QCOMPARE(value->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
            QCOMPARE(value->frameShape(), QFrame::Box);
            QCOMPARE(value->font().pointSizeF(), 8.25);
            QCOMPARE(value->font().weight(), QFont::Bold);
            QCOMPARE(QFontInfo(value->font()).family(), QStringLiteral("Liberation Sans"));
            for (QLabel *label : {stats->caption(row), value})
                QVERIFY2(QFontMetricsF(label->font()).horizontalAdvance(label->text()) <= label->width(),
                         qPrintable(label->objectName()));
        }
        QCOMPARE(captions, hourCaptions);
        QCOMPARE(desk.shownValues(), rowsWith(0, QStringLiteral("0")));

        QCOMPARE(stats->Command1()->text(), QStringLiteral("Print"));
        QCOMPARE(stats->Command2()->text(), QStringLiteral("Cancel"));
        QCOMPARE(stats->focusWidget(), stats->Command1());
        QVERIFY(!stats->Command1()->isDefault());
        QVERIFY(!stats->Command2()->isDefault());

        // Modeless: the main window goes on working beside it.
        QTest::mouseClick(desk.window.cmdIni(1), Qt::LeftButton);
        QCOMPARE(desk.lines.lineState(1), LineState::Running);
    }

    void snapshotRefillAndRecreate()
    {
        Desk desk;
        desk.show();
        desk.call(65); // ends at 10:30: the row "10 - 11 :"
        desk.window.cmdStats_Click();
        QPointer<StatsWindow> stats = desk.window.statsWindow();
        QCOMPARE(desk.shownValues(), rowsWith(2, QStringLiteral("1")));

        // A snapshot: calls that end while it is open leave it as it was.
        desk.call(20);
        QCOMPARE(desk.shownValues(), rowsWith(2, QStringLiteral("1")));

        // Stats again fills the same window, moved or not, and brings it back.
        stats->move(stats->pos() + QPoint(40, 30));
        const QPoint moved = stats->pos();
        stats->showMinimized();
        desk.window.cmdStats_Click();
        QCOMPARE(desk.window.statsWindow(), stats.data());
        QCOMPARE(desk.shownValues(), rowsWith(2, QStringLiteral("2")));
        QVERIFY(stats->isVisible());
        QVERIFY(!stats->isMinimized());
        QCOMPARE(stats->pos(), moved);

        // Cancel destroys it; the next Stats makes a new one, centred again, with the counts of then.
        QTest::mouseClick(stats->Command2(), Qt::LeftButton);
        QTRY_VERIFY(stats.isNull());
        QVERIFY(!desk.window.statsWindow());
        desk.clock.set(QTime(18, 10));
        desk.call(5);
        desk.window.cmdStats_Click();
        StatsWindow *again = desk.window.statsWindow();
        QVERIFY(again);
        QVERIFY(QTest::qWaitForWindowExposed(again));
        QCOMPARE(again->frameGeometry().center(), again->screen()->availableGeometry().center());
        QStringList expected = rowsWith(2, QStringLiteral("2"));
        expected[10] = QStringLiteral("1");
        QCOMPARE(desk.shownValues(), expected);

        // The close box destroys it as Cancel does.
        QPointer<StatsWindow> closing = again;
        QVERIFY(closing->close());
        QTRY_VERIFY(closing.isNull());
    }

    void closesWithTheMainWindow()
    {
        Desk desk;
        desk.show();
        desk.window.cmdStats_Click();
        QPointer<StatsWindow> stats = desk.window.statsWindow();
        desk.answerer.then(DialogAnswerer::press(QMessageBox::Ok)); // "Ben je zeker dat je wil stoppen ?"
        QVERIFY(desk.window.close());
        QTRY_VERIFY(stats.isNull());
    }

    void printsWhatTheWindowsShow()
    {
        if (!startCupsd())
            QSKIP(qPrintable(QStringLiteral("no private cupsd: ") + m_cupsd->error()));
        QVERIFY(m_cupsd->addRawQueue(queue, m_port.port()));
        QVERIFY(m_cupsd->run(QStringLiteral("lpadmin"), {QStringLiteral("-d"), queue}));

        Desk desk;
        desk.show();
        desk.call(65);
        desk.window.cmdStats_Click();
        // Ended after the last Stats click: in the average and the count, not in the rows.
        desk.call(20);
        StatsWindow *stats = desk.window.statsWindow();
        QSignalSpy printed(&desk.window.reportPrinter(), &ReportPrinter::printed);
        QTest::mouseClick(stats->Command1(), Qt::LeftButton);
        QCOMPARE(stats->GemMin(), QStringLiteral("00"));
        QCOMPARE(stats->GemSec(), QStringLiteral("42"));

        ReportValues expected;
        std::copy(hourCaptions.begin(), hourCaptions.end(), expected.captions.begin());
        const QStringList rows = rowsWith(2, QStringLiteral("1"));
        std::copy(rows.begin(), rows.end(), expected.values.begin());
        expected.gemMin = QStringLiteral("0");
        expected.gemSec = QStringLiteral("42");
        expected.aantalCalls = QStringLiteral("2");
        expected.date = QDate(2026, 12, 14);
        QTRY_COMPARE_WITH_TIMEOUT(m_port.jobs.size(), 1, 60000);
        QCOMPARE(m_port.jobs.first(), printedReport(expected, QLocale()).toUtf8());
        QTRY_COMPARE_WITH_TIMEOUT(printed.count(), 1, 60000);
        QCOMPARE(desk.shownValues(), rows);
        QVERIFY(stats->isVisible());
        QVERIFY(messageBoxes().isEmpty());
    }

    void printWithoutDefaultPrinter()
    {
        if (!startCupsd())
            QSKIP(qPrintable(QStringLiteral("no private cupsd: ") + m_cupsd->error()));
        QVERIFY(m_cupsd->addRawQueue(queue, m_port.port())); // a printer, but none chosen as the default

        Desk desk;
        desk.show();
        desk.call(65);
        desk.window.cmdStats_Click();
        StatsWindow *stats = desk.window.statsWindow();
        QSignalSpy failed(&desk.window.reportPrinter(), &ReportPrinter::printFailed);
        QTest::mouseClick(stats->Command1(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 60000);

        QTRY_COMPARE(messageBoxes().size(), 1);
        QMessageBox *box = messageBoxes().first();
        QCOMPARE(box->text(), failed.first().first().toString());
        QVERIFY(box->text().contains(QStringLiteral("standaardprinter")));
        // Nothing else changed: the figures, the rows, both windows.
        QCOMPARE(desk.shownValues(), rowsWith(2, QStringLiteral("1")));
        QCOMPARE(desk.statistics.AantalCalls(), 1);
        QCOMPARE(desk.window.lblAantCalls()->text(), QStringLiteral("1"));
        QVERIFY(stats->isVisible());
        QVERIFY(desk.window.isVisible());
        QCOMPARE(m_port.jobs.size(), 0);
        box->close();
        QTRY_VERIFY(messageBoxes().isEmpty());
    }

private:
    /// Starts the private print server on first use; false when it cannot run here.
    bool startCupsd()
    {
        if (!m_cupsd)
            m_cupsd = std::make_unique<PrivateCupsd>();
        if (!m_cupsd->isRunning())
            return false;
        init();
        return true;
    }

    std::unique_ptr<PrivateCupsd> m_cupsd;
    PrinterPort m_port;
};

QTEST_MAIN(StatsWindowTest)
#include "stats_window_test.moc"
