#pragma once

#include "connection_panel.h"

#include <QObject>
#include <QString>

#include <functional>

class SocketControlInterface;

/// The icon of a message to the agent.
enum class MessageIcon {
    None,
    Information,
};

/// Shows a message to the agent: a modal box with one OK button that returns
/// when the agent has closed it.
using MessageSink = std::function<void(const QString &text, const QString &title, MessageIcon icon)>;

/// Prepares the link to the central PC, makes the one attempt to connect of a
/// run, reacts to the socket control's events and closes the link at
/// shut-down. Owns the connection panel's behaviour; the window only shows it.
class ConnectionManager : public QObject
{
    Q_OBJECT

public:
    /// Reacts to @p socket's events and to the panel's host fields from now
    /// on; the panel starts with the central PC's address in ipaddress.
    ConnectionManager(SocketControlInterface &socket, MessageSink messages, QObject *parent = nullptr);

    /// The central PC's address, fixed when the program was built.
    static QString centralPcAddress();
    /// The title of the messages that have none of their own.
    static QString programTitle() { return QStringLiteral("Orlavid"); }

    ConnectionPanel &panel() { return m_panel; }
    const ConnectionPanel &panel() const { return m_panel; }

    /// The socket control's settings and the service fields; the action
    /// becomes "Connect" and the default button.
    void PrepareLink();
    /// The connect action: closes an open link, or sets host and service from
    /// the panel and asks the socket control to connect.
    void ActionButton_Click();
    /// Closes the link if it is open.
    void CloseLink();

    /// The attempt to connect succeeded.
    void Socket1_Connect();
    /// The open connection ended: closed quietly, never connected again.
    void Socket1_Disconnect();
    /// An error of the socket control; shown only while an attempt is under way.
    void Socket1_LastError(int ErrCode, const QString &ErrMsg, qint16 *Response);
    /// The host name field changed.
    void Hostname_Change();
    /// The address field changed.
    void IPAddress_Change();

Q_SIGNALS:
    /// The window's mouse pointer is to become the default pointer.
    void defaultPointerRequested();

private:
    void closeBranch();
    void updateActionEnabled();
    void showMessage(const QString &text, const QString &title, MessageIcon icon);

    SocketControlInterface &m_socket;
    MessageSink m_messages;
    ConnectionPanel m_panel;
};
