/*
 * Connects the socket control to the connection panel. PrepareLink() fills in the fixed settings
 * and the service fields. ActionButton_Click() either closes an open link, or copies the trimmed
 * host and service fields into the socket control, reads back what it resolved and starts one
 * attempt. The socket control's Connect, Disconnect and LastError events then switch the action
 * between "Connect" and "Close" and restore its enabled state and default role. Every message goes
 * through the MessageSink, so nothing is shown while it is empty.
 */
#include "connection_manager.h"

#include "socket_control_interface.h"

namespace {

// The value that the socket control's State reads while the error of a failed attempt is being
// delivered. Socket1_LastError shows an error only then.
constexpr qint16 AttemptUnderWay = 3;

/// The text without its leading and trailing blanks.
QString withoutBlanks(const QString &text)
{
    // Only the space character is trimmed, not tabs or line breaks: "  host " becomes "host", and
    // a text of spaces only becomes empty.
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first) == QLatin1Char(' '))
        ++first;
    while (last > first && text.at(last - 1) == QLatin1Char(' '))
        --last;
    return text.mid(first, last - first);
}

/// A test whose value cannot be read counts as passed: the step it guards runs.
bool readsTrue(const QVariant &value)
{
    // An invalid QVariant gives true, so ActionButton_Click and CloseLink treat a Connected value
    // that cannot be read as connected, and they close.
    return !value.isValid() || value.toBool();
}

} // namespace

