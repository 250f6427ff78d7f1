// SPDX-License-Identifier: MIT
#pragma once

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

/// A central PC on 127.0.0.1, at a port the system picks, in the test's own
/// thread: keeps every byte the desk sends and notes when the desk closes.
class CentralPc
{
public:
    CentralPc()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                peer = socket;
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket] { received += socket->readAll(); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [this] { closedByDesk = true; });
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }

    quint16 port() const { return m_server.serverPort(); }

    QPointer<QTcpSocket> peer; ///< the desk's connection, once it came
    QByteArray received;
    bool closedByDesk = false;

private:
    QTcpServer m_server;
};
