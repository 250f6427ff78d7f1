/*
 * Reads a port and a numeric address from the command line, starts a MonitorServer whose sink
 * prints each line to standard output, and runs the event loop. Bad arguments end the run with
 * exit code 2 and a port that cannot be listened on with exit code 1.
 */
#include "monitor_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {
// The default port, so a desk pointed at the echo service reaches the monitor unchanged.
constexpr quint16 EchoPort = 7;

/// Prints at once, so the output shows up line by line even when redirected to a file.
void printLine(std::FILE *stream, const QString &line)
{
    std::fputs(line.toUtf8().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orlavid-monitor"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Stands in for the central PC: echoes every byte back like the echo service "
                       "and prints each record Orlavid sends, with the time it arrived."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on (default 7, the echo port; "
                                                       "0 lets the system choose)."),
                                        QStringLiteral("N"), QString::number(EchoPort));
    const QCommandLineOption addressOption(QStringLiteral("address"),
                                           QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                           QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    parser.addOption(portOption);
    parser.addOption(addressOption);
    // Handles --help itself and ends the program on an unknown option, before any value is read.
    parser.process(app);

    bool portOk = false;
    // Text that is not a plain unsigned number fails here; a number such as 70000 parses but is
    // then refused by the range check.
    const uint port = parser.value(portOption).toUInt(&portOk);
    // A host name such as localhost gives a null address, so only a numeric address passes the
    // check below.
    const QHostAddress address(parser.value(addressOption));
    if (!portOk || port > 65535 || address.isNull()) {
        printLine(stderr,
                  QStringLiteral("orlavid-monitor: give a port from 0 to 65535 and a numeric address"));
        return 2;
    }

    MonitorServer server([](const QString &line) { printLine(stdout, line); });
    if (!server.listen(address, static_cast<quint16>(port))) {
        printLine(stderr, QStringLiteral("orlavid-monitor: cannot listen on %1 port %2: %3")
                              .arg(address.toString())
                              .arg(port)
                              .arg(server.errorString()));
        // The hint is left out for port 0, where the system chose the port, and for ports from
        // 1024 up.
        if (port != 0 && port < 1024)
            printLine(stderr,
                      QStringLiteral("Ports below 1024 need root: run it as root (sudo orlavid-monitor), "
                                     "or try another port with --port N."));
        return 1;
    }
    // Prints the port actually bound, which differs from the one asked for when 0 was given.
    printLine(
        stdout,
        QStringLiteral("orlavid-monitor listening on %1 port %2").arg(address.toString()).arg(server.port()));
    return QCoreApplication::exec();
}
