// SPDX-License-Identifier: MIT
#include "printed_report.h"
#include "printer_port.h"
#include "private_cupsd.h"
#include "report_printer.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <memory>

using namespace std::chrono_literals;

namespace {

const QString queue = QStringLiteral("rapport");

QString reportAfterStart()
{
    ReportFigures figures;
    figures.date = QDate(2026, 12, 14);
    return printedReport(figures, QLocale(QLocale::Dutch, QLocale::Netherlands));
}

bool libcupsMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libcups.so");
}

/// The sockets this process holds open.
int openSockets()
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System))
        count += QFile::symLinkTarget(fds.filePath(fd)).contains(QLatin1String("socket:")) ? 1 : 0;
    return count;
}

/// Whether the print worker has given up and returned to the pool. It is to
/// stop within about half a second; one that waited out its job's timeout
/// (two minutes here) would take four times as long as this allows, and a
/// busy machine is given the rest.
bool workerDone()
{
    return QThreadPool::globalInstance()->waitForDone(30000);
}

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

    // Start-up does not pay for libcups and the libraries it pulls in.
    void libcupsLoadsOnFirstPrint()
    {
        QVERIFY(!libcupsMapped());
        ReportPrinter printer;
        QSignalSpy failed(&printer, &ReportPrinter::printFailed);
        printer.print(reportAfterStart());
        QVERIFY(failed.wait(60000)); // no default printer
        QVERIFY(libcupsMapped());
    }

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
        QTest::addColumn<bool>("addQueue");
        QTest::addColumn<bool>("makeDefault");
        QTest::addColumn<QString>("queueCommand"); // run on the queue before printing, if any
        QTest::addColumn<QString>("server");       // a socket nobody listens on, or the private server
        QTest::addColumn<bool>("frozen");
        QTest::addColumn<QString>("message");
        const QString privateServer;
        const QString noCommand;
        const QString notPrinted = QStringLiteral(" Het rapport is niet afgedrukt.");
        QTest::newRow("no default printer")
            << true << false << noCommand << privateServer << false
            << QStringLiteral("Er is geen standaardprinter ingesteld.") + notPrinted;
        QTest::newRow("no printer at all")
            << false << false << noCommand << privateServer << false
            << QStringLiteral("Er is geen standaardprinter ingesteld.") + notPrinted;
        QTest::newRow("queue disabled")
            << true << true << QStringLiteral("cupsdisable") << privateServer << false
            << QStringLiteral("De printer \"rapport\" is gestopt.") + notPrinted;
        QTest::newRow("queue rejects jobs")
            << true << true << QStringLiteral("cupsreject") << privateServer << false
            << QStringLiteral("De printer \"rapport\" neemt geen opdrachten aan.") + notPrinted;
        QTest::newRow("server does not answer")
            << true << true << noCommand << privateServer << true
            << QStringLiteral("De printserver antwoordt niet.") + notPrinted;
        QTest::newRow("no server") << true << true << noCommand << QStringLiteral("nobody.sock") << false
                                   << QStringLiteral("De printserver is niet bereikbaar.") + notPrinted;
    }

    void failures()
    {
        QFETCH(bool, addQueue);
        QFETCH(bool, makeDefault);
        QFETCH(QString, queueCommand);
        QFETCH(QString, server);
        QFETCH(bool, frozen);
        QFETCH(QString, message);

        if (addQueue)
            QVERIFY(m_cupsd->addRawQueue(queue, m_listener.port()));
        if (makeDefault)
            QVERIFY(m_cupsd->run(QStringLiteral("lpadmin"), {QStringLiteral("-d"), queue}));
        if (!queueCommand.isEmpty())
            QVERIFY(m_cupsd->run(queueCommand, {queue}));
        if (!server.isEmpty())
            qputenv("CUPS_SERVER", QDir(m_cupsd->folder()).filePath(server).toUtf8());

        ReportPrinter printer;
        printer.setTimeout(3s); // how long a server that does not answer is waited for
        QSignalSpy printed(&printer, &ReportPrinter::printed);
        QSignalSpy failed(&printer, &ReportPrinter::printFailed);
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start(20);
        if (frozen)
            m_cupsd->freeze();

        printer.print(reportAfterStart());
        QTRY_COMPARE_WITH_TIMEOUT(printed.count() + failed.count(), 1, 60000);
        m_cupsd->resume();
        QCOMPARE(failed.value(0).value(0).toString(), message);
        if (frozen)
            QVERIFY2(ticks >= 5, "the user-interface thread was held while the server did not answer");

        // Nothing was left in a queue to come out of the printer later.
        m_cupsd->useForThisProcess();
        QString pending;
        QVERIFY(m_cupsd->run(QStringLiteral("lpstat"), {QStringLiteral("-o")}, &pending));
        QCOMPARE(pending.trimmed(), QString());
        QCOMPARE(m_listener.jobs.size(), 0);
    }

    // The program ends while the print server hangs: the job under way gives
    // up at once, the waiting one is dropped, and no signal follows.
    void destroyedWhileServerHangs()
    {
        QVERIFY(m_cupsd->addRawQueue(queue, m_listener.port()));
        QVERIFY(m_cupsd->run(QStringLiteral("lpadmin"), {QStringLiteral("-d"), queue}));
        m_cupsd->freeze();

        int outcomes = 0;
        {
            ReportPrinter printer;
            printer.setTimeout(120s);
            connect(&printer, &ReportPrinter::printed, this, [&outcomes] { ++outcomes; });
            connect(&printer, &ReportPrinter::printFailed, this, [&outcomes] { ++outcomes; });
            const int socketsBefore = openSockets();
            printer.print(reportAfterStart());
            printer.print(reportAfterStart());
            // The worker has connected to the silent server and waits for its answer.
            QTRY_VERIFY_WITH_TIMEOUT(openSockets() > socketsBefore, 30000);
        }
        // Far below the job's own two minutes.
        QVERIFY2(workerDone(), "the print worker went on waiting for the hung server");
        m_cupsd->resume();
        QCoreApplication::processEvents();
        QCOMPARE(outcomes, 0);
        // Given up means given up: no job was made once the server answered again.
        QString jobs;
        QVERIFY(m_cupsd->run(QStringLiteral("lpstat"),
                             {QStringLiteral("-W"), QStringLiteral("all"), QStringLiteral("-o")}, &jobs));
        QCOMPARE(jobs.trimmed(), QString());
        QCOMPARE(m_listener.jobs.size(), 0);
    }

    // The program ends while a long document is still on its way to the
    // server: the job is cancelled there too, not left waiting for the rest.
    void halfSentJobIsCancelledOnTheServer()
    {
        QVERIFY(m_cupsd->addRawQueue(queue, m_listener.port()));
        QVERIFY(m_cupsd->run(QStringLiteral("lpadmin"), {QStringLiteral("-d"), queue}));
        const QDir spool(QDir(m_cupsd->folder()).filePath(QStringLiteral("spool")));
        // The server writes a request's data into a file of its own (eight hex digits) while it
        // receives it, and hands it to the job once the last byte is in.
        const auto receiving = [&spool] {
            return spool.entryList({QStringLiteral("????????")}, QDir::Files);
        };
        const QString document = reportAfterStart().repeated(40'000); // about 48 MB
        {
            ReportPrinter printer;
            printer.print(document);
            const QDeadlineTimer deadline(30000);
            while (receiving().isEmpty() && !deadline.hasExpired())
                QThread::usleep(200);
            m_cupsd->freeze();
            QVERIFY2(!receiving().isEmpty(), "the document was not caught on its way to the server");
        }
        m_cupsd->resume();
        QVERIFY2(workerDone(), "the print worker did not give up");
        QString pending;
        QVERIFY(m_cupsd->run(QStringLiteral("lpstat"), {QStringLiteral("-o")}, &pending));
        QCOMPARE(pending.trimmed(), QString());
        QString all;
        QVERIFY(m_cupsd->run(QStringLiteral("lpstat"),
                             {QStringLiteral("-W"), QStringLiteral("all"), QStringLiteral("-o")}, &all));
        QVERIFY2(!all.trimmed().isEmpty(), "the job was never made on the server");
    }

private:
    std::unique_ptr<PrivateCupsd> m_cupsd;
    PrinterPort m_listener;
};

QTEST_GUILESS_MAIN(PrintSystemTest)
#include "print_system_test.moc"
