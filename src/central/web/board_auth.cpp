// SPDX-License-Identifier: MIT
#include "web/board_auth.h"

#include <QCryptographicHash>
#include <QHostInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QUrl>
#include <QUrlQuery>

namespace {
const QByteArray CookieName = QByteArrayLiteral("orlavid_token");
const QString TokenItem = QStringLiteral("token");

QByteArray cookieValue(const QByteArray &header, const QByteArray &name)
{
    for (const QByteArray &part : header.split(';')) {
        const QByteArray item = part.trimmed();
        if (item.startsWith(name + '='))
            return item.mid(name.size() + 1);
    }
    return {};
}

/// The host of a Host or Origin value ("name:port", "[v6]:port"), lower case; empty when malformed.
QString hostOf(const QString &authorityOrUrl)
{
    const QUrl url(authorityOrUrl.contains(QStringLiteral("://"))
                       ? authorityOrUrl
                       : QStringLiteral("http://") + authorityOrUrl,
                   QUrl::StrictMode);
    return url.isValid() ? url.host() : QString();
}

/// @p name (a host name or an address) as hostOf() reads it from a Host header, so the two compare.
QString hostNameOf(const QString &name)
{
    const QString trimmed = name.trimmed();
    const QHostAddress address(trimmed);
    return hostOf(address.protocol() == QAbstractSocket::IPv6Protocol
                      ? QLatin1Char('[') + trimmed + QLatin1Char(']')
                      : trimmed);
}

QHttpServerResponse textAnswer(const QString &text, QHttpServerResponse::StatusCode status)
{
    return QHttpServerResponse(QByteArrayLiteral("text/plain; charset=utf-8"), text.toUtf8(), status);
}
} // namespace

BoardAuth::BoardAuth(const QString &token, const QStringList &hostNames)
{
    if (!token.isEmpty())
        m_tokenHash = QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
    m_hostNames.insert(QStringLiteral("localhost"));
    const QString own = QHostInfo::localHostName().toLower();
    if (!own.isEmpty()) {
        m_hostNames.insert(own);
        const QString domain = QHostInfo::localDomainName().toLower();
        if (!domain.isEmpty())
            m_hostNames.insert(own + QLatin1Char('.') + domain);
    }
    for (const QString &name : hostNames) {
        const QString normal = hostNameOf(name);
        if (!normal.isEmpty())
            m_aliases.insert(normal);
    }
    m_hostNames.unite(m_aliases);
}

bool BoardAuth::hostAllowed(const QByteArray &host) const
{
    const QString name = hostOf(QString::fromLatin1(host));
    if (name.isEmpty())
        return false;
    if (m_hostNames.contains(name))
        return true;
    // An address is no name a page of elsewhere can point at this board.
    // Listening on all addresses, any of them may be asked for.
    const QHostAddress address(name);
    if (address.isNull())
        return false;
    if (m_listening == QHostAddress::Any || m_listening == QHostAddress::AnyIPv4 ||
        m_listening == QHostAddress::AnyIPv6)
        return true;
    return address.isEqual(m_listening, QHostAddress::TolerantConversion);
}

bool BoardAuth::tokenMatches(const QByteArray &given) const
{
    if (given.isEmpty())
        return false;
    // Compared as hashes, every byte, so the time taken says nothing about the token.
    const QByteArray hash = QCryptographicHash::hash(given, QCryptographicHash::Sha256);
    unsigned char difference = 0;
    for (qsizetype i = 0; i < hash.size(); ++i)
        difference |= static_cast<unsigned char>(hash[i] ^ m_tokenHash[i]);
    return difference == 0;
}

