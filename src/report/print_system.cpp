#include "print_system.h"

#include <QDeadlineTimer>
#include <QMetaObject>

#include <cups/cups.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

const QString notPrinted = QStringLiteral(" Het rapport is niet afgedrukt.");

QString noDefaultPrinter()
{
    return QStringLiteral("Er is geen standaardprinter ingesteld.") + notPrinted;
}

QString serverUnreachable()
{
    return QStringLiteral("De printserver is niet bereikbaar.") + notPrinted;
}

QString serverSilent()
{
    return QStringLiteral("De printserver antwoordt niet.") + notPrinted;
}

QString printerStopped(const QString &printer)
{
    return QStringLiteral("De printer \"%1\" is gestopt.").arg(printer) + notPrinted;
}

QString printerRejects(const QString &printer)
{
    return QStringLiteral("De printer \"%1\" neemt geen opdrachten aan.").arg(printer) + notPrinted;
}

QString printFailed(const QString &printer)
{
    return QStringLiteral("Het afdrukken op de printer \"%1\" is mislukt (%2).")
               .arg(printer, QString::fromUtf8(cupsLastErrorString())) +
           notPrinted;
}

/// The bookkeeping of one submission, read by libcups' timeout callback. libcups calls it each time a
/// wait on the server has lasted the wait interval without an answer; returning 0 abandons the exchange.
struct Exchange
{
    const std::atomic<bool> &cancelled;
    QDeadlineTimer deadline;
    bool timedOut = false;
};

int keepWaiting(http_t *, void *data)
{
    auto *exchange = static_cast<Exchange *>(data);
    if (exchange->cancelled.load())
        return 0;
    if (exchange->deadline.hasExpired()) {
        exchange->timedOut = true;
        return 0;
    }
    return 1;
}

/// How often a blocked exchange looks at the deadline and at cancel().
constexpr double waitIntervalSeconds = 0.25;

bool failed(ipp_status_t status)
{
    return status > IPP_STATUS_OK_EVENTS_COMPLETE;
}

struct HttpCloser
{
    void operator()(http_t *http) const { httpClose(http); }
};

struct Destinations
{
    cups_dest_t *list = nullptr;
    int count = 0;
    ~Destinations() { cupsFreeDests(count, list); }
};

} // namespace

PrintSystem::PrintSystem(std::chrono::milliseconds timeout)
    : m_timeout(timeout)
{
}

PrintSystem::~PrintSystem() = default;

void PrintSystem::beginDocument()
{
    m_document.clear();
    m_open = true;
}

void PrintSystem::write(const QString &text)
{
    if (!m_open)
        beginDocument();
    m_document += text.toUtf8();
}

void PrintSystem::endLine()
{
    if (!m_open)
        beginDocument();
    m_document += '\n';
}

PrintOutcome PrintSystem::endDocument()
{
    if (!m_open || m_document.isEmpty()) {
        m_open = false;
        return PrintOutcome::success();
    }
    PrintOutcome outcome = submit();
    m_open = false;
    m_document.clear();
    return outcome;
}

void PrintSystem::cancel()
{
    m_cancelled.store(true);
}

PrintOutcome PrintSystem::submit()
{
    Exchange exchange{m_cancelled, QDeadlineTimer(m_timeout)};
    // A step that failed because the time ran out or the job was given up says so, whatever the step.
    const auto failure = [&](const QString &message) {
        if (exchange.timedOut)
            return PrintOutcome::failure(serverSilent());
        if (m_cancelled.load())
            return PrintOutcome::failure(QStringLiteral("Het afdrukken is afgebroken.") + notPrinted);
        return PrintOutcome::failure(message);
    };
    if (m_cancelled.load())
        return failure({});

    // cupsServer() follows CUPS_SERVER and client.conf, as lp does; the connection is our own so that
    // every wait on it is bounded.
    const int connectMs = int(std::max<qint64>(1, exchange.deadline.remainingTime()));
    std::unique_ptr<http_t, HttpCloser> http(
        httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, connectMs, nullptr));
    if (!http)
        return failure(serverUnreachable());
    httpSetTimeout(http.get(), waitIntervalSeconds, keepWaiting, &exchange);

    // The default as the user sees it: the server's default, overridden by LPDEST, PRINTER and the
    // Default line of the lpoptions files.
    Destinations destinations;
    destinations.count = cupsGetDests2(http.get(), &destinations.list);
    if (destinations.count == 0 && failed(cupsLastError()) && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)
        return failure(serverUnreachable());
    const cups_dest_t *dest = cupsGetDest(nullptr, nullptr, destinations.count, destinations.list);
    if (!dest)
        return failure(noDefaultPrinter());

    const QString printer = QString::fromUtf8(dest->name);
    if (qstrcmp(cupsGetOption("printer-state", dest->num_options, dest->options), "5") == 0)
        return PrintOutcome::failure(printerStopped(printer));
    if (qstrcmp(cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options), "false") == 0)
        return PrintOutcome::failure(printerRejects(printer));

    const int job = cupsCreateJob(http.get(), dest->name, "Rapport", 0, nullptr);
    if (job == 0) {
        if (cupsLastError() == IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS)
            return failure(printerRejects(printer));
        return failure(printFailed(printer));
    }
    bool sent = cupsStartDocument(http.get(), dest->name, job, "Rapport", CUPS_FORMAT_TEXT, 1) ==
                HTTP_STATUS_CONTINUE;
    sent = sent && cupsWriteRequestData(http.get(), m_document.constData(), std::size_t(m_document.size())) ==
                       HTTP_STATUS_CONTINUE;
    sent = sent && !failed(cupsFinishDocument(http.get(), dest->name));
    if (!sent) {
        const PrintOutcome outcome = failure(printFailed(printer));
        // A job left half-sent would otherwise wait on the server for data that never comes.
        if (!exchange.timedOut && !m_cancelled.load())
            cupsCancelJob2(http.get(), dest->name, job, 0);
        return outcome;
    }
    return PrintOutcome::success();
}

