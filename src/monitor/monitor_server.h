#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <functional>

/// The central PC's side of the link, for trying the program on one machine:
/// listens like the echo service, sends every byte back, and hands each record
/// it receives to a sink as one line, stamped with the time it arrived.
class MonitorServer : public QObject
{
    Q_OBJECT

public:
    /// Receives each line of output, without its line end.
    using LineSink = std::function<void(const QString &line)>;

    /// A tail that is no record yet is printed raw once the connection has been
    /// quiet this long. A desk writes each record at once, so a real record is
    /// never held back this long.
    static constexpr int IdleFlushMs = 1000;

    explicit MonitorServer(LineSink sink, QObject *parent = nullptr);

    /// Starts listening; false with errorString() set when the port cannot be had.
    bool listen(const QHostAddress &address, quint16 port);
    /// The port listened on (the one chosen when 0 was asked for).
    quint16 port() const { return m_server.serverPort(); }
    QString errorString() const { return m_server.errorString(); }

private:
    void acceptConnections();

    LineSink m_sink;
    QTcpServer m_server;
};
