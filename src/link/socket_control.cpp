#include "socket_control.h"

#include <QEventLoop>
#include <QHostInfo>
#include <QMetaObject>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netdb.h>

#include <cmath>

namespace {

/// A QTcpSocket whose error can be set from outside, so that an attempt that
/// runs out of time reports like any other failed attempt.
class LinkSocket : public QTcpSocket
{
public:
    using QAbstractSocket::setSocketError;
    using QIODevice::setErrorString;
    using QTcpSocket::QTcpSocket;
};

constexpr quint16 EchoPort = 7;

bool isSurrogatePair(QStringView text, qsizetype i)
{
    return text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
}

/// Looks up a host name, or the name of a literal address, waiting at most
/// @p timeoutMs. The event loop keeps running meanwhile (timers tick, the
/// window paints) but takes no user input, so nothing can act on the link
/// half set up.
std::optional<QHostInfo> lookUpBounded(const QString &name, int timeoutMs)
{
    QEventLoop loop;
    std::optional<QHostInfo> found;
    const int id = QHostInfo::lookupHost(name, &loop, [&](const QHostInfo &info) {
        found = info;
        loop.quit();
    });
    if (!found) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!found)
        QHostInfo::abortHostLookup(id);
    if (found && found->error() != QHostInfo::NoError)
        return std::nullopt;
    return found;
}

} // namespace

QByteArray toLinkBytes(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isSurrogatePair(text, i)) {
            bytes.append('?');
            ++i;
            continue;
        }
        const char16_t unit = text[i].unicode();
        bytes.append(unit <= 0xFF ? static_cast<char>(unit) : '?');
    }
    return bytes;
}

qsizetype linkCharacterCount(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++count) {
        if (isSurrogatePair(text, i))
            ++i;
    }
    return count;
}

SocketControl::SocketControl(QObject *parent)
    : SocketControlInterface(parent)
    , m_socket(new LinkSocket(this))
{
    m_connectTimeout.setSingleShot(true);
    m_connectTimeout.setInterval(DefaultConnectTimeoutMs);
    connect(&m_connectTimeout, &QTimer::timeout, this, &SocketControl::onConnectTimeout);

    // Whatever arrives is read in bounded chunks and thrown away at once.
    m_socket->setReadBufferSize(ReadChunkBytes);
    connect(m_socket, &QTcpSocket::readyRead, this, &SocketControl::discardReceived);
    connect(m_socket, &QTcpSocket::connected, this, &SocketControl::onConnected);
    connect(m_socket, &QTcpSocket::disconnected, this, &SocketControl::onDisconnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &SocketControl::onErrorOccurred);
}

template <typename Event> void SocketControl::deliverLater(Event event)
{
    QMetaObject::invokeMethod(
        this,
        [this, generation = m_generation, event = std::move(event)]() mutable {
            if (generation == m_generation)
                event();
        },
        Qt::QueuedConnection);
}

SocketControl::~SocketControl()
{
    // The socket goes down with this object: nothing of it may call back.
    QObject::disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
}

bool SocketControl::set(SocketMember member, const QVariant &value)
{
    switch (member) {
    case SocketMember::AddressFamily:
    case SocketMember::Binary:
    case SocketMember::Blocking:
    case SocketMember::Timeout:
    case SocketMember::BufferSize:
    case SocketMember::Linger:
    case SocketMember::SocketType:
        m_settings.insert(static_cast<int>(member), value);
        return true;
    case SocketMember::HostName:
        return setHostName(value.toString());
    case SocketMember::HostAddress:
        return setHostAddress(value.toString());
    case SocketMember::ServiceName: {
        const QString name = value.toString();
        const auto port = servicePort(name);
        if (!port)
            return false;
        m_serviceName = name;
        m_port = port;
        return true;
    }
    case SocketMember::ServicePort: {
        bool ok = false;
        const double number = value.toDouble(&ok);
        if (!ok || number < 1 || number > 65535 || std::floor(number) != number)
            return false;
        m_port = static_cast<quint16>(number);
        m_serviceName = serviceName(*m_port);
        return true;
    }
    case SocketMember::Connected:
    case SocketMember::State:
    case SocketMember::Write:
    case SocketMember::Connect:
    case SocketMember::Disconnect:
        break;
    }
    return false;
}

