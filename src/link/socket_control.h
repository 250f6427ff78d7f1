#pragma once

#include "socket_control_interface.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QStringView>
#include <QTimer>

#include <optional>

class QTcpSocket;

/// The bytes that @p text goes on the link as, one byte per character: ASCII
/// as is, a character up to U+00FF as its Latin-1 byte, any other character
/// (a surrogate pair counting as one) as '?'.
QByteArray toLinkBytes(QStringView text);

/// The number of characters of @p text as the link counts them: a surrogate
/// pair is one character, so this is the byte count of toLinkBytes().
qsizetype linkCharacterCount(QStringView text);

/// The socket control on a QTcpSocket: one outgoing TCP connection that is
/// only written to. Everything that arrives from the peer is thrown away as it
/// arrives, so memory stays flat whatever the peer sends.
class SocketControl : public SocketControlInterface
{
    Q_OBJECT

public:
    /// How long an attempt to connect may take before it ends in LastError.
    static constexpr int DefaultConnectTimeoutMs = 5000;
    /// How long setting a host may wait for its name or address to be looked up.
    static constexpr int LookupTimeoutMs = 2000;
    /// Unsent bytes beyond which a write is dropped whole: the peer has
    /// stopped reading, and the records must not pile up in memory.
    static constexpr qint64 MaxPendingBytes = 1024 * 1024;
    /// Bytes read from the peer at a time before they are thrown away.
    static constexpr qint64 ReadChunkBytes = 64 * 1024;

    explicit SocketControl(QObject *parent = nullptr);
    ~SocketControl() override;

    bool set(SocketMember member, const QVariant &value) override;
    QVariant get(SocketMember member) override;
    QVariant call(SocketMember member, const QVariantList &arguments = {}) override;
    void flush() override;

    /// Changes the bound on an attempt to connect (tests shorten it).
    void setConnectTimeout(int milliseconds) { m_connectTimeout.setInterval(milliseconds); }
    int connectTimeout() const { return m_connectTimeout.interval(); }

    /// Bytes received and not yet thrown away.
    qint64 bytesHeld() const;
    /// Bytes received and thrown away since the control was made.
    qint64 bytesDiscarded() const { return m_discarded; }
    /// Bytes written and not yet handed to the system.
    qint64 bytesPending() const;

    /// The TCP port of a service name from the system's services database;
    /// "echo" is port 7 even where the database lacks it. A name of digits
    /// only is that port.
    static std::optional<quint16> servicePort(const QString &name);
    /// The service name of a TCP port, or the port in decimal when the
    /// services database has no name for it.
    static QString serviceName(quint16 port);

private:
    bool setHostName(const QString &name);
    bool setHostAddress(const QString &text);
    qint16 startConnecting();
    void writeText(const QString &text, qint64 length);
    void closeLink();

    void onConnected();
    void onDisconnected();
    void onErrorOccurred();
    void onConnectTimeout();
    void discardReceived();

    /// Delivers @p event from the event loop, unless the link was closed or
    /// a new attempt began in the meantime.
    template <typename Event> void deliverLater(Event event);

    QTcpSocket *m_socket = nullptr;
    QTimer m_connectTimeout;
    SocketState m_state = SocketState::Closed;
    quint64 m_generation = 0; ///< changes at every attempt and close
    qint64 m_discarded = 0;

    QHash<int, QVariant> m_settings; ///< the members that are only kept
    QString m_hostName;
    std::optional<QHostAddress> m_hostAddress;
    QString m_serviceName;
    std::optional<quint16> m_port;
};
