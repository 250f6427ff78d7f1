// Drives the call timing and the central-PC link in one process: calls are
// started and ended on the four lines in turn, as fast as they go, and every
// record goes over a real TCP connection to a peer on the loopback. Prints
// the resident memory after a warm-up and after the measured calls, and the
// bytes the records came to, so that the peer's count can be checked.
//
// Usage: call_churn <port> <calls> <warm-up calls> <picture folder>

#include "call_statistics.h"
#include "line_timers.h"
#include "picture_reader.h"
#include "report_records.h"
#include "socket_control.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cstdio>

namespace {

/// VmRSS or VmHWM of this process, in kB.
qint64 statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

/// Lets the event loop hand every written byte to the system.
bool drain(SocketControl &socket)
{
    QElapsedTimer waited;
    waited.start();
    while (socket.bytesPending() > 0) {
        if (waited.elapsed() > 30000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: call_churn <port> <calls> <warm-up calls> <picture folder>\n");
        return 2;
    }
    const int port = args.at(1).toInt();
    const qint64 calls = args.at(2).toLongLong();
    const qint64 warmUp = args.at(3).toLongLong();

    SocketControl socket;
    socket.set(SocketMember::HostAddress, QStringLiteral("127.0.0.1"));
    socket.set(SocketMember::ServicePort, port);
    QEventLoop connecting;
    bool connected = false;
    QObject::connect(&socket, &SocketControlInterface::Connect, &connecting, [&] {
        connected = true;
        connecting.quit();
    });
    QObject::connect(&socket, &SocketControlInterface::LastError, &connecting, [&] { connecting.quit(); });
    QTimer::singleShot(10000, &connecting, &QEventLoop::quit);
    socket.connectToPeer();
    connecting.exec();
    if (!connected) {
        std::fprintf(stderr, "call_churn: no connection to 127.0.0.1:%d\n", port);
        return 1;
    }

    CallStatistics statistics;
    PictureReader pictures(args.at(4));
    LineTimers lines(statistics, pictures);
    const QString initials = QStringLiteral("AB");
    ReportRecords records(socket, [&initials] { return initials; });
    lines.setReportListener(&records);

    qint64 bytesWritten = 0;
    const auto runCalls = [&](qint64 count) {
        for (qint64 n = 0; n < count; ++n) {
            const auto index = static_cast<qint16>(statistics.AantalCalls() % LineTimers::LineCount);
            lines.cmdIni_Click(index);
            lines.cmdIni_Click(index);
            bytesWritten +=
                ReportRecords::lineStatusRecord(1, index).size() +
                ReportRecords::callSummaryRecord(initials, statistics.AantalCalls(),
                                                 statistics.averageMinutes(), statistics.averageSeconds())
                    .size() +
                ReportRecords::lineStatusRecord(0, index).size();
            // As in the program: the event loop runs between two clicks.
            QCoreApplication::processEvents();
        }
        return drain(socket);
    };

    const qint64 rssStart = statusKb("VmRSS");
    QElapsedTimer elapsed;
    elapsed.start();
    bool flushed = runCalls(warmUp);
    const qint64 rssWarm = statusKb("VmRSS");
    flushed = runCalls(calls) && flushed;
    const qint64 rssEnd = statusKb("VmRSS");

    std::printf("rss_start_kb %lld\nrss_warm_kb %lld\nrss_end_kb %lld\nrss_peak_kb %lld\n",
                static_cast<long long>(rssStart), static_cast<long long>(rssWarm),
                static_cast<long long>(rssEnd), static_cast<long long>(statusKb("VmHWM")));
    std::printf("calls %lld\nbytes_written %lld\nflushed %d\nseconds %.3f\n",
                static_cast<long long>(statistics.AantalCalls()), static_cast<long long>(bytesWritten),
                flushed ? 1 : 0, static_cast<double>(elapsed.elapsed()) / 1000.0);
    std::fflush(stdout);
    socket.close();
    drain(socket);
    return 0;
}
