#pragma once

#include <QtGlobal>

/// The optional receiver of what the line timers tell the outside world: a
/// line that starts or resumes, and a call that ends. At most one is attached.
class ReportListener
{
public:
    virtual ~ReportListener() = default;

    /// A line started or resumed (@p state 1) or its call ended (@p state 0);
    /// @p line is the line index 0 to 3.
    virtual void SendLineStatus(qint16 state, qint16 line) = 0;

    /// A call ended: the call count and the average duration, as the call
    /// statistics hold them once the call has been added and the average
    /// recomputed.
    virtual void SendCallSummary(qint64 count, qint64 minutes, qint64 seconds) = 0;
};
