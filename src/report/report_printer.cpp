// SPDX-License-Identifier: MIT
#include "report_printer.h"

#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>

Q_LOGGING_CATEGORY(lcPrint, "orlavid.print", QtWarningMsg)

ReportPrinter::ReportPrinter(QObject *parent)
    : QObject(parent)
{
    connect(&m_watcher, &QFutureWatcherBase::finished, this, &ReportPrinter::finishJob);
}

ReportPrinter::~ReportPrinter()
{
    m_waiting.clear();
    // The worker holds its own share of the job and runs on in Qt's global
    // thread pool until it has given up; the application's end waits for that
    // pool, so a job is never left half-sent on the server.
    if (m_current)
        m_current->cancel();
}

void ReportPrinter::setTimeout(std::chrono::milliseconds timeout)
{
    m_timeout = timeout;
}

void ReportPrinter::print(const QString &document)
{
    m_waiting.enqueue(document);
    if (!m_current)
        startNext();
}

void ReportPrinter::startNext()
{
    if (m_waiting.isEmpty())
        return;
    m_current = std::make_shared<PrintSystem>(m_timeout);
    qCInfo(lcPrint) << "printing a report;" << m_waiting.size() - 1 << "more waiting";
    m_watcher.setFuture(QtConcurrent::run(
        [job = m_current, document = m_waiting.dequeue().toUtf8()] { return job->print(document); }));
}

void ReportPrinter::finishJob()
{
    const PrintOutcome outcome = m_watcher.result();
    m_current.reset();
    startNext();
    if (outcome.ok) {
        qCInfo(lcPrint) << "report handed to the print server";
        Q_EMIT printed();
    } else {
        qCInfo(lcPrint) << "report not printed:" << outcome.message;
        Q_EMIT printFailed(outcome.message);
    }
}
