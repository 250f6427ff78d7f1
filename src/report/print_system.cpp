// SPDX-License-Identifier: MIT
#include "print_system.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLibrary>

// For the types and constants only: libcups is not linked but loaded on the
// first print, so that starting the program does not pay for it and the
// libraries it pulls in.
#include <cups/cups.h>

#include <memory>
#include <optional>

namespace {

/// The libcups functions a print uses.
#define ORLAVID_CUPS_FUNCTIONS(F)                                                                            \
    F(cupsSetServer)                                                                                         \
    F(cupsServer)                                                                                            \
    F(ippPort)                                                                                               \
    F(cupsEncryption)                                                                                        \
    F(httpConnect2)                                                                                          \
    F(httpSetTimeout)                                                                                        \
    F(httpClose)                                                                                             \
    F(cupsGetDests2)                                                                                         \
    F(cupsGetDest)                                                                                           \
    F(cupsFreeDests)                                                                                         \
    F(cupsGetOption)                                                                                         \
    F(cupsCreateJob)                                                                                         \
    F(cupsStartDocument)                                                                                     \
    F(cupsWriteRequestData)                                                                                  \
    F(cupsFinishDocument)                                                                                    \
    F(cupsCancelJob2)                                                                                        \
    F(cupsLastError)                                                                                         \
    F(cupsLastErrorString)

struct Cups
{
#define ORLAVID_CUPS_POINTER(name) decltype(&::name) name = nullptr;
    ORLAVID_CUPS_FUNCTIONS(ORLAVID_CUPS_POINTER)
#undef ORLAVID_CUPS_POINTER

