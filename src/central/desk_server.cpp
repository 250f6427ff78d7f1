#include "desk_server.h"

#include <QDateTime>
#include <QTcpSocket>

/// One desk's connection: echoes, splits, reports. Lives as a child of its socket.
class DeskConnection : public QObject
{
public:
    DeskConnection(QTcpSocket *socket, DeskServer *server, QString address)
        : QObject(socket)
        , m_socket(socket)
        , m_server(server)
        , m_address(std::move(address))
        , m_port(socket->peerPort())
    {
        socket->setReadBufferSize(DeskServer::ReadChunk);
        connect(socket, &QTcpSocket::readyRead, this, &DeskConnection::receive);
        connect(socket, &QTcpSocket::disconnected, this, &DeskConnection::close);
        Q_EMIT m_server->deskConnected(m_address, m_port);
    }

private:
    void receive()
    {
        while (m_socket->bytesAvailable() > 0) {
            const QByteArray bytes = m_socket->read(DeskServer::ReadChunk);
            if (bytes.isEmpty())
                break;
            echo(bytes);
            report(m_splitter.feed(bytes));
        }
    }

    /// Sends the bytes back as the echo service does, as far as the cap allows.
    void echo(const QByteArray &bytes)
    {
        const qint64 room = DeskServer::MaxUnsentEcho - m_socket->bytesToWrite();
        if (room >= bytes.size()) {
            m_socket->write(bytes);
            return;
        }
        if (room > 0)
            m_socket->write(bytes.constData(), room);
        const qint64 dropped = bytes.size() - std::max<qint64>(room, 0);
        if (m_echoDropped == 0)
            qInfo("desk %s port %u does not read its echo: echo beyond %lld unsent bytes is dropped "
                  "(its records are still taken)",
                  qUtf8Printable(m_address), m_port, DeskServer::MaxUnsentEcho);
        m_echoDropped += dropped;
    }

    void report(const QList<DeskRecord> &records)
    {
        if (records.isEmpty())
            return;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (const DeskRecord &record : records) {
            if (record.kind == DeskRecord::Kind::Raw) {
                if (m_skipped == 0)
                    qInfo("desk %s port %u sent bytes that are no record, skipped: %s "
                          "(further ones on this connection are counted, not logged)",
                          qUtf8Printable(m_address), m_port, qUtf8Printable(record.text().left(200)));
                m_skipped += record.bytes.size();
            }
            Q_EMIT m_server->recordReceived(m_address, record, now);
        }
    }

    void close()
    {
        receive();
        report(m_splitter.flush());
        if (m_skipped > 0 || m_echoDropped > 0)
            qInfo("desk %s port %u closed: %lld bytes skipped as no record, %lld bytes of echo dropped",
                  qUtf8Printable(m_address), m_port, m_skipped, m_echoDropped);
        Q_EMIT m_server->deskDisconnected(m_address, m_port);
        m_server->connectionClosed(m_address);
        m_socket->deleteLater();
    }

    QTcpSocket *m_socket;
    DeskServer *m_server;
    QString m_address;
    quint16 m_port;
    RecordSplitter m_splitter;
    qint64 m_skipped = 0;
    qint64 m_echoDropped = 0;
};

DeskServer::DeskServer(QObject *parent)
    : QTcpServer(parent)
{
    // Ten thousand desks may all connect at once when the central PC comes back.
    setListenBacklogSize(4096);
    setMaxPendingConnections(4096);
}

void DeskServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    QHostAddress peer = socket->peerAddress();
    bool ok = false;
    const QHostAddress v4(peer.toIPv4Address(&ok));
    const QString address = ok ? v4.toString() : peer.toString();
    int &count = m_perAddress[address];
    if (count >= MaxConnectionsPerAddress) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        qint64 &logged = m_refusalLogged[address];
        if (now - logged > 60000) {
            qWarning("desk %s already has %d connections open: further ones are closed at once",
                     qUtf8Printable(address), MaxConnectionsPerAddress);
            logged = now;
        }
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++count;
    ++m_connections;
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    new DeskConnection(socket, this, address);
}

void DeskServer::connectionClosed(const QString &address)
{
    --m_connections;
    auto it = m_perAddress.find(address);
    if (it != m_perAddress.end() && --*it <= 0)
        m_perAddress.erase(it);
}
