/*
 * Accepts desk connections and gives each one a MonitorConnection owned by its socket. The
 * connection echoes every byte back, feeds the bytes to a RecordSplitter and passes each record's
 * text to the shared sink, stamped with the time of the latest arrival. A single-shot idle timer
 * prints an unfinished tail after IdleFlushMs of quiet. On disconnect the last bytes are read, the
 * tail is flushed, a closing line is printed and the socket is deleted.
 */
#include "monitor_server.h"

#include "record_splitter.h"

#include <QTcpSocket>
#include <QTime>
#include <QTimer>

namespace {
QString stamped(const QTime &time, const QString &text)
{
    // For example "14:03:09  connection closed".
    return time.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + text;
}

/// One desk's connection: echoes, splits and prints. Lives as a child of its socket.
class MonitorConnection : public QObject
{
public:
    MonitorConnection(QTcpSocket *socket, MonitorServer::LineSink sink)
        : QObject(socket)
        , m_socket(socket)
        , m_sink(std::move(sink))
    {
        m_idle.setSingleShot(true);
        m_idle.setInterval(MonitorServer::IdleFlushMs);
        connect(&m_idle, &QTimer::timeout, this, [this] { print(m_splitter.flush()); });
        connect(socket, &QTcpSocket::readyRead, this, &MonitorConnection::receive);
        connect(socket, &QTcpSocket::disconnected, this, &MonitorConnection::close);
        m_lastArrival = QTime::currentTime();
        m_sink(stamped(m_lastArrival, QStringLiteral("connection from %1 port %2")
                                          .arg(socket->peerAddress().toString())
                                          .arg(socket->peerPort())));
    }

private:
    void receive()
    {
        // Can be empty when close() drains a socket that has nothing left.
        const QByteArray bytes = m_socket->readAll();
        if (bytes.isEmpty())
            return;
        // The echo goes back before parsing, so it is never held back by an unfinished record.
        m_socket->write(bytes);
        m_lastArrival = QTime::currentTime();
        print(m_splitter.feed(bytes));
        // Restarting on each arrival means the tail is printed only after a full quiet second;
        // stopping keeps a stale timeout from flushing a later tail early.
        if (m_splitter.hasPending())
            m_idle.start();
        else
            m_idle.stop();
    }

    void close()
    {
        // Bytes still waiting on the socket are split before the tail is flushed, so none of them
        // are lost.
        receive();
        m_idle.stop();
        print(m_splitter.flush());
        m_sink(stamped(QTime::currentTime(), QStringLiteral("connection closed")));
        // Deleted later because this runs inside the socket's own signal; the connection goes with
        // it as the socket's child.
        m_socket->deleteLater();
    }

    void print(const QList<MonitorRecord> &records)
    {
        for (const MonitorRecord &record : records)
            m_sink(stamped(m_lastArrival, record.text()));
    }

    QTcpSocket *m_socket;
    MonitorServer::LineSink m_sink;
    RecordSplitter m_splitter;
    QTimer m_idle;
    QTime m_lastArrival;
};
} // namespace

MonitorServer::MonitorServer(LineSink sink, QObject *parent)
    : QObject(parent)
    , m_sink(std::move(sink))
{
    connect(&m_server, &QTcpServer::newConnection, this, &MonitorServer::acceptConnections);
}

bool MonitorServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server.listen(address, port);
}

void MonitorServer::acceptConnections()
{
    // One newConnection signal can stand for several waiting sockets, so all of them are taken;
    // each MonitorConnection is owned by its socket, so no pointer is kept.
    while (QTcpSocket *socket = m_server.nextPendingConnection())
        new MonitorConnection(socket, m_sink);
}
