#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>

/// The result of handing a document to the print system.
struct PrintOutcome
{
    bool ok = false;
    QString message; ///< for the agent, in Dutch; empty on success

    static PrintOutcome success() { return {true, {}}; }
    static PrintOutcome failure(QString message) { return {false, std::move(message)}; }
};

/// Plain-text printing on the user's default CUPS destination (the one lpstat -d and lpoptions name),
/// without a dialog. The document is collected as written and handed over as one text/plain job,
/// UTF-8, lines ending in "\n", when it ends.
///
/// endDocument() blocks on the print server: call it off the user-interface thread. Every exchange
/// with the server is bounded by the timeout, and cancel() makes a blocked call give up soon.
class PrintSystem
{
public:
    static constexpr std::chrono::milliseconds defaultTimeout{20000};

    explicit PrintSystem(std::chrono::milliseconds timeout = defaultTimeout);
    ~PrintSystem();
    PrintSystem(const PrintSystem &) = delete;
    PrintSystem &operator=(const PrintSystem &) = delete;

    /// Starts a new, empty document; a document not yet ended is dropped.
    void beginDocument();
    /// Writes @p text at the current position of the current line; begins a document if none is open.
    void write(const QString &text);
    /// Ends the current line; begins a document if none is open.
    void endLine();
    /// Submits the document as one job and closes it. A document with nothing written submits
    /// nothing and succeeds. Blocks until the server has taken the job, refused it, or the
    /// timeout ran out.
    PrintOutcome endDocument();
    /// The bytes of the document written so far.
    QByteArray document() const { return m_document; }

    /// Makes a running or later endDocument() give up within about half a second. Thread-safe.
    void cancel();

private:
    PrintOutcome submit();

    std::chrono::milliseconds m_timeout;
    QByteArray m_document;
    bool m_open = false;
    std::atomic<bool> m_cancelled{false};
};

/// Prints documents off the user-interface thread and reports each outcome back on the thread that
/// owns this object. Documents are printed one after another, in the order asked, each as its own job.
class ReportPrinter : public QObject
{
    Q_OBJECT
public:
    explicit ReportPrinter(QObject *parent = nullptr);
    /// Gives up a job under way (the print server is told nothing more) and waits a bounded time for
    /// the worker; documents still waiting are dropped and no signal follows.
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
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
