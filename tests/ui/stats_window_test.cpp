// SPDX-License-Identifier: MIT
#include "appearance.h"
#include "central_pc.h"
#include "printed_report.h"
#include "printer_port.h"
#include "private_cupsd.h"
#include "report_printer.h"
#include "started_desk.h"
#include "stats_window.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QScreen>
#include <QSignalSpy>

#include <memory>

namespace {

const QString queue = QStringLiteral("rapport");

const QStringList hourCaptions{
    QStringLiteral("8 - 9 :"),   QStringLiteral("9 - 10 :"),  QStringLiteral("10 - 11 :"),
    QStringLiteral("11 - 12 :"), QStringLiteral("12 - 13 :"), QStringLiteral("13 - 14 :"),
    QStringLiteral("14 - 15 :"), QStringLiteral("15 - 16 :"), QStringLiteral("16 - 17 :"),
    QStringLiteral("17 - 18 :"), QStringLiteral("18 - 19 :")};

/// A started desk with its statistics window.
struct StatsDesk
{
    CentralPc central;
    StartedDesk desk{central.port()};

    StatsDesk()
    {
        // A print's message is left open for the test to read.
        desk.answerStartUp(DialogAnswerer::type({}), false);
        desk.start();
    }

    StatsWindow *stats() { return desk.desk().statsWindow(); }
    QLabel *caption(int row) { return stats()->findChild<QLabel *>(QStringLiteral("Label%1").arg(row + 1)); }
    QLabel *value(int row) { return stats()->findChild<QLabel *>(QStringLiteral("lblCalls%1").arg(row + 8)); }
    QPushButton *print() { return stats()->findChild<QPushButton *>(QStringLiteral("Command1")); }
    QPushButton *cancel() { return stats()->findChild<QPushButton *>(QStringLiteral("Command2")); }