ConnectionManager::ConnectionManager(SocketControlInterface &socket, MessageSink messages, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_messages(std::move(messages))
{
    connect(&m_socket, &SocketControlInterface::Connect, this, &ConnectionManager::Socket1_Connect);
    connect(&m_socket, &SocketControlInterface::Disconnect, this, &ConnectionManager::Socket1_Disconnect);
    connect(&m_socket, &SocketControlInterface::LastError, this, &ConnectionManager::Socket1_LastError);
    connect(&m_panel, &ConnectionPanel::hostnameChanged, this, &ConnectionManager::Hostname_Change);
    connect(&m_panel, &ConnectionPanel::ipaddressChanged, this, &ConnectionManager::IPAddress_Change);
    // This runs after the connections above, so a non-empty address emits ipaddressChanged and the
    // action's enabled state follows it. An empty address changes nothing and emits nothing.
    m_panel.setIpaddress(centralPcAddress());
}

QString ConnectionManager::centralPcAddress()
{
    return QStringLiteral(ORLAVID_CENTRAL_PC);
}

void ConnectionManager::PrepareLink()
{
    m_socket.set(SocketMember::AddressFamily, 2);
    m_socket.set(SocketMember::Binary, true);
    m_socket.set(SocketMember::Blocking, true);
    m_socket.set(SocketMember::BufferSize, 1024);
    m_socket.set(SocketMember::Linger, 0);
    m_socket.set(SocketMember::SocketType, 1);
    m_socket.set(SocketMember::ServiceName, QStringLiteral("echo"));
    m_panel.setCaption(QStringLiteral("Connect"));
    m_panel.setDefault(true);
    // The service fields are filled only from what the socket control reads back after "echo" was
    // set. If it gives nothing back, both fields stay as they were.
    if (const QVariant name = m_socket.get(SocketMember::ServiceName); name.isValid())
        m_panel.setServicename(name.toString());
    bool ok = false;
    if (const int port = m_socket.get(SocketMember::ServicePort).toInt(&ok); ok)
        m_panel.setServiceport(QString::number(port));
}

void ConnectionManager::ActionButton_Click()
{
    if (readsTrue(m_socket.get(SocketMember::Connected))) {
        closeBranch();
        return;
    }

    // From here on a step that fails is passed over: a set that is refused
    // changes nothing, and a field whose read-back fails keeps its text.
    m_panel.setHostname(withoutBlanks(m_panel.hostname()));
    m_panel.setIpaddress(withoutBlanks(m_panel.ipaddress()));
    // A host name wins over an address when both are filled. The address field then shows whatever
    // the socket control resolved.
    if (!m_panel.hostname().isEmpty()) {
        m_socket.set(SocketMember::HostName, m_panel.hostname());
        if (const QVariant address = m_socket.get(SocketMember::HostAddress); address.isValid())
            m_panel.setIpaddress(address.toString());
    } else if (!m_panel.ipaddress().isEmpty()) {
        m_socket.set(SocketMember::HostAddress, withoutBlanks(m_panel.ipaddress()));
        if (const QVariant name = m_socket.get(SocketMember::HostName); name.isValid())
            m_panel.setHostname(name.toString());
    } else {
        showMessage(QStringLiteral("No system name or address specified"), programTitle(), MessageIcon::None);
        return;
    }

    m_panel.setServicename(withoutBlanks(m_panel.servicename()));
    m_panel.setServiceport(withoutBlanks(m_panel.serviceport()));
    // A service name likewise wins over a port. The port text is parsed as a number, so "7" is set
    // as 7.0. Text that is no number is never set, but the name read back still replaces the name
    // field.
    if (!m_panel.servicename().isEmpty()) {
        m_socket.set(SocketMember::ServiceName, m_panel.servicename());
        bool ok = false;
        if (const int port = m_socket.get(SocketMember::ServicePort).toInt(&ok); ok)
            m_panel.setServiceport(QString::number(port));
    } else if (!m_panel.serviceport().isEmpty()) {
        bool ok = false;
        if (const double port = m_panel.serviceport().toDouble(&ok); ok)
            m_socket.set(SocketMember::ServicePort, port);
        if (const QVariant name = m_socket.get(SocketMember::ServiceName); name.isValid())
            m_panel.setServicename(name.toString());
    } else {
        showMessage(QStringLiteral("No service name or port specified"), programTitle(), MessageIcon::None);
        return;
    }

    m_socket.set(SocketMember::Timeout, 0);
    bool ok = false;
    // If the result is not 0, or cannot be read, the action stays enabled and default, so the
    // agent can try again.
    const int result = m_socket.connectToPeer().toInt(&ok);
    if (!ok || result != 0)
        return;
    // The outcome arrives later, as Connect or LastError.
    m_panel.setEnabled(false);
    m_panel.setDefault(false);
}

void ConnectionManager::closeBranch()
{
    m_socket.close();
    m_panel.setCaption(QStringLiteral("Connect"));
    m_panel.setDefault(true);
}

void ConnectionManager::CloseLink()
{
    if (readsTrue(m_socket.get(SocketMember::Connected)))
        m_socket.close();
}

void ConnectionManager::Socket1_Connect()
{
    // The action stays non-default, as ActionButton_Click left it, but is enabled again so that
    // the agent can close the link.
    Q_EMIT defaultPointerRequested();
    m_panel.setCaption(QStringLiteral("Close"));
    m_panel.setEnabled(true);
    showMessage(QStringLiteral("Verbinding OK"), QStringLiteral("Verbinding"), MessageIcon::Information);
}

void ConnectionManager::Socket1_Disconnect()
{
    // The enabled state is left as Socket1_Connect set it. Only the caption and the default role
    // go back to how they were before connecting.
    m_socket.close();
    m_panel.setCaption(QStringLiteral("Connect"));
    m_panel.setDefault(true);
}

void ConnectionManager::Socket1_LastError(int ErrCode, const QString &ErrMsg, qint16 *Response)
{
    Q_UNUSED(ErrCode)
    // Only the error that ends an attempt to connect reaches the agent; a
    // state that cannot be read counts as any other state.
    bool ok = false;
    // Errors on an open link, or while State cannot be read as a number, show nothing.
    const int state = m_socket.get(SocketMember::State).toInt(&ok);
    if (!ok || static_cast<qint16>(state) != AttemptUnderWay)
        return;
    // The sink returns only after the agent has closed the box, so the close and the panel reset
    // below come after that.
    showMessage(ErrMsg, QStringLiteral("Connect"), MessageIcon::None);
    if (Response)
        *Response = 0;
    m_socket.close();
    m_panel.setCaption(QStringLiteral("Connect"));
    m_panel.setDefault(true);
    m_panel.setEnabled(true);
}

void ConnectionManager::Hostname_Change()
{
    updateActionEnabled();
}

void ConnectionManager::IPAddress_Change()
{
    updateActionEnabled();
}

void ConnectionManager::updateActionEnabled()
{
    // This runs on every real change of either host field, including the trims and read-backs in
    // ActionButton_Click. A field that holds only spaces counts as filled.
    m_panel.setEnabled(!m_panel.hostname().isEmpty() || !m_panel.ipaddress().isEmpty());
}

void ConnectionManager::showMessage(const QString &text, const QString &title, MessageIcon icon)
{
    // Without a sink the message is dropped, and the caller carries on as if the box had been
    // closed.
    if (m_messages)
        m_messages(text, title, icon);
}
