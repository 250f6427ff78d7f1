// SPDX-License-Identifier: MIT
#include "service_port.h"

#include <QRegularExpression>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

namespace {
// The desk's records go to the echo service. A minimal system may have no
// services database (no netbase), and the port of echo is fixed by RFC 862.
constexpr quint16 EchoPort = 7;
} // namespace

std::optional<quint16> servicePort(const QString &name)
{
    if (name.isEmpty())
        return std::nullopt;
    if (std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        bool ok = false;
        const uint port = name.toUInt(&ok);
        if (!ok || port < 1 || port > 65535)
            return std::nullopt;
        return static_cast<quint16>(port);
    }
    const QByteArray latin = name.toLatin1();
    if (const servent *entry = getservbyname(latin.constData(), "tcp"))
        return ntohs(static_cast<quint16>(entry->s_port));
    if (name == u"echo")
        return EchoPort;
    return std::nullopt;
}

std::optional<HostAndPort> splitHostAndPort(const QString &text)
{
    HostAndPort parts;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        parts.host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':') || rest.size() == 1)
                return std::nullopt;
            parts.port = rest.mid(1);
        }
    } else if (text.count(u':') == 1) {
        const qsizetype colon = text.indexOf(u':');
        parts.host = text.left(colon);
        parts.port = text.mid(colon + 1);
        if (parts.port.isEmpty())
            return std::nullopt;
    } else {
        parts.host = text;
    }
    if (parts.host.isEmpty())
        return std::nullopt;
    return parts;
}

bool isHostNameOrAddress(const QString &host)
{
    // Qt Core alone has no address parser; inet_pton takes exactly the dotted
    // quad and the IPv6 forms.
    const QByteArray latin = host.toLatin1();
    in6_addr address;
    if (inet_pton(AF_INET, latin.constData(), &address) == 1 ||
        inet_pton(AF_INET6, latin.constData(), &address) == 1)
        return true;
    // Digits and dots that are no address are a mistyped address, not a name:
    // no top-level domain is all digits.
    static const QRegularExpression dotted(QStringLiteral("^[0-9.]+$"));
    if (dotted.match(host).hasMatch())
        return false;
    static const QRegularExpression name(
        QStringLiteral("^(?=.{1,253}$)[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]"
                       "{0,61}[A-Za-z0-9])?)*\\.?$"));
    return name.match(host).hasMatch();
}
