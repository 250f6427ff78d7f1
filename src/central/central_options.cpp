// SPDX-License-Identifier: MIT
#include "central_options.h"

#include <QCommandLineParser>
#include <QDir>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

namespace {
/// "ADDR:PORT", "[v6]:PORT" or "*:PORT" (all addresses).
bool parseEndpoint(const QString &text, QHostAddress *address, quint16 *port)
{
    static const QRegularExpression form(QStringLiteral("^(?:\\[([^\\]]+)\\]|([^:\\[\\]]+)):(\\d{1,5})$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return false;
    const QString host = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
    const uint number = match.captured(3).toUInt();
    if (number > 65535)
        return false;
    const QHostAddress parsed =
        host == QLatin1String("*") ? QHostAddress(QHostAddress::Any) : QHostAddress(host);
    if (parsed.isNull())
        return false;
    *address = parsed;
    *port = static_cast<quint16>(number);
    return true;
}

QString endpointText(const QHostAddress &address, quint16 port)
{
    return (address.protocol() == QAbstractSocket::IPv6Protocol
                ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                : address.toString()) +
           QLatin1Char(':') + QString::number(port);
}
} // namespace

QString CentralOptions::defaultDatabase()
{
    const QString state = qEnvironmentVariable("STATE_DIRECTORY").section(QLatin1Char(':'), 0, 0);
    if (!state.isEmpty())
        return QDir(state).filePath(QStringLiteral("central.sqlite"));
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("orlavid/central.sqlite"));
}

CentralOptions::Parsed CentralOptions::parse(const QStringList &arguments)
{
    Parsed parsed;
    CentralOptions &o = parsed.options;
    auto fail = [&parsed](const QString &message) {
        parsed.exitCode = 2;
        parsed.message = QStringLiteral("orlavid-central: ") + message;
        return parsed;
    };

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The central PC of an Orlavid desk: takes the records the desks send (echoing them like the echo "
        "service), keeps every one in a database, and shows a live wallboard in the browser.\n"
        "Options not given come from [central] in ~/.config/orlavid.conf, then /etc/xdg/orlavid.conf."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the version."));
    const QCommandLineOption listen(
        QStringLiteral("listen"),
        QStringLiteral("Where desks connect (default *:7, all addresses, the echo port)."),
        QStringLiteral("ADDR:PORT"));
    const QCommandLineOption database(
        QStringLiteral("database"),
        QStringLiteral("An SQLite file, or postgresql://USER@HOST[:PORT]/DB (password from PGPASSWORD or "
                       "~/.pgpass). Default: %1")
            .arg(defaultDatabase()),
        QStringLiteral("PATH|URL"));
    const QCommandLineOption http(
        QStringLiteral("http"),
        QStringLiteral("Where the wallboard and its API are served (default 127.0.0.1:8080)."),
        QStringLiteral("ADDR:PORT"));
    const QCommandLineOption token(
        QStringLiteral("token"),
        QStringLiteral("The token the board and the API ask for; needed when --http is "
                       "not a loopback address. Letters, digits and . _ ~ - only."),
        QStringLiteral("TOKEN"));
    const QCommandLineOption site(
        QStringLiteral("site"),
        QStringLiteral("The site's name, stored with every record (several sites may "
                       "share one PostgreSQL database)."),
        QStringLiteral("NAME"));
    const QCommandLineOption print(QStringLiteral("print"),
                                   QStringLiteral("Also prints every record on standard output, decoded."));
    parser.addOptions({help, version, listen, database, http, token, site, print});

    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument \"%1\"; see --help")
                        .arg(parser.positionalArguments().first()));
    if (parser.isSet(help)) {
        parsed.exitCode = 0;
        parsed.message = parser.helpText();
        return parsed;
    }
    if (parser.isSet(version)) {
        parsed.exitCode = 0;
        parsed.message = QStringLiteral("orlavid-central %1").arg(QStringLiteral(ORLAVID_VERSION));
        return parsed;
    }

    // The native format on Linux is INI in orlavid.conf (IniFormat would read orlavid.ini).
    QSettings settings(QSettings::UserScope, QStringLiteral("orlavid"));
    settings.beginGroup(QStringLiteral("central"));
    auto value = [&](const QCommandLineOption &option, const QString &key) -> std::optional<QString> {
        if (parser.isSet(option))
            return parser.value(option);
        if (settings.contains(key))
            return settings.value(key).toString();
        return std::nullopt;
    };

    // An option or key left out keeps the default address and port.
    const auto endpoint = [&](const QCommandLineOption &option, const QString &key, QHostAddress *address,
                              quint16 *port) {
        const auto text = value(option, key);
        return !text || parseEndpoint(*text, address, port)
                   ? std::optional<QString>()
                   : QStringLiteral("give --%1 as ADDR:PORT with a numeric address (or *) and a port "
                                    "from 0 to 65535, not \"%2\"")
                         .arg(key, *text);
    };
    if (const auto wrong = endpoint(listen, QStringLiteral("listen"), &o.listenAddress, &o.listenPort))
        return fail(*wrong);
    if (const auto wrong = endpoint(http, QStringLiteral("http"), &o.httpAddress, &o.httpPort))
        return fail(*wrong);
    o.database = value(database, QStringLiteral("database")).value_or(defaultDatabase());
    if (o.database.isEmpty())
        return fail(QStringLiteral("--database is empty"));
    o.token = value(token, QStringLiteral("token")).value_or(QString());
    static const QRegularExpression tokenForm(QStringLiteral("^[A-Za-z0-9._~-]+$"));
    if (!o.token.isEmpty() && !tokenForm.match(o.token).hasMatch())
        return fail(QStringLiteral("the token may hold only letters, digits and . _ ~ - (it travels in links "
                                   "and cookies)"));
    o.site = value(site, QStringLiteral("site")).value_or(QString()).trimmed();
    if (o.site == QLatin1String("all") || o.site.size() > 100)
        return fail(QStringLiteral("the site's name may not be \"all\" nor longer than 100 characters"));
    o.print = parser.isSet(print) || settings.value(QStringLiteral("print"), false).toBool();

    if (o.token.isEmpty() && !o.httpAddress.isLoopback())
        return fail(
            QStringLiteral("the board would be open to the network at %1 without a token: give one with "
                           "--token or token= under [central] in /etc/xdg/orlavid.conf")
                .arg(endpointText(o.httpAddress, o.httpPort)));
    return parsed;
}
