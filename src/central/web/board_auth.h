// SPDX-License-Identifier: MIT
#pragma once

#include "web/board_peers.h"
#include "web/board_texts.h"

#include <QByteArray>
#include <QHostAddress>
#include <QSet>
#include <QString>
#include <QStringList>

class QHttpServerRequest;
class QHttpServerResponse;

/// Who may ask the board: one check for every page, API call and WebSocket.
/// The request must name this board in its Host header (a page of another
/// name cannot read the board through DNS rebinding), come from no other
/// site's page (Origin: the same name and port as the Host, or a name the
/// administrator gave), and carry the token when there is one: as ?token=,
/// as the cookie the ?token= answer sets, or as Authorization: Bearer.
class BoardAuth
{
public:
    /// NoToken: none given; WrongToken: one given (as query, Bearer or cookie), and none right.
    enum class Verdict { Granted, GrantedFromQuery, UnknownHost, ForeignOrigin, NoToken, WrongToken };
    /// A token shorter than this is refused at start: a script on the site's network could guess it.
    static constexpr int MinTokenLength = 16;

    /// @p token empty: no token needed. @p hostNames: names (or addresses) the
    /// administrator gave, besides the listening address, localhost and this
    /// machine's own name; compared in any case, without the port.
    BoardAuth(const QString &token, const QStringList &hostNames);

    bool hasToken() const { return !m_tokenHash.isEmpty(); }
    /// The address the board listens on: its text is a name the Host header may carry.
    void setListeningAddress(const QHostAddress &address) { m_listening = address; }

    /// The verdict on @p request; @p tokenNeeded false skips the token (but not the host and origin).
    Verdict check(const QHttpServerRequest &request, bool tokenNeeded = true) const;
    /// The Set-Cookie value that keeps a ?token= for the next requests; empty
    /// when the token holds a character a cookie cannot carry.
    static QByteArray cookieFor(const QHttpServerRequest &request);
    /// The answer to a request refused with @p verdict, worded by @p texts.
    static QHttpServerResponse refusal(Verdict verdict, const BoardTexts &texts);

private:
    bool hostAllowed(const QByteArray &host) const;
    bool tokenMatches(const QByteArray &given) const;

    QByteArray m_tokenHash;
    /// Every name the Host may carry.
    QSet<QString> m_hostNames;
    /// Of those, the administrator's: an Origin of one of them is the board's own behind a proxy.
    QSet<QString> m_aliases;
    QHostAddress m_listening;
};

/// Slows the guessing of the token: an address that gave MaxWrong wrong tokens
/// within WindowMs is refused for BlockMs, whatever it sends. Kept for at most
/// MaxAddresses addresses, the one seen longest ago forgotten first.
class TokenThrottle
{
public:
    static constexpr int MaxWrong = 10;
    static constexpr qint64 WindowMs = 60 * 1000;
    static constexpr qint64 BlockMs = 5 * 60 * 1000;
    static constexpr int MaxAddresses = 10000;

    /// How many more milliseconds @p address is refused at @p nowMs; 0 when it may ask.
    qint64 refusedFor(const QString &address, qint64 nowMs) const;
    /// A wrong token from @p address at @p nowMs; true when this one starts its refusal.
    bool wrongToken(const QString &address, qint64 nowMs);

private:
    struct Entry
    {
        qint64 windowStartMs = 0;
        int wrong = 0;
        qint64 refusedUntilMs = 0;
    };
    PeerTable<Entry> m_entries{MaxAddresses};
};
