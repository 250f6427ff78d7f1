// SPDX-License-Identifier: MIT
#pragma once

#include "record_splitter.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

/// The desks' side of orlavid-central: listens like the echo service the desks
/// expect, echoes what each desk sends (up to a cap of unsent echo), and splits
/// each connection's stream into records.
class DeskServer : public QTcpServer
{
    Q_OBJECT

public:
    /// Echo not yet taken by a desk beyond this is dropped; its records are still taken.
    static constexpr qint64 MaxUnsentEcho = 64 * 1024;
    /// Connections at once from one address; one desk makes one.
    static constexpr int MaxConnectionsPerAddress = 16;
    /// Bytes read from a connection at a time.
    static constexpr qint64 ReadChunk = 64 * 1024;

    explicit DeskServer(QObject *parent = nullptr);

    /// Connections open now, all addresses together.
    int connectionCount() const { return m_connections; }

Q_SIGNALS:
    /// A desk's connection opened; @p port is the desk's own port.
    void deskConnected(const QString &desk, quint16 port);
    /// A desk's connection closed.
    void deskDisconnected(const QString &desk, quint16 port);
    /// One record (or a raw piece that is no record) arrived at @p arrivedMs (UTC ms).
    void recordReceived(const QString &desk, const WireRecord &record, qint64 arrivedMs);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    friend class DeskConnection;
    void connectionClosed(const QString &address);

    QHash<QString, int> m_perAddress;
    QHash<QString, qint64> m_refusalLogged;
    int m_connections = 0;
};
