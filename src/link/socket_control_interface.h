#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

/// The members of the socket control, by their dispatch ids.
enum class SocketMember : int {
    AddressFamily = 2, ///< set to 2; kept (a host name resolves to an IPv4 address first)
    Binary = 4,        ///< set to true; kept
    Blocking = 5,      ///< set to true; kept (the control never blocks the caller on the network)
    HostAddress = 7,   ///< host address, dotted text; setting it makes HostName read the host's name
    HostName = 9,      ///< host name, text; setting it makes HostAddress read the host's address
    Timeout = 12,      ///< set to 0 just before Connect; kept
    ServicePort = 15,  ///< port; set as a number, read as an integer; makes ServiceName read its name
    ServiceName = 16,  ///< TCP service name, text; makes ServicePort read the service's port
    Connected = 28,    ///< reads true exactly while the connection is open
    State = 42,        ///< reads one of the SocketState numbers
    BufferSize = 47,   ///< set to 1024; kept
    Linger = 48,       ///< set to 0; kept
    SocketType = 49,   ///< set to 1 (stream); kept
    Write = 57,        ///< call: text, then its length in characters
    Connect = 59,      ///< call: starts an attempt to connect; 0 when one is under way
    Disconnect = 64,   ///< call: closes the connection without raising the Disconnect event
};

/// What member 42 reads.
enum class SocketState : qint16 {
    Closed = 0,     ///< no connection and no attempt
    Connecting = 3, ///< an attempt to connect is under way, until its outcome has been delivered
    Connected = 4,  ///< the connection is open
};

/// The contract of the socket control that carries the link to the central
/// PC: members reached by their id and three events. The events are always
/// delivered from the event loop, after the call that led to them returned.
///
/// A member that cannot be set makes set() return false and changes nothing;
/// a member that cannot be read gives an invalid QVariant; a call that fails
/// gives an invalid QVariant. Callers pass over such a failing step.
class SocketControlInterface : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~SocketControlInterface() override = default;

    /// Sets a member; false when the value is refused.
    virtual bool set(SocketMember member, const QVariant &value) = 0;
    /// Reads a member; invalid when it has no value to give.
    virtual QVariant get(SocketMember member) = 0;
    /// Calls a method member (Write, Connect, Disconnect) with its arguments.
    virtual QVariant call(SocketMember member, const QVariantList &arguments = {}) = 0;

    /// Member 59: 0 when an attempt to connect is under way, non-zero when
    /// none could be made; invalid when the call failed.
    QVariant connectToPeer() { return call(SocketMember::Connect); }
    /// Member 57: writes @p text, of @p length characters, fire-and-forget.
    void write(const QString &text, qint64 length) { call(SocketMember::Write, {text, length}); }
    /// Member 64: closes the connection; raises no Disconnect.
    void close() { call(SocketMember::Disconnect); }
    /// Hands what was written to the system at once, without waiting for the
    /// event loop; never blocks. Not a member of the contract: the records use
    /// it after the last record of a change, so it leaves without delay.
    virtual void flush() {}

Q_SIGNALS:
    /// The attempt to connect succeeded.
    void Connect();
    /// The open connection ended from the other side or was lost.
    void Disconnect();
    /// An error occurred. @p ErrMsg is the socket's own message text;
    /// @p Response may be set by the handler and is not looked at afterwards.
    void LastError(int ErrCode, const QString &ErrMsg, qint16 *Response);
};