    /// libcups, loaded on first use; null when it is missing or incomplete.
    static const Cups *library()
    {
        static const std::optional<Cups> loaded = load();
        return loaded ? &*loaded : nullptr;
    }

private:
    static std::optional<Cups> load()
    {
        // Never unloaded: the library stays mapped for the rest of the run.
        QLibrary library(QStringLiteral("cups"), 2);
        if (!library.load())
            return std::nullopt;
        Cups cups;
        bool complete = true;
#define ORLAVID_CUPS_RESOLVE(name)                                                                           \
    cups.name = reinterpret_cast<decltype(&::name)>(library.resolve(#name));                                 \
    complete = complete && cups.name;
        ORLAVID_CUPS_FUNCTIONS(ORLAVID_CUPS_RESOLVE)
#undef ORLAVID_CUPS_RESOLVE
        return complete ? std::optional<Cups>(cups) : std::nullopt;
    }
};

/// The messages are made on the printing thread, in the interface's language.
QString message(const char *text)
{
    return QCoreApplication::translate("PrintSystem", text);
}

QString notPrinted()
{
    return QLatin1Char(' ') + message(QT_TRANSLATE_NOOP("PrintSystem", "Het rapport is niet afgedrukt."));
}

QString noLibrary()
{
    return message(QT_TRANSLATE_NOOP("PrintSystem", "De afdrukbibliotheek libcups.so.2 is niet gevonden.")) +
           notPrinted();
}

QString noDefaultPrinter()
{
    return message(QT_TRANSLATE_NOOP("PrintSystem", "Er is geen standaardprinter ingesteld.")) + notPrinted();
}

QString serverUnreachable()
{
    return message(QT_TRANSLATE_NOOP("PrintSystem", "De printserver is niet bereikbaar.")) + notPrinted();
}

QString serverSilent()
{
    return message(QT_TRANSLATE_NOOP("PrintSystem", "De printserver antwoordt niet.")) + notPrinted();
}

QString printerStopped(const QString &printer)
{
    return message(QT_TRANSLATE_NOOP("PrintSystem", "De printer \"%1\" is gestopt.")).arg(printer) +
           notPrinted();
}

QString printerRejects(const QString &printer)
{
    return message(QT_TRANSLATE_NOOP("PrintSystem", "De printer \"%1\" neemt geen opdrachten aan."))
               .arg(printer) +
           notPrinted();
}

QString printFailed(const Cups &cups, const QString &printer)
{
    return message(QT_TRANSLATE_NOOP("PrintSystem", "Het afdrukken op de printer \"%1\" is mislukt (%2)."))
               .arg(printer, QString::fromUtf8(cups.cupsLastErrorString())) +
           notPrinted();
}

/// The bookkeeping of one exchange, read by libcups' timeout callback. libcups
/// calls it each time a wait on the server has lasted the wait interval without
/// an answer; returning 0 abandons the exchange.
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
/// The document goes in pieces of this size, so that cancel() is seen between
/// them also while the server keeps taking data.
constexpr qsizetype pieceBytes = 64 * 1024;
/// How long cancelling a half-sent job on the server may take: the program may be ending.
constexpr std::chrono::milliseconds cancelTimeout{3000};

bool failed(ipp_status_t status)
{
    return status > IPP_STATUS_OK_EVENTS_COMPLETE;
}

/// A connection to the server whose every wait is bounded by @p exchange.
std::shared_ptr<http_t> connectTo(const Cups &cups, Exchange &exchange)
{
    const int connectMs = int(std::max<qint64>(1, exchange.deadline.remainingTime()));
    http_t *http = cups.httpConnect2(cups.cupsServer(), cups.ippPort(), nullptr, AF_UNSPEC,
                                     cups.cupsEncryption(), 1, connectMs, nullptr);
    if (!http)
        return nullptr;
    cups.httpSetTimeout(http, waitIntervalSeconds, keepWaiting, &exchange);
    return std::shared_ptr<http_t>(http, cups.httpClose);
}

/// Cancels @p job on a connection of its own: the job's connection stopped in
/// the middle of a request.
void cancelOnServer(const Cups &cups, const char *printer, int job)
{
    const std::atomic<bool> notCancelled{false};
    Exchange exchange{notCancelled, QDeadlineTimer(cancelTimeout)};
    if (const auto http = connectTo(cups, exchange))
        cups.cupsCancelJob2(http.get(), printer, job, 0);
}

struct Destinations
{
    const Cups &cups;
    cups_dest_t *list = nullptr;
    int count = 0;
    ~Destinations() { cups.cupsFreeDests(count, list); }
};

} // namespace

PrintSystem::PrintSystem(std::chrono::milliseconds timeout)
    : m_timeout(timeout)
{
}

void PrintSystem::cancel()
{
    m_cancelled.store(true);
}

PrintOutcome PrintSystem::print(const QByteArray &document)
{
    if (document.isEmpty())
        return PrintOutcome::success();
    Exchange exchange{m_cancelled, QDeadlineTimer(m_timeout)};
    // A step that failed because the time ran out or the job was given up says so, whatever the step.
    const auto failure = [&](const QString &reason) {
        if (exchange.timedOut)
            return PrintOutcome::failure(serverSilent());
        if (m_cancelled.load())
            return PrintOutcome::failure(
                message(QT_TRANSLATE_NOOP("PrintSystem", "Het afdrukken is afgebroken.")) + notPrinted());
        return PrintOutcome::failure(reason);
    };
    if (m_cancelled.load())
        return failure({});
    const Cups *cupsLibrary = Cups::library();
    if (!cupsLibrary)
        return failure(noLibrary());
    const Cups &cups = *cupsLibrary;

    // The server is looked up afresh for every job, as lp does (CUPS_SERVER,
    // client.conf): libcups keeps it per thread, and a pool thread serves
    // many jobs.
    cups.cupsSetServer(nullptr);
    const auto http = connectTo(cups, exchange);
    if (!http)
        return failure(serverUnreachable());

    // The default as the user sees it: the server's default, overridden by LPDEST, PRINTER and the
    // Default line of the lpoptions files.
    Destinations destinations{cups};
    destinations.count = cups.cupsGetDests2(http.get(), &destinations.list);
    if (destinations.count == 0 && failed(cups.cupsLastError()) &&
        cups.cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)
        return failure(serverUnreachable());
    const cups_dest_t *dest = cups.cupsGetDest(nullptr, nullptr, destinations.count, destinations.list);
    if (!dest)
        return failure(noDefaultPrinter());

    const QString printer = QString::fromUtf8(dest->name);
    if (qstrcmp(cups.cupsGetOption("printer-state", dest->num_options, dest->options), "5") == 0)
        return PrintOutcome::failure(printerStopped(printer));
    if (qstrcmp(cups.cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options), "false") ==
        0)
        return PrintOutcome::failure(printerRejects(printer));

    const int job = cups.cupsCreateJob(http.get(), dest->name, "Rapport", 0, nullptr);
    if (job == 0) {
        if (cups.cupsLastError() == IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS)
            return failure(printerRejects(printer));
        return failure(printFailed(cups, printer));
    }
    bool sent = cups.cupsStartDocument(http.get(), dest->name, job, "Rapport", CUPS_FORMAT_TEXT, 1) ==
                HTTP_STATUS_CONTINUE;
    for (qsizetype at = 0; sent && at < document.size(); at += pieceBytes) {
        const qsizetype size = std::min(pieceBytes, document.size() - at);
        sent = !m_cancelled.load() && cups.cupsWriteRequestData(http.get(), document.constData() + at,
                                                                std::size_t(size)) == HTTP_STATUS_CONTINUE;
    }
    sent = sent && !m_cancelled.load() && !failed(cups.cupsFinishDocument(http.get(), dest->name));
    if (!sent) {
        const PrintOutcome outcome = failure(printFailed(cups, printer));
        // A job left half-sent would otherwise wait on the server for data that never comes.
        cancelOnServer(cups, dest->name, job);
        return outcome;
    }
    return PrintOutcome::success();
}