QVariant SocketControl::get(SocketMember member)
{
    switch (member) {
    case SocketMember::AddressFamily:
    case SocketMember::Binary:
    case SocketMember::Blocking:
    case SocketMember::Timeout:
    case SocketMember::BufferSize:
    case SocketMember::Linger:
    case SocketMember::SocketType:
        return m_settings.value(static_cast<int>(member));
    case SocketMember::HostName:
        return m_hostName.isEmpty() ? QVariant() : QVariant(m_hostName);
    case SocketMember::HostAddress:
        return m_hostAddress ? QVariant(m_hostAddress->toString()) : QVariant();
    case SocketMember::ServiceName:
        return m_port ? QVariant(m_serviceName) : QVariant();
    case SocketMember::ServicePort:
        return m_port ? QVariant(static_cast<int>(*m_port)) : QVariant();
    case SocketMember::Connected:
        return m_socket->state() == QAbstractSocket::ConnectedState;
    case SocketMember::State:
        return static_cast<int>(m_state);
    case SocketMember::Write:
    case SocketMember::Connect:
    case SocketMember::Disconnect:
        break;
    }
    return {};
}

QVariant SocketControl::call(SocketMember member, const QVariantList &arguments)
{
    switch (member) {
    case SocketMember::Write:
        if (arguments.isEmpty())
            return {};
        writeText(arguments.at(0).toString(), arguments.size() > 1 ? arguments.at(1).toLongLong() : -1);
        return 0;
    case SocketMember::Connect:
        return startConnecting();
    case SocketMember::Disconnect:
        closeLink();
        return 0;
    default:
        break;
    }
    return {};
}

qint64 SocketControl::bytesHeld() const
{
    return m_socket->bytesAvailable();
}

qint64 SocketControl::bytesPending() const
{
    return m_socket->bytesToWrite();
}

std::optional<quint16> SocketControl::servicePort(const QString &name)
{
    if (name.isEmpty())
        return std::nullopt;
    bool digits = false;
    const uint number = name.toUInt(&digits);
    if (digits)
        return number >= 1 && number <= 65535 ? std::optional<quint16>(static_cast<quint16>(number))
                                              : std::nullopt;
    const QByteArray latin1 = name.toLatin1();
    if (const servent *entry = ::getservbyname(latin1.constData(), "tcp"))
        return ntohs(static_cast<uint16_t>(entry->s_port));
    // The central PC listens on echo: it must be found on a system whose
    // services database is missing or trimmed too.
    if (name == QLatin1String("echo"))
        return EchoPort;
    return std::nullopt;
}

QString SocketControl::serviceName(quint16 port)
{
    if (const servent *entry = ::getservbyport(htons(port), "tcp"))
        return QString::fromLatin1(entry->s_name);
    if (port == EchoPort)
        return QStringLiteral("echo");
    return QString::number(port);
}

bool SocketControl::setHostName(const QString &name)
{
    if (name.isEmpty())
        return false;
    m_hostName = name;
    m_hostAddress.reset();
    QHostAddress literal;
    if (literal.setAddress(name)) {
        m_hostAddress = literal;
        return true;
    }
    if (name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        m_hostAddress = QHostAddress(QHostAddress::LocalHost);
        return true;
    }
    // A name that cannot be found in time is kept without an address: the
    // attempt to connect looks it up again and reports what went wrong.
    if (const auto info = lookUpBounded(name, LookupTimeoutMs)) {
        const QList<QHostAddress> addresses = info->addresses();
        for (const QHostAddress &address : addresses) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                m_hostAddress = address;
                break;
            }
        }
        if (!m_hostAddress && !addresses.isEmpty())
            m_hostAddress = addresses.first();
    }
    return true;
}

