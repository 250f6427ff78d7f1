// SPDX-License-Identifier: MIT
#include "central.h"
#include "central_options.h"
#include "orlavid_version.h"
#include "systemd_notifier.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int signalPipe[2] = {-1, -1};

/// Prints at once, so the output shows up line by line even when redirected to a file.
void printLine(std::FILE *stream, const QString &line)
{
    std::fputs(line.toUtf8().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void logMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    printLine(stderr, (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg
                           ? QStringLiteral("orlavid-central: warning: ")
                           : QStringLiteral("orlavid-central: ")) +
                          message);
}

/// Every desk is an open socket: take all the open files the system allows.
void raiseOpenFilesLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    const rlim_t before = limit.rlim_cur;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            limit.rlim_cur = before;
    }
    const auto now = static_cast<unsigned long long>(limit.rlim_cur);
    if (now != before)
        qInfo("open-files limit raised from %llu to %llu, the most the system allows: room for about %llu "
              "desks",
              static_cast<unsigned long long>(before), now, now > 100 ? now - 100 : 0);
    else
        qInfo("open-files limit %llu, the most the system allows: room for about %llu desks", now,
              now > 100 ? now - 100 : 0);
    if (now < 10100)
        qWarning("fewer than 10,000 desks fit in %llu open files: raise LimitNOFILE (systemd) or the hard "
                 "limit (ulimit -Hn)",
                 now);
}

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orlavid-central"));
    QCoreApplication::setOrganizationName(QStringLiteral("orlavid"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORLAVID_VERSION));
    qInstallMessageHandler(logMessage);

    const CentralOptions::Parsed parsed = CentralOptions::parse(QCoreApplication::arguments());
    if (parsed.exitCode) {
        printLine(*parsed.exitCode == 0 ? stdout : stderr, parsed.message.trimmed());
        return *parsed.exitCode;
    }
    raiseOpenFilesLimit();
    std::signal(SIGPIPE, SIG_IGN);

    Central central(parsed.options, parsed.options.print ? Central::LineSink([](const QString &line) {
                        printLine(stdout, line);
                    })
                                                         : Central::LineSink());
    if (!central.start()) {
        printLine(stderr, QStringLiteral("orlavid-central: ") + central.errorString());
        return 1;
    }

    SystemdNotifier systemd;
    // SIGTERM (systemd stop) and SIGINT (Ctrl+C): everything taken goes durably
    // into the spool (the database may not have it all yet), then end.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&central, &systemd] {
            char byte = 0;
            [[maybe_unused]] const auto got = ::read(signalPipe[0], &byte, 1);
            systemd.notifyStopping();
            central.stop();
            QCoreApplication::quit();
        });
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }
    // Serving desks and the board, and ready for a stop: from here on the watchdog is pinged.
    systemd.notifyReady();
    const int code = QCoreApplication::exec();
    const bool clean = central.stop();
    qInfo("stopped");
    if (!clean)
        ::_exit(code); // the spool has every record; a connection stuck in the database is left to the kernel
    return code;
}