    QStringList shownValues()
    {
        QStringList values;
        for (int row = 0; row < StatsWindow::RowCount; ++row)
            values.append(value(row)->text());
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

/// The controls inside @p window that have a native window of their own.
QStringList nativeControls(const QWidget &window)
{
    QStringList native;
    const auto controls = window.findChildren<QWidget *>();
    for (const QWidget *control : controls)
        if (!control->isWindow() && (control->testAttribute(Qt::WA_NativeWindow) || control->internalWinId()))
            native.append(control->objectName());
    return native;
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
        StatsDesk d;
        QVERIFY(!d.stats());
        d.desk.button("cmdStats")->click(); // a simulated mouse press would activate the main window again
        StatsWindow *stats = d.stats();
        QVERIFY(stats);
        QVERIFY(QTest::qWaitForWindowActive(stats, 20000));

        QCOMPARE(stats->objectName(), QStringLiteral("frmRapport"));
        QCOMPARE(stats->windowTitle(), QStringLiteral("Rapport"));
        QCOMPARE(stats->windowModality(), Qt::NonModal);
        QCOMPARE(stats->minimumSize(), QSize(267, 308));
        QCOMPARE(stats->maximumSize(), QSize(267, 308));
        QVERIFY(!stats->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QCOMPARE(stats->frameGeometry().center(), stats->screen()->availableGeometry().center());
        // Centring it made no control of either window a native window.
        QCOMPARE(nativeControls(d.desk.window()), QStringList());
        QCOMPARE(nativeControls(*stats), QStringList());

        QStringList captions;
        for (int row = 0; row < StatsWindow::RowCount; ++row) {
            captions.append(d.caption(row)->text());
            QLabel *value = d.value(row);
            QCOMPARE(value->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
            QCOMPARE(value->frameShape(), QFrame::Box);
            QCOMPARE(value->font().pointSizeF(), 8.25);
            QCOMPARE(value->font().weight(), QFont::Bold);
            QCOMPARE(QFontInfo(value->font()).family(), QStringLiteral("Liberation Sans"));
            for (QLabel *label : {d.caption(row), value})
                QVERIFY2(QFontMetricsF(label->font()).horizontalAdvance(label->text()) <= label->width(),
                         qPrintable(label->objectName()));
        }
        QCOMPARE(captions, hourCaptions);
        QCOMPARE(d.shownValues(), rowsWith(0, QStringLiteral("0")));

        QCOMPARE(d.print()->text(), QStringLiteral("Print"));
        QCOMPARE(d.cancel()->text(), QStringLiteral("Cancel"));
        QCOMPARE(stats->focusWidget(), d.print());
        QVERIFY(!d.print()->isDefault());
        QVERIFY(!d.cancel()->isDefault());

        // Modeless: the main window goes on working beside it.
        QTest::mouseClick(d.desk.startButton(1), Qt::LeftButton);
        QCOMPARE(d.desk.lines().state(1), LineState::Running);
    }

    void snapshotRefillAndRecreate()
    {
        StatsDesk d;
        d.desk.call(0, 65); // ends at 10:30: the row "10 - 11 :"
        d.desk.button("cmdStats")->click();
        QPointer<StatsWindow> stats = d.stats();
        QCOMPARE(d.shownValues(), rowsWith(2, QStringLiteral("1")));

        // A snapshot: calls that end while it is open leave it as it was.
        d.desk.call(0, 20);
        QCOMPARE(d.shownValues(), rowsWith(2, QStringLiteral("1")));

        // Stats again fills the same window, moved or not, and brings it back.
        stats->move(stats->pos() + QPoint(40, 30));
        const QPoint moved = stats->pos();
        stats->showMinimized();
        d.desk.button("cmdStats")->click();
        QCOMPARE(d.stats(), stats.data());
        QCOMPARE(d.shownValues(), rowsWith(2, QStringLiteral("2")));
        QVERIFY(stats->isVisible());
        QVERIFY(!stats->isMinimized());
        QCOMPARE(stats->pos(), moved);

        // Cancel destroys it; the next Stats makes a new one, centred again, with the counts of then.
        QTest::mouseClick(d.cancel(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(stats.isNull(), 20000);
        QVERIFY(!d.stats());
        d.desk.clock.set(QTime(18, 10));
        d.desk.call(0, 5);
        d.desk.button("cmdStats")->click();
        StatsWindow *again = d.stats();
        QVERIFY(again);
        QVERIFY(QTest::qWaitForWindowExposed(again, 20000));
        QCOMPARE(again->frameGeometry().center(), again->screen()->availableGeometry().center());
        QStringList expected = rowsWith(2, QStringLiteral("2"));
        expected[10] = QStringLiteral("1");
        QCOMPARE(d.shownValues(), expected);

        // The close box destroys it as Cancel does.
        QPointer<StatsWindow> closing = again;
        QVERIFY(closing->close());
        QTRY_VERIFY_WITH_TIMEOUT(closing.isNull(), 20000);
    }

    /// The report prints the rows as the window shows them, and the average
    /// and the count as they are now, dated by the desk's clock.
    void printsWhatTheWindowsShow()
    {
        if (!startCupsd())
            QSKIP(qPrintable(QStringLiteral("no private cupsd: ") + m_cupsd->error()));
        QVERIFY(m_cupsd->addRawQueue(queue, m_port.port()));
        QVERIFY(m_cupsd->run(QStringLiteral("lpadmin"), {QStringLiteral("-d"), queue}));

        StatsDesk d;
        d.desk.call(0, 65);
        d.desk.button("cmdStats")->click();
        // Ended after the last Stats click: in the average and the count, not in the rows.
        d.desk.call(0, 20);
        QSignalSpy printed(&d.desk.desk().printer(), &ReportPrinter::printed);
        QTest::mouseClick(d.print(), Qt::LeftButton);

        ReportFigures expected;
        expected.callsPerHour[2] = 1;
        expected.averageMinutes = 0;
        expected.averageSeconds = 42;
        expected.callCount = 2;
        expected.date = QDate(2026, 12, 14);
        QTRY_COMPARE_WITH_TIMEOUT(m_port.jobs.size(), 1, 60000);
        QCOMPARE(m_port.jobs.first(), printedReport(expected, QLocale()).toUtf8());
        QTRY_COMPARE_WITH_TIMEOUT(printed.count(), 1, 60000);
        QCOMPARE(d.shownValues(), rowsWith(2, QStringLiteral("1")));
        QVERIFY(d.stats()->isVisible());
        QVERIFY(messageBoxes().isEmpty());
    }

    void printWithoutDefaultPrinter()
    {
        if (!startCupsd())
            QSKIP(qPrintable(QStringLiteral("no private cupsd: ") + m_cupsd->error()));
        QVERIFY(m_cupsd->addRawQueue(queue, m_port.port())); // a printer, but none chosen as the default

        StatsDesk d;
        d.desk.call(0, 65);
        d.desk.button("cmdStats")->click();
        QSignalSpy failed(&d.desk.desk().printer(), &ReportPrinter::printFailed);
        QTest::mouseClick(d.print(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 60000);

        QTRY_COMPARE_WITH_TIMEOUT(messageBoxes().size(), 1, 20000);
        QMessageBox *box = messageBoxes().first();
        QCOMPARE(box->windowTitle(), QStringLiteral("Afdrukken"));
        QCOMPARE(box->text(), failed.first().first().toString());
        QVERIFY(box->text().contains(QStringLiteral("standaardprinter")));
        // Nothing else changed: the figures, the rows, both windows.
        QCOMPARE(d.shownValues(), rowsWith(2, QStringLiteral("1")));
        QCOMPARE(d.desk.statistics().callCount(), 1);
        QCOMPARE(d.desk.label("lblAantCalls")->text(), QStringLiteral("1"));
        QVERIFY(d.stats()->isVisible());
        QVERIFY(d.desk.window().isVisible());
        QCOMPARE(m_port.jobs.size(), 0);
        box->close();
        QTRY_VERIFY_WITH_TIMEOUT(messageBoxes().isEmpty(), 20000);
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
