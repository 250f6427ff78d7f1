// SPDX-License-Identifier: MIT
#include "web/board_page.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QStringList>
#include <QUrlQuery>

namespace {
// One file the page is made of: the URL path it answers, its name under the ":/wallboard/"
// resources it is read from, and the Content-Type sent with it.
struct Asset
{
    QString path;
    QString resource;
    QByteArray mimeType;
};

const QList<Asset> &assets()
{
    // Built on first use and kept for the process; "/dag" serves day.html, so a path and its
    // resource need not share a name.
    static const QList<Asset> list{
        {QStringLiteral("/"), QStringLiteral("index.html"), QByteArrayLiteral("text/html; charset=utf-8")},
        {QStringLiteral("/board.js"), QStringLiteral("board.js"),
         QByteArrayLiteral("text/javascript; charset=utf-8")},
        {QStringLiteral("/board.css"), QStringLiteral("board.css"),
         QByteArrayLiteral("text/css; charset=utf-8")},
        {QStringLiteral("/texts.js"), QStringLiteral("texts.js"),
         QByteArrayLiteral("text/javascript; charset=utf-8")},
        {QStringLiteral("/dag"), QStringLiteral("day.html"), QByteArrayLiteral("text/html; charset=utf-8")},
        {QStringLiteral("/day.js"), QStringLiteral("day.js"),
         QByteArrayLiteral("text/javascript; charset=utf-8")},
        {QStringLiteral("/day.css"), QStringLiteral("day.css"), QByteArrayLiteral("text/css; charset=utf-8")},
    };
    return list;
}
} // namespace

const QStringList &BoardPage::paths()
{
    // Derived once from assets(), in the same order, so every path routed from this list is one
    // that answer() knows.
    static const QStringList list = [] {
        QStringList paths;
        for (const Asset &asset : assets())
            paths.append(asset.path);
        return paths;
    }();
    return list;
}

QHttpServerResponse BoardPage::answer(const QHttpServerRequest &request)
{
    const QString path = request.url().path();
    // Only the two HTML pages drop the token from the query; a script or style asked for with
    // ?token= is served as is. Example: "/dag?token=abc&day=3" is answered 303 with Location
    // "/dag?day=3", and "/?token=abc" with Location "/".
    if ((path == QLatin1String("/") || path == QLatin1String("/dag")) &&
        request.query().hasQueryItem(QStringLiteral("token"))) {
        QUrlQuery rest = request.query();
        rest.removeAllQueryItems(QStringLiteral("token"));
        QHttpServerResponse response(QHttpServerResponse::StatusCode::SeeOther);
        QString location = path;
        // Without this check a query holding only the token would leave a bare "?" in the
        // Location.
        if (!rest.isEmpty())
            location += QLatin1Char('?') + rest.toString(QUrl::FullyEncoded);
        response.addHeader(QByteArrayLiteral("Location"), location.toUtf8());
        return response;
    }
    for (const Asset &asset : assets()) {
        if (asset.path == path) {
            // A listed path whose resource cannot be opened falls through the loop to 404, not to
            // an empty 200.
            QFile file(QStringLiteral(":/wallboard/") + asset.resource);
            if (file.open(QIODevice::ReadOnly))
                return QHttpServerResponse(asset.mimeType, file.readAll());
        }
    }
    return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
}
