#pragma once

#include "report_listener.h"

#include <QString>

#include <functional>

class SocketControlInterface;

/// The records that tell the central PC of line starts and ended calls, each
/// written to the link as one fire-and-forget write, with nothing added.
class ReportRecords : public ReportListener
{
public:
    /// Writes through @p socket; @p initials gives the agent's initials each
    /// time a call-summary record is made.
    ReportRecords(SocketControlInterface &socket, std::function<QString()> initials);

    void SendLineStatus(qint16 state, qint16 line) override;
    void SendCallSummary(qint64 count, qint64 minutes, qint64 seconds) override;

    /// "li0", the state digit, the line index digit, "00:00".
    static QString lineStatusRecord(qint16 state, qint16 line);
    /// The initials unchanged, the count in at least 3 digits, the average's
    /// minutes in at least 2, ":" and its seconds in 2.
    static QString callSummaryRecord(const QString &initials, qint64 count, qint64 minutes, qint64 seconds);

private:
    void writeRecord(const QString &record);

    SocketControlInterface &m_socket;
    std::function<QString()> m_initials;
};
