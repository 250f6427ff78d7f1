// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

/// The TCP port of a service name from the system's services database
/// (getservbyname); "echo" is 7 even where the database lacks it. A string of
/// digits from 1 to 65535 is that port. Anything else gives nullopt.
std::optional<quint16> servicePort(const QString &name);

/// A "HOST[:PORT]" text taken apart; the port is empty when none was given.
struct HostAndPort
{
    QString host;
    QString port;
};

/// Splits "HOST", "HOST:PORT", "[IPv6]" or "[IPv6]:PORT". An address with more
/// than one colon and no brackets is taken as a bare IPv6 address without a
/// port. Gives nullopt for an empty host, an empty port after the colon or
/// text after the closing bracket. The parts themselves are not checked.
std::optional<HostAndPort> splitHostAndPort(const QString &text);

/// Whether \a host is a dotted IPv4 address, an IPv6 address or a host name
/// (labels of letters, digits and hyphens, at most 253 characters in all).
bool isHostNameOrAddress(const QString &host);
