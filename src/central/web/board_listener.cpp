// SPDX-License-Identifier: MIT
#include "board_listener.h"

#include <QTcpSocket>

namespace {
/// Counts what a board's connection sends until the server answers, and forgets
/// its address when it closes. A child of the socket: it goes with it, also
/// after the socket became a WebSocket.
class ConnectionGuard : public QObject
{
public:
    ConnectionGuard(QTcpSocket *socket, std::shared_ptr<QHash<QString, int>> perAddress, QString address)
        : QObject(socket)
        , m_perAddress(std::move(perAddress))
        , m_address(std::move(address))
    {
        ++(*m_perAddress)[m_address];
        // Connected before the HTTP server's own slot, so this runs first.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            m_unanswered += socket->bytesAvailable();
            if (m_unanswered > BoardListener::MaxRequestBytes) {
                qInfo("board connection from %s sent more than %lld bytes without an answer: closed",
                      qUtf8Printable(m_address), BoardListener::MaxRequestBytes);
                socket->abort();
            }
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this] { m_unanswered = 0; });
    }
    ~ConnectionGuard() override
    {
        auto it = m_perAddress->find(m_address);
        if (it != m_perAddress->end() && --*it <= 0)
            m_perAddress->erase(it);
    }

private:
    std::shared_ptr<QHash<QString, int>> m_perAddress;
    QString m_address;
    qint64 m_unanswered = 0;
};

QString addressText(const QHostAddress &address)
{
    bool ok = false;
    const QHostAddress v4(address.toIPv4Address(&ok));
    return ok ? v4.toString() : address.toString();
}
} // namespace

void BoardListener::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    const QString address = addressText(socket->peerAddress());
    if (m_perAddress->value(address) >= MaxConnectionsPerAddress) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    new ConnectionGuard(socket, m_perAddress, address);
    addPendingConnection(socket);
    Q_EMIT newConnection();
}
