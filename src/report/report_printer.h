// SPDX-License-Identifier: MIT
#pragma once

#include "print_system.h"

#include <QFutureWatcher>
#include <QObject>
#include <QQueue>
#include <QString>

#include <chrono>
#include <memory>

/// Prints documents off the user-interface thread and reports each outcome
/// back on the thread that owns this object. Documents are printed one after
/// another, in the order asked, each as its own job.
class ReportPrinter : public QObject
{
    Q_OBJECT
public:
    explicit ReportPrinter(QObject *parent = nullptr);
    /// Gives up the job under way at once: it stops within about half a
    /// second and is cancelled on the print server; documents still waiting
    /// are dropped, and no signal follows. The application waits for the job
    /// to have given up before it ends.
    ~ReportPrinter() override;

    /// Bounds each job's exchanges with the print server; applies to documents asked for later.
    void setTimeout(std::chrono::milliseconds timeout);

    /// Queues @p document ("\n" ends a line) for printing and returns at once.
    void print(const QString &document);

Q_SIGNALS:
    /// One document reached the print server.
    void printed();
    /// One document was not printed; @p message says why, in Dutch, for the agent.
    void printFailed(const QString &message);

private:
    void startNext();
    void finishJob();

    std::chrono::milliseconds m_timeout = PrintSystem::defaultTimeout;
    QQueue<QString> m_waiting;
    std::shared_ptr<PrintSystem> m_current; ///< the job under way, shared with the worker
    QFutureWatcher<PrintOutcome> m_watcher;
};
