// SPDX-License-Identifier: MIT
// Drives the program's own Desk (its session: statistics, lines, link and their
// rules, and the main window they are shown in) in
// one process, without its windows being shown: calls are started and ended
// on the four lines in turn, as fast as they go, and every record goes over a
// real TCP connection to a peer on the loopback. Prints the resident memory
// after a warm-up and after the measured calls, and the bytes the records came
// to, so that the peer's count can be checked.
//
// Usage: call_churn <port> <calls> <warm-up calls> <picture folder>

#include "desk.h"
#include "records.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTcpSocket>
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
bool drain(const CentralLink &link)
{
    const auto *socket = link.findChild<QTcpSocket *>();
    QElapsedTimer waited;
    waited.start();
    while (socket && socket->bytesToWrite() > 0) {
        if (waited.elapsed() > 30000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // The windows are built but never shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: call_churn <port> <calls> <warm-up calls> <picture folder>\n");
        return 2;
    }
    const qint64 calls = args.at(2).toLongLong();
    const qint64 warmUp = args.at(3).toLongLong();

    SettingsOutcome settings;
    settings.settings.centralHost = QStringLiteral("127.0.0.1");
    settings.settings.centralPort = static_cast<quint16>(args.at(1).toUInt());
    settings.settings.picturesFolder = args.at(4);
    Desk desk(settings);
    desk.window(); // built, as after the prompt, and never shown
    DeskSession &session = desk.session();
    CentralLink &link = session.link();
    QEventLoop connecting;
    bool connected = false;
    QObject::connect(&link, &CentralLink::connected, &connecting, [&] {
        connected = true;
        connecting.quit();
    });
    QObject::connect(&link, &CentralLink::failed, &connecting, [&] { connecting.quit(); });
    QTimer::singleShot(10000, &connecting, &QEventLoop::quit);
    // The start-up without its prompt: no initials, so each summary begins with the count.
    session.open({});
    connecting.exec();
    if (!connected) {
        std::fprintf(stderr, "call_churn: no connection to 127.0.0.1:%d\n",
                     int(settings.settings.centralPort));
        return 1;
    }

    const CallStatistics &statistics = desk.statistics();
    qint64 bytesWritten = 0;
    const auto runCalls = [&](qint64 count) {
        for (qint64 n = 0; n < count; ++n) {
            const auto line = static_cast<int>(statistics.callCount() % LineTimers::LineCount);
            session.toggle(line);
            session.toggle(line);
            const qint64 average = statistics.averageSeconds();
            bytesWritten +=
                Records::lineStatus(1, line).size() +
                Records::callSummary({}, statistics.callCount(), average / 60, average % 60).size() +
                Records::lineStatus(0, line).size();
            // As in the program: the event loop runs between two clicks.
            QCoreApplication::processEvents();
        }
        return drain(link);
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
                static_cast<long long>(statistics.callCount()), static_cast<long long>(bytesWritten),
                flushed ? 1 : 0, static_cast<double>(elapsed.elapsed()) / 1000.0);
    std::fflush(stdout);
    link.close();
    return 0;
}
