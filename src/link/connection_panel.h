#pragma once

#include <QObject>
#include <QString>

/// The connection panel of the main window as plain values: the four text
/// fields and the state of the action button. The window shows them in its
/// widgets and hands back every edit through the setters; a setter signals
/// only a real change, so binding both ways does not loop.
class ConnectionPanel : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    QString hostname() const { return m_hostname; }
    QString ipaddress() const { return m_ipaddress; }
    QString servicename() const { return m_servicename; }
    QString serviceport() const { return m_serviceport; }
    /// The action's caption: empty until the link is prepared, then "Connect" or "Close".
    QString caption() const { return m_caption; }
    bool enabled() const { return m_enabled; }
    /// Whether the action is the window's default button. While it is not,
    /// the window has no default button at all.
    bool isDefault() const { return m_isDefault; }

    void setHostname(const QString &text);
    void setIpaddress(const QString &text);
    void setServicename(const QString &text);
    void setServiceport(const QString &text);
    void setCaption(const QString &caption);
    void setEnabled(bool enabled);
    void setDefault(bool isDefault);

Q_SIGNALS:
    void hostnameChanged(const QString &text);
    void ipaddressChanged(const QString &text);
    void servicenameChanged(const QString &text);
    void serviceportChanged(const QString &text);
    /// The caption, the enabled state or the default role changed.
    void actionChanged();

private:
    QString m_hostname;
    QString m_ipaddress;
    QString m_servicename;
    QString m_serviceport;
    QString m_caption;
    bool m_enabled = true;
    bool m_isDefault = false;
};