BoardAuth::Verdict BoardAuth::check(const QHttpServerRequest &request, bool tokenNeeded) const
{
    const QByteArray host = request.value(QByteArrayLiteral("Host"));
    if (!hostAllowed(host))
        return Verdict::UnknownHost;
    // A page of another site may not use this browser's cookie here.
    const QByteArray origin = request.value(QByteArrayLiteral("Origin"));
    if (!origin.isEmpty()) {
        const QUrl from(QString::fromLatin1(origin));
        const QUrl asked(QStringLiteral("http://") + QString::fromLatin1(host));
        // Behind a TLS proxy the page is https and the Host names no port.
        const int defaultPort = from.scheme() == QLatin1String("https") ? 443 : 80;
        const bool own = from.host() == asked.host() && from.port(defaultPort) == asked.port(defaultPort);
        // A proxy in front may name the board otherwise in the Host (127.0.0.1:8080) than the
        // browser does: the page's own name is then one the administrator gave, on the proxy's port.
        const bool proxied =
            from.host() != asked.host() && m_aliases.contains(from.host()) &&
            (from.scheme() == QLatin1String("https") || from.scheme() == QLatin1String("http"));
        if (!own && !proxied)
            return Verdict::ForeignOrigin;
    }
    if (!hasToken() || !tokenNeeded)
        return Verdict::Granted;
    const QUrlQuery query = request.query();
    const QByteArray fromQuery = query.queryItemValue(TokenItem, QUrl::FullyDecoded).toUtf8();
    if (tokenMatches(fromQuery))
        return Verdict::GrantedFromQuery;
    const QByteArray authorization = request.value(QByteArrayLiteral("Authorization"));
    const QByteArray bearer =
        authorization.startsWith("Bearer ") ? authorization.mid(7).trimmed() : QByteArray();
    if (tokenMatches(bearer))
        return Verdict::Granted;
    const QByteArray cookie = cookieValue(request.value(QByteArrayLiteral("Cookie")), CookieName);
    if (tokenMatches(cookie))
        return Verdict::Granted;
    return fromQuery.isEmpty() && bearer.isEmpty() && cookie.isEmpty() ? Verdict::NoToken
                                                                       : Verdict::WrongToken;
}

QByteArray BoardAuth::cookieFor(const QHttpServerRequest &request)
{
    const QByteArray token = request.query().queryItemValue(TokenItem, QUrl::FullyDecoded).toUtf8();
    // What a cookie's value may hold (RFC 6265 cookie-octet): nothing else reaches the header.
    for (const char c : token) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || c == '"' || c == ',' || c == ';' || c == '\\')
            return {};
    }
    return CookieName + '=' + token + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=31536000";
}

QHttpServerResponse BoardAuth::refusal(Verdict verdict, const BoardTexts &texts)
{
    switch (verdict) {
    case Verdict::UnknownHost:
        return textAnswer(texts.text(BoardTexts::Text::UnknownHost),
                          QHttpServerResponse::StatusCode::MisdirectedRequest);
    case Verdict::ForeignOrigin:
        return textAnswer(texts.text(BoardTexts::Text::ForeignOrigin),
                          QHttpServerResponse::StatusCode::Forbidden);
    case Verdict::NoToken:
    case Verdict::WrongToken:
    case Verdict::Granted:
    case Verdict::GrantedFromQuery:
        break;
    }
    QHttpServerResponse response =
        textAnswer(texts.text(BoardTexts::Text::NoToken), QHttpServerResponse::StatusCode::Unauthorized);
    response.addHeader(QByteArrayLiteral("WWW-Authenticate"), QByteArrayLiteral("Bearer realm=\"orlavid\""));
    return response;
}

qint64 TokenThrottle::refusedFor(const QString &address, qint64 nowMs) const
{
    const Entry *entry = m_entries.find(address);
    const qint64 left = entry ? entry->refusedUntilMs - nowMs : 0;
    // A clock set back ends a refusal rather than make it longer.
    return left > 0 && left <= BlockMs ? left : 0;
}

bool TokenThrottle::wrongToken(const QString &address, qint64 nowMs)
{
    Entry &entry = m_entries.touch(address);
    if (nowMs - entry.windowStartMs >= WindowMs || nowMs < entry.windowStartMs) {
        entry.windowStartMs = nowMs;
        entry.wrong = 0;
    }
    if (++entry.wrong < MaxWrong)
        return false;
    entry.wrong = 0;
    entry.refusedUntilMs = nowMs + BlockMs;
    return true;
}
