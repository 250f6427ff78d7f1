#include "report_records.h"

#include "socket_control.h"

namespace {

/// @p value in decimal with '0' in front up to @p width digits; longer
/// values are left as they are.
QString padded(qint64 value, int width)
{
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

} // namespace

ReportRecords::ReportRecords(SocketControlInterface &socket, std::function<QString()> initials)
    : m_socket(socket)
    , m_initials(std::move(initials))
{
}

void ReportRecords::SendLineStatus(qint16 state, qint16 line)
{
    writeRecord(lineStatusRecord(state, line));
    // The line-status record is the last record of a start or a stop: send
    // now, not after the window has repainted, and a stop's summary still
    // leaves together with it.
    m_socket.flush();
}

void ReportRecords::SendCallSummary(qint64 count, qint64 minutes, qint64 seconds)
{
    writeRecord(callSummaryRecord(m_initials ? m_initials() : QString(), count, minutes, seconds));
}

QString ReportRecords::lineStatusRecord(qint16 state, qint16 line)
{
    return QStringLiteral("li0") + QString::number(state) + QString::number(line) + QStringLiteral("00:00");
}

QString ReportRecords::callSummaryRecord(const QString &initials, qint64 count, qint64 minutes,
                                         qint64 seconds)
{
    return initials + padded(count, 3) + padded(minutes, 2) + QLatin1Char(':') + padded(seconds, 2);
}

void ReportRecords::writeRecord(const QString &record)
{
    // The length is counted as the link counts characters and carried in 64
    // bits, so a record of any length goes out whole.
    m_socket.write(record, linkCharacterCount(record));
}