// ---------------------------------------------------------------------------------------------------------

/// What the worker thread and the ReportPrinter share. The worker holds its own reference, so a worker
/// that outlives its ReportPrinter (see the destructor) still finds it intact.
struct ReportPrinter::Shared
{
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable stopped;
    std::deque<QString> queue;
    std::chrono::milliseconds timeout = PrintSystem::defaultTimeout;
    ReportPrinter *owner = nullptr; ///< cleared before the owner is destroyed
    PrintSystem *current = nullptr; ///< the job under way, to cancel it
    bool stopping = false;
    bool finished = false;
    std::thread thread;

    void run(std::shared_ptr<Shared> self);
};

void ReportPrinter::Shared::run(std::shared_ptr<Shared> self)
{
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        if (stopping)
            break;
        const QString document = std::move(queue.front());
        queue.pop_front();
        PrintSystem printSystem(timeout);
        current = &printSystem;
        lock.unlock();

        printSystem.beginDocument();
        const QStringList lines = document.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            printSystem.write(lines[i]);
            if (i + 1 < lines.size())
                printSystem.endLine();
        }
        const PrintOutcome outcome = printSystem.endDocument();

        lock.lock();
        current = nullptr;
        // Posting under the lock: the owner cannot be destroyed between the check and the post, and
        // Qt drops a queued call whose receiver is destroyed before it runs.
        if (owner && !stopping) {
            ReportPrinter *receiver = owner;
            QMetaObject::invokeMethod(
                receiver,
                [receiver, outcome] {
                    if (outcome.ok)
                        Q_EMIT receiver->printed();
                    else
                        Q_EMIT receiver->printFailed(outcome.message);
                },
                Qt::QueuedConnection);
        }
    }
    finished = true;
    stopped.notify_all();
    Q_UNUSED(self);
}

ReportPrinter::ReportPrinter(QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
}

ReportPrinter::~ReportPrinter()
{
    std::unique_lock lock(m_shared->mutex);
    m_shared->owner = nullptr;
    m_shared->stopping = true;
    m_shared->queue.clear();
    if (m_shared->current)
        m_shared->current->cancel();
    m_shared->wake.notify_all();
    if (!m_shared->thread.joinable())
        return;
    // A cancelled job gives up at its next wait interval; only a connect or a name lookup that hangs
    // can hold it longer. Then the worker is left to finish on its own: it owns what it uses.
    const bool done =
        m_shared->stopped.wait_for(lock, std::chrono::seconds(3), [this] { return m_shared->finished; });
    lock.unlock();
    if (done)
        m_shared->thread.join();
    else
        m_shared->thread.detach();
}

void ReportPrinter::setTimeout(std::chrono::milliseconds timeout)
{
    const std::lock_guard lock(m_shared->mutex);
    m_shared->timeout = timeout;
}

void ReportPrinter::print(const QString &document)
{
    const std::lock_guard lock(m_shared->mutex);
    m_shared->queue.push_back(document);
    if (!m_shared->thread.joinable())
        m_shared->thread = std::thread(&Shared::run, m_shared.get(), m_shared);
    m_shared->wake.notify_one();
}