bool SocketControl::setHostAddress(const QString &text)
{
    QHostAddress address;
    if (!address.setAddress(text))
        return false;
    m_hostAddress = address;
    // The loopback is named without asking anyone, so the preset address of
    // a central PC on this machine costs the start-up no time at all.
    if (address.isLoopback()) {
        m_hostName = QStringLiteral("localhost");
        return true;
    }
    m_hostName = address.toString();
    if (const auto info = lookUpBounded(address.toString(), LookupTimeoutMs)) {
        if (!info->hostName().isEmpty())
            m_hostName = info->hostName();
    }
    return true;
}

qint16 SocketControl::startConnecting()
{
    if (m_state != SocketState::Closed || !m_port || (!m_hostAddress && m_hostName.isEmpty()))
        return 1;
    ++m_generation;
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    m_state = SocketState::Connecting;
    m_connectTimeout.start();
    if (m_hostAddress)
        m_socket->connectToHost(*m_hostAddress, *m_port);
    else
        m_socket->connectToHost(m_hostName, *m_port);
    return 0;
}

void SocketControl::flush()
{
    if (m_state == SocketState::Connected && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->flush();
}

void SocketControl::writeText(const QString &text, qint64 length)
{
    // Checked first: QTcpSocket warns on the console when written while not
    // open, and a write must be silent in every state of the link.
    if (m_state != SocketState::Connected || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    QByteArray bytes = toLinkBytes(text);
    // The length cuts the text only when it is shorter than the text; any
    // other length, a negative one included, writes the text whole.
    if (length >= 0 && length < bytes.size())
        bytes.truncate(length);
    if (m_socket->bytesToWrite() + bytes.size() > MaxPendingBytes)
        return;
    m_socket->write(bytes);
}

void SocketControl::closeLink()
{
    ++m_generation;
    m_connectTimeout.stop();
    m_state = SocketState::Closed;
    // What was written still goes out before the connection ends.
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->disconnectFromHost();
    else if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
}

void SocketControl::onConnected()
{
    if (m_state != SocketState::Connecting)
        return;
    m_connectTimeout.stop();
    m_state = SocketState::Connected;
    // Each record leaves as soon as it is written.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    deliverLater([this] { Q_EMIT Connect(); });
}

void SocketControl::onDisconnected()
{
    // A close of our own sets the state first and raises nothing.
    if (m_state != SocketState::Connected)
        return;
    m_state = SocketState::Closed;
    deliverLater([this] { Q_EMIT Disconnect(); });
}

void SocketControl::onErrorOccurred()
{
    if (m_state == SocketState::Closed)
        return;
    const int code = static_cast<int>(m_socket->error());
    const QString message = m_socket->errorString();
    if (m_state == SocketState::Connecting) {
        m_connectTimeout.stop();
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            m_socket->abort();
    }
    // The state reads 3 while the error of a failed attempt is delivered, and
    // the attempt is over once it has been.
    const quint64 generation = m_generation;
    deliverLater([this, code, message, generation] {
        qint16 response = 0;
        Q_EMIT LastError(code, message, &response);
        if (generation == m_generation && m_state == SocketState::Connecting)
            m_state = SocketState::Closed;
    });
}

void SocketControl::onConnectTimeout()
{
    if (m_state != SocketState::Connecting)
        return;
    auto *socket = static_cast<LinkSocket *>(m_socket);
    socket->abort();
    socket->setSocketError(QAbstractSocket::SocketTimeoutError);
    socket->setErrorString(QStringLiteral("Connection timed out"));
    onErrorOccurred();
}

void SocketControl::discardReceived()
{
    while (m_socket->bytesAvailable() > 0) {
        const qint64 skipped = m_socket->skip(m_socket->bytesAvailable());
        if (skipped <= 0)
            break;
        m_discarded += skipped;
    }
}
