// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>

/// The result of handing a document to the print server.
struct PrintOutcome
{
    bool ok = false;
    QString message; ///< for the agent, in Dutch; empty on success

    static PrintOutcome success() { return {true, {}}; }
    static PrintOutcome failure(QString message) { return {false, std::move(message)}; }
};

/// One plain-text job on the user's default CUPS destination (the one lpstat -d
/// and lpoptions name), without a dialog: the document goes as one text/plain
/// job, UTF-8, lines ending in "\n".
///
/// libcups (libcups.so.2) is loaded on the first print, not at start-up.
/// print() blocks on the print server: call it off the user-interface thread.
/// Every exchange with the server is bounded by the timeout, and cancel() makes
/// a blocked print give up soon.
class PrintSystem
{
public:
    static constexpr std::chrono::milliseconds defaultTimeout{20000};

    explicit PrintSystem(std::chrono::milliseconds timeout = defaultTimeout);
    PrintSystem(const PrintSystem &) = delete;
    PrintSystem &operator=(const PrintSystem &) = delete;

    /// Sends @p document as one job and returns once the server has taken it,
    /// refused it, or the timeout ran out. An empty document sends nothing and
    /// succeeds. A job the server had begun to take but did not get whole is
    /// cancelled there, so that it never prints half or waits for the rest.
    PrintOutcome print(const QByteArray &document);

    /// Makes a running or later print() give up within about half a second.
    /// Thread-safe.
    void cancel();

private:
    std::chrono::milliseconds m_timeout;
    std::atomic<bool> m_cancelled{false};
};
