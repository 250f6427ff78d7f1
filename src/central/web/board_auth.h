// SPDX-License-Identifier: MIT
#pragma once

#include "board_texts.h"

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
    enum class Verdict { Granted, GrantedFromQuery, UnknownHost, ForeignOrigin, NoToken };
    /// A token shorter than this is refused at start: it could be guessed.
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
    /// The Set-Cookie value that keeps a ?token= for the next requests.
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
