/*
 * Each setter stores its value and emits the matching signal only when the value differs, so
 * writing back an unchanged value is silent.
 */
#include "connection_panel.h"

void ConnectionPanel::setHostname(const QString &text)
{
    if (m_hostname == text)
        return;
    m_hostname = text;
    Q_EMIT hostnameChanged(text);
}

void ConnectionPanel::setIpaddress(const QString &text)
{
    if (m_ipaddress == text)
        return;
    m_ipaddress = text;
    Q_EMIT ipaddressChanged(text);
}

void ConnectionPanel::setServicename(const QString &text)
{
    if (m_servicename == text)
        return;
    m_servicename = text;
    Q_EMIT servicenameChanged(text);
}

void ConnectionPanel::setServiceport(const QString &text)
{
    if (m_serviceport == text)
        return;
    m_serviceport = text;
    Q_EMIT serviceportChanged(text);
}

// The caption, the enabled state and the default role share actionChanged, so a listener rereads
// all three. Two of these setters called in a row emit it twice.
void ConnectionPanel::setCaption(const QString &caption)
{
    if (m_caption == caption)
        return;
    m_caption = caption;
    Q_EMIT actionChanged();
}

void ConnectionPanel::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    Q_EMIT actionChanged();
}

void ConnectionPanel::setDefault(bool isDefault)
{
    if (m_isDefault == isDefault)
        return;
    m_isDefault = isDefault;
    Q_EMIT actionChanged();
}
