#include "print_system.h"
#include "printed_report.h"
#include "printer_port.h"
#include "private_cupsd.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace std::chrono_literals;

namespace {

const QString queue = QStringLiteral("rapport");

QString reportAfterStart()
{
    ReportValues values;
    values.captions = {QStringLiteral("8 - 9 :"),   QStringLiteral("9 - 10 :"),  QStringLiteral("10 - 11 :"),
                       QStringLiteral("11 - 12 :"), QStringLiteral("12 - 13 :"), QStringLiteral("13 - 14 :"),
                       QStringLiteral("14 - 15 :"), QStringLiteral("15 - 16 :"), QStringLiteral("16 - 17 :"),
                       QStringLiteral("17 - 18 :"), QStringLiteral("18 - 19 :")};
    values.values.fill(QStringLiteral("0"));
    values.gemMin = values.gemSec = values.aantalCalls = QStringLiteral("0");
    values.date = QDate(2026, 12, 14);
    return printedReport(values, QLocale(QLocale::Dutch, QLocale::Netherlands));
}

enum class Setup { NoDefault, NoPrinterAtAll, Disabled, Rejecting, ServerFrozen, NoServer };

} // namespace

class PrintSystemTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_cupsd = std::make_unique<PrivateCupsd>();
        if (!m_cupsd->isRunning())
            QSKIP(qPrintable(QStringLiteral("no private cupsd: ") + m_cupsd->error()));
        m_cupsd->useForThisProcess();
        QVERIFY(m_listener.port() != 0);
    }

    void init()
    {
        m_cupsd->startAfresh(queue);
        m_listener.jobs.clear();
    }

    void cleanupTestCase() { m_cupsd.reset(); }

    void printsEachDocumentAsItsOwnJob()
    {
        QVERIFY(m_cupsd->addRawQueue(queue, m_listener.port()));
        QVERIFY(m_cupsd->run(QStringLiteral("lpadmin"), {QStringLiteral("-d"), queue}));

        ReportPrinter printer;
        QSignalSpy printed(&printer, &ReportPrinter::printed);
        QSignalSpy failed(&printer, &ReportPrinter::printFailed);
        const QString report = reportAfterStart();
        const QString other = QStringLiteral("Gemiddelde tijd :  100:07 \u00e9\r\nlaatste regel\n");
        // Asked in a row, without waiting: each is a job of its own, none is lost, the order is kept.
        printer.print(report);
        printer.print(report);
        printer.print(other);

        QTRY_COMPARE_WITH_TIMEOUT(printed.count() + failed.count(), 3, 60000);
        QCOMPARE(failed.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_listener.jobs.size(), 3, 60000);
        QCOMPARE(m_listener.jobs, (QList<QByteArray>{report.toUtf8(), report.toUtf8(), other.toUtf8()}));
    }

    void defaultFromLpoptions()
    {
        // The server has no default; the user chose one with lpoptions, which is what lp would use.
        QVERIFY(m_cupsd->addRawQueue(queue, m_listener.port()));
        QVERIFY(m_cupsd->run(QStringLiteral("lpoptions"), {QStringLiteral("-d"), queue}));

        ReportPrinter printer;
        QSignalSpy printed(&printer, &ReportPrinter::printed);
        QSignalSpy failed(&printer, &ReportPrinter::printFailed);
        printer.print(reportAfterStart());

        QTRY_COMPARE_WITH_TIMEOUT(printed.count() + failed.count(), 1, 60000);
        QCOMPARE(failed.value(0).value(0).toString(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(m_listener.jobs.size(), 1, 60000);
        QCOMPARE(m_listener.jobs.first(), reportAfterStart().toUtf8());
    }

    void failures_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("message");
        QTest::newRow("no default printer")
            << Setup::NoDefault
            << QStringLiteral("Er is geen standaardprinter ingesteld. Het rapport is niet afgedrukt.");
        QTest::newRow("no printer at all")
            << Setup::NoPrinterAtAll
            << QStringLiteral("Er is geen standaardprinter ingesteld. Het rapport is niet afgedrukt.");
        QTest::newRow("queue disabled")
            << Setup::Disabled
            << QStringLiteral("De printer \"rapport\" is gestopt. Het rapport is niet afgedrukt.");
        QTest::newRow("queue rejects jobs")
            << Setup::Rejecting
            << QStringLiteral(
                   "De printer \"rapport\" neemt geen opdrachten aan. Het rapport is niet afgedrukt.");
        QTest::newRow("server does not answer")
            << Setup::ServerFrozen
            << QStringLiteral("De printserver antwoordt niet. Het rapport is niet afgedrukt.");
        QTest::newRow("no server")
            << Setup::NoServer
            << QStringLiteral("De printserver is niet bereikbaar. Het rapport is niet afgedrukt.");
    }

    void failures()
    {
        QFETCH(Setup, setup);
        QFETCH(QString, message);

        if (setup != Setup::NoPrinterAtAll)
            QVERIFY(m_cupsd->addRawQueue(queue, m_listener.port()));
        if (setup != Setup::NoDefault && setup != Setup::NoPrinterAtAll)
            QVERIFY(m_cupsd->run(QStringLiteral("lpadmin"), {QStringLiteral("-d"), queue}));
        if (setup == Setup::Disabled)
            QVERIFY(m_cupsd->run(QStringLiteral("cupsdisable"), {queue}));
        if (setup == Setup::Rejecting)
            QVERIFY(m_cupsd->run(QStringLiteral("cupsreject"), {queue}));
        if (setup == Setup::NoServer)
            qputenv("CUPS_SERVER", QByteArray(m_cupsd->folder().toUtf8() + "/nobody.sock"));

        ReportPrinter printer;
        printer.setTimeout(3s); // how long a server that does not answer is waited for
        QSignalSpy printed(&printer, &ReportPrinter::printed);
        QSignalSpy failed(&printer, &ReportPrinter::printFailed);
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start(20);
        if (setup == Setup::ServerFrozen)
            m_cupsd->freeze();

        printer.print(reportAfterStart());
        QTRY_COMPARE_WITH_TIMEOUT(printed.count() + failed.count(), 1, 60000);
        m_cupsd->resume();
        QCOMPARE(failed.value(0).value(0).toString(), message);
        if (setup == Setup::ServerFrozen)
            QVERIFY2(ticks >= 5, "the user-interface thread was held while the server did not answer");

        // Nothing was left in a queue to come out of the printer later.
        m_cupsd->useForThisProcess();
        QString pending;
        QVERIFY(m_cupsd->run(QStringLiteral("lpstat"), {QStringLiteral("-o")}, &pending));
        QCOMPARE(pending.trimmed(), QString());
        QCOMPARE(m_listener.jobs.size(), 0);
    }

    void destroyedWhileServerHangs()
    {
        QVERIFY(m_cupsd->addRawQueue(queue, m_listener.port()));
        QVERIFY(m_cupsd->run(QStringLiteral("lpadmin"), {QStringLiteral("-d"), queue}));
        m_cupsd->freeze();

        int outcomes = 0;
        QElapsedTimer destruction;
        {
            ReportPrinter printer;
            printer.setTimeout(120s);
            connect(&printer, &ReportPrinter::printed, this, [&outcomes] { ++outcomes; });
            connect(&printer, &ReportPrinter::printFailed, this, [&outcomes] { ++outcomes; });
            printer.print(reportAfterStart());
            printer.print(reportAfterStart());
            QTest::qWait(300); // let the worker reach the silent server
            destruction.start();
        }
        // Far below the job's own two minutes: the job under way was given up, the waiting one dropped.
        QVERIFY2(destruction.elapsed() < 30000, "destroying the printer waited for the hung server");
        m_cupsd->resume();
        // Given up means given up: neither document comes out once the server answers again.
        QTest::qWait(2000);
        QCOMPARE(outcomes, 0);
        QString pending;
        QVERIFY(m_cupsd->run(QStringLiteral("lpstat"), {QStringLiteral("-o")}, &pending));
        QCOMPARE(pending.trimmed(), QString());
        QCOMPARE(m_listener.jobs.size(), 0);
    }

private:
    std::unique_ptr<PrivateCupsd> m_cupsd;
    PrinterPort m_listener;
};

QTEST_GUILESS_MAIN(PrintSystemTest)
#include "print_system_test.moc"
