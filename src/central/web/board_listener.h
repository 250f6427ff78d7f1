// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QString>
#include <QTcpServer>

#include <memory>

/// The TCP side of the board's server: at most MaxConnectionsPerAddress
/// connections from one address, and at most MaxRequestBytes received on a
/// connection before the server answers (every request of the board is a small GET).
class BoardListener : public QTcpServer
{
public:
    static constexpr int MaxConnectionsPerAddress = 64;
    static constexpr qint64 MaxRequestBytes = 64 * 1024;

    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    /// Shared with every connection: a connection can end after the listener
    /// (the sockets are its children, deleted after its members are gone).
    std::shared_ptr<QHash<QString, int>> m_perAddress = std::make_shared<QHash<QString, int>>();
};
