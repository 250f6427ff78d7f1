// SPDX-License-Identifier: MIT
#include "central_options.h"

#include "model/roster.h"
#include "orlavid_version.h"
#include "store/record_database.h"
#include "web/board_auth.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

#include <limits>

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

/// A token file holds the token alone; anything longer is not one.
constexpr qint64 TokenFileLimit = 4096;

/// Ends a reading that failed: @p message in @p error, and false.
bool failWith(QString *error, const QString &message)
{
    *error = message;
    return false;
}

/// Reads the token in @p path into @p token, without the white space around it (an
/// editor's newline); empty for an empty file. False when the file cannot be read or
/// is too long to hold a token alone.
bool readTokenFile(const QString &path, QString *token, QString *error)
{
    QFile file(path);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.read(TokenFileLimit + 1) : QByteArray();
    if (file.error() != QFileDevice::NoError)
        return failWith(error,
                        QStringLiteral("cannot read the token file %1: %2").arg(path, file.errorString()));
    if (bytes.size() > TokenFileLimit)
        return failWith(
            error,
            QStringLiteral("the token file %1 holds more than %2 bytes: it should hold the token alone")
                .arg(path)
                .arg(TokenFileLimit));
    *token = QString::fromUtf8(bytes.trimmed());
    return true;
}

bool readableByEveryone(const QString &path)
{
    return QFileInfo(path).permissions().testFlag(QFileDevice::ReadOther);
}

/// Which settings file sets @p key: the user's, else the site's (what QSettings reads first).
QString settingsFileWith(const QString &key)
{
    for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
        QSettings file(scope, QStringLiteral("orlavid"));
        file.setFallbacksEnabled(false);
        if (file.contains(key))
            return file.fileName();
    }
    return QStringLiteral("orlavid.conf");
}

/// Where the administrator is told to keep the token: the unit loads it as a credential.
constexpr char TokenHome[] = "/etc/orlavid/central.token (mode 0600, owned by root)";

/// The token as it is looked for: the one found so far, and where it came from, for the messages.
struct FoundToken
{
    /// Absent until a place gives one.
    std::optional<QString> value;
    QString from;
};

/// A file the administrator named must hold a token; the unit sets an empty credential
/// for when /etc/orlavid/central.token does not exist.
enum class TokenFileKind { Named, Credential };

/// Takes the token in the file @p path into @p found.
bool takeTokenFile(const QString &path, TokenFileKind kind, FoundToken *found, QString *error)
{
    QString text;
    if (!readTokenFile(path, &text, error))
        return false;
    found->from = (kind == TokenFileKind::Credential ? QStringLiteral("systemd's credential %1")
                                                     : QStringLiteral("the token file %1"))
                      .arg(path);
    if (text.isEmpty())
        return kind == TokenFileKind::Credential ||
               failWith(error, QStringLiteral("the token file %1 is empty").arg(path));
    found->value = text;
    if (readableByEveryone(path))
        qWarning("every user of this machine can read the token file %s: chmod 600 it", qUtf8Printable(path));
    return true;
}

/// The token given to the program itself: --token-file or --token, else systemd's credential.
bool takeGivenToken(const std::optional<QString> &onCommandLine,
                    const std::optional<QString> &fileOnCommandLine, FoundToken *found, QString *error)
{
    if (onCommandLine && fileOnCommandLine)
        return failWith(error, QStringLiteral("give --token or --token-file, not both"));
    if (fileOnCommandLine)
        return takeTokenFile(*fileOnCommandLine, TokenFileKind::Named, found, error);
    if (onCommandLine) {
        found->value = *onCommandLine;
        found->from = QStringLiteral("--token");
        return true;
    }
    const QString credentials = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    const QString credential = QDir(credentials).filePath(QStringLiteral("token"));
    if (credentials.isEmpty() || !QFileInfo::exists(credential))
        return true;
    return takeTokenFile(credential, TokenFileKind::Credential, found, error);
}

/// token-file= under [central] of @p settings, when nothing else gave a token.
bool takeTokenFileSetting(const QSettings &settings, FoundToken *found, QString *error)
{
    const QString key = QStringLiteral("token-file");
    if (found->value || !settings.contains(key))
        return true;
    const QString path = settings.value(key).toString();
    if (!QDir::isAbsolutePath(path))
        return failWith(
            error, QStringLiteral("token-file= under [central] in %1 must be an absolute path, not \"%2\"")
                       .arg(settingsFileWith(QStringLiteral("central/token-file")), path));
    return takeTokenFile(path, TokenFileKind::Named, found, error);
}

/// token= under [central] of @p settings: taken when nothing else gave a token, and
/// warned about either way, since every desk reads that file.
void takeTokenSetting(const QSettings &settings, FoundToken *found)
{
    const QString inSettings = settings.value(QStringLiteral("token")).toString();
    if (inSettings.isEmpty())
        return;
    const QString file = settingsFileWith(QStringLiteral("central/token"));
    const QString readers = readableByEveryone(file)
                                ? QStringLiteral("every user of this machine can read it")
                                : QStringLiteral("every desk reads it");
    if (found->value) {
        qWarning("token= in %s is not used (the token comes from %s): remove it, %s", qUtf8Printable(file),
                 qUtf8Printable(found->from), qUtf8Printable(readers));
        return;
    }
    found->value = inSettings;
    found->from = QStringLiteral("token= in %1").arg(file);
    qWarning("%s holds the token and %s: move the token to %s, which the service reads as its "
             "credential, and remove token= from that file",
             qUtf8Printable(file), qUtf8Printable(readers), TokenHome);
}

/// Refuses a token a link or a cookie cannot carry, and one short enough to be guessed.
bool checkToken(const QString &token, const QString &from, QString *error)
{
    static const QRegularExpression tokenForm(QStringLiteral("^[A-Za-z0-9._~-]*$"));
    if (!tokenForm.match(token).hasMatch())
        return failWith(
            error, QStringLiteral("the token may hold only letters, digits and . _ ~ - (it travels in links "
                                  "and cookies); the one from %1 holds others")
                       .arg(from));
    if (!token.isEmpty() && token.size() < BoardAuth::MinTokenLength)
        return failWith(error, QStringLiteral("the token from %1 is %2 characters long: give one of at least "
                                              "%3, e.g. from openssl rand -hex 24")
                                   .arg(from)
                                   .arg(token.size())
                                   .arg(BoardAuth::MinTokenLength));
    return true;
}

/// Finds the token: --token-file or --token, else systemd's credential, else token-file= or token=
/// under [central] of @p settings. Warns when orlavid.conf, which every desk reads, holds it.
/// Neither the messages nor the log ever show the token itself.
bool readToken(const std::optional<QString> &onCommandLine, const std::optional<QString> &fileOnCommandLine,
               const QSettings &settings, QString *token, QString *error)
{
    FoundToken found;
    if (!takeGivenToken(onCommandLine, fileOnCommandLine, &found, error) ||
        !takeTokenFileSetting(settings, &found, error))
        return false;
    takeTokenSetting(settings, &found);
    *token = found.value.value_or(QString());
    return checkToken(*token, found.from, error);
}
} // namespace

QString CentralOptions::defaultStateDirectory()
{
    const QString state = qEnvironmentVariable("STATE_DIRECTORY").section(QLatin1Char(':'), 0, 0);
    if (!state.isEmpty())
        return state;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("orlavid"));
}

QString CentralOptions::spoolDirectory() const
{
    return stateDirectoryGiven || RecordDatabase::isPostgreSql(database) ? stateDirectory : QString();
}

QString CentralOptions::defaultDatabase(const QString &stateDirectory)
{
    return QDir(stateDirectory).filePath(QStringLiteral("central.sqlite"));
}

std::optional<qint64> CentralOptions::parseSize(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^\\s*(\\d{1,19})\\s*([KMGT]?)\\s*$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 number = match.captured(1).toLongLong(&ok);
    const QString suffix = match.captured(2).toUpper();
    const int shift = suffix.isEmpty() ? 0 : 10 * int(QStringLiteral("KMGT").indexOf(suffix) + 1);
    if (!ok || number <= 0 || number > (std::numeric_limits<qint64>::max() >> shift))
        return std::nullopt;
    return number << shift;
}

namespace {
/// The command line's options, with their help.
struct CommandLine
{
    CommandLine()
    {
        parser.setApplicationDescription(QStringLiteral(
            "The central PC of an Orlavid desk: takes the records the desks send (echoing them like the echo "
            "service), keeps every one in a database, and shows a live wallboard in the browser.\n"
            "Options not given come from [central] in ~/.config/orlavid.conf, then /etc/xdg/orlavid.conf."));
        parser.addOptions({help, version, listen, database, http, token, tokenFile, site, stateDir,
                           spoolLimit, longCall, longHold, language, hostName, roster, print});
    }

    /// Reads @p arguments (argv, the program first); false for an option it does not know or an argument.
    bool read(const QStringList &arguments, QString *error)
    {
        if (!parser.parse(arguments))
            return failWith(error, parser.errorText());
        if (!parser.positionalArguments().isEmpty())
            return failWith(error, QStringLiteral("unexpected argument \"%1\"; see --help")
                                       .arg(parser.positionalArguments().first()));
        return true;
    }

    /// @p option as given on the command line; absent when it was not.
    std::optional<QString> given(const QCommandLineOption &option) const
    {
        return parser.isSet(option) ? std::optional(parser.value(option)) : std::nullopt;
    }

    /// @p option as given, else @p key in the group @p settings reads; absent when neither has it.
    std::optional<QString> value(const QCommandLineOption &option, const QSettings &settings,
                                 const QString &key) const
    {
        if (parser.isSet(option))
            return parser.value(option);
        // An INI value with a comma reads as a list of its parts: read as written.
        if (settings.contains(key))
            return settings.value(key).toStringList().join(QLatin1Char(','));
        return std::nullopt;
    }

    const QCommandLineOption help{QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help.")};
    const QCommandLineOption version{QStringList{QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the version.")};
    const QCommandLineOption listen{
        QStringLiteral("listen"),
        QStringLiteral("Where desks connect (default *:7, all addresses, the echo port)."),
        QStringLiteral("ADDR:PORT")};
    const QCommandLineOption database{
        QStringLiteral("database"),
        QStringLiteral("An SQLite file, or a PostgreSQL connection string as libpq takes it: a URI "
                       "(postgresql://USER@HOST1:PORT,HOST2:PORT/DB?target_session_attrs=read-write&sslmode="
                       "verify-full) or keyword=value pairs (host=... dbname=... service=...). The password "
                       "comes from PGPASSFILE, ~/.pgpass or PGPASSWORD. Default: central.sqlite in the state "
                       "directory."),
        QStringLiteral("PATH|CONNINFO")};
    const QCommandLineOption http{
        QStringLiteral("http"),
        QStringLiteral("Where the wallboard and its API are served (default 127.0.0.1:8080)."),
        QStringLiteral("ADDR:PORT")};
    const QCommandLineOption token{
        QStringLiteral("token"),
        QStringLiteral("The token the board and the API ask for; needed when --http is not a loopback "
                       "address. At least %1 letters, digits and . _ ~ -. Other users can read a command "
                       "line: prefer --token-file.")
            .arg(BoardAuth::MinTokenLength),
        QStringLiteral("TOKEN")};
    const QCommandLineOption tokenFile{
        QStringLiteral("token-file"),
        QStringLiteral("Reads the token from this file (mode 0600). Under systemd the token comes from the "
                       "credential $CREDENTIALS_DIRECTORY/token."),
        QStringLiteral("PATH")};
    const QCommandLineOption site{
        QStringLiteral("site"),
        QStringLiteral("The site's name, stored with every record (several sites may "
                       "share one PostgreSQL database)."),
        QStringLiteral("NAME")};
    const QCommandLineOption stateDir{
        QStringLiteral("state-dir"),
        QStringLiteral("Where the program keeps its own files: the default database and the spool of "
                       "records the database has not taken yet. Default: %1")
            .arg(CentralOptions::defaultStateDirectory()),
        QStringLiteral("DIR")};
    const QCommandLineOption spoolLimit{
        QStringLiteral("spool-limit"),
        QStringLiteral("The most the spool may hold, in bytes, with an optional K, M or G suffix "
                       "(default 1G)."),
        QStringLiteral("SIZE")};
    const QCommandLineOption longCall{
        QStringLiteral("long-call"),
        QStringLiteral("When the board shows a call as long: amber, then red (default 10:00,20:00)."),
        QStringLiteral("M:SS,M:SS")};
    const QCommandLineOption longHold{
        QStringLiteral("long-hold"),
        QStringLiteral("When the board shows a hold as long: amber, then red (default 2:00,5:00)."),
        QStringLiteral("M:SS,M:SS")};
    const QCommandLineOption language{QStringLiteral("language"),
                                      QStringLiteral("The board's language: nl (default) or en."),
                                      QStringLiteral("nl|en")};
    const QCommandLineOption hostName{
        QStringLiteral("host-name"),
        QStringLiteral("Another name the board answers to, besides its address, localhost and this "
                       "machine's name: a DNS alias, or an address a proxy or NAT reaches it by. Give it "
                       "once per name."),
        QStringLiteral("NAME")};
    const QCommandLineOption roster{
        QStringLiteral("roster"),
        QStringLiteral("The roster the board takes names, teams and places from, read again when it changes "
                       "(default %1 when it exists; an empty PATH: none).")
            .arg(Roster::defaultPath()),
        QStringLiteral("PATH")};
    const QCommandLineOption print{QStringLiteral("print"),
                                   QStringLiteral("Also prints every record on standard output, decoded.")};
    QCommandLineParser parser;
};

/// An ADDR:PORT option, or its key: one left out keeps the default address and port.
bool readEndpoint(const CommandLine &line, const QSettings &settings, const QCommandLineOption &option,
                  const QString &key, QHostAddress *address, quint16 *port, QString *error)
{
    const auto text = line.value(option, settings, key);
    if (!text || parseEndpoint(*text, address, port))
        return true;
    return failWith(error, QStringLiteral("give --%1 as ADDR:PORT with a numeric address (or *) and a port "
                                          "from 0 to 65535, not \"%2\"")
                               .arg(key, *text));
}

/// Where desks connect and where the board is served: --listen and --http (listen=, http=).
bool readEndpoints(const CommandLine &line, const QSettings &settings, CentralOptions *o, QString *error)
{
    return readEndpoint(line, settings, line.listen, QStringLiteral("listen"), &o->listenAddress,
                        &o->listenPort, error) &&
           readEndpoint(line, settings, line.http, QStringLiteral("http"), &o->httpAddress, &o->httpPort,
                        error);
}

/// Where the records are kept: --state-dir, --database (database=) and --spool-limit (spool-limit=).
bool readStorage(const CommandLine &line, const QSettings &settings, CentralOptions *o, QString *error)
{
    o->stateDirectory = line.given(line.stateDir).value_or(CentralOptions::defaultStateDirectory());
    o->stateDirectoryGiven =
        line.parser.isSet(line.stateDir) || !qEnvironmentVariable("STATE_DIRECTORY").isEmpty();
    if (o->stateDirectory.isEmpty())
        return failWith(error, QStringLiteral("--state-dir is empty"));
    o->database = line.value(line.database, settings, QStringLiteral("database"))
                      .value_or(CentralOptions::defaultDatabase(o->stateDirectory));
    if (o->database.isEmpty())
        return failWith(error, QStringLiteral("--database is empty"));
    const auto limit = line.value(line.spoolLimit, settings, QStringLiteral("spool-limit"));
    if (!limit)
        return true;
    const auto bytes = CentralOptions::parseSize(*limit);
    if (!bytes)
        return failWith(error, QStringLiteral("give --spool-limit as a number of bytes with an optional K, M "
                                              "or G suffix, e.g. 1G, not \"%1\"")
                                   .arg(*limit));
    o->spoolLimitBytes = *bytes;
    return true;
}

/// The site the records are stored for, and whether they are printed: --site and --print (site=, print=).
bool readSite(const CommandLine &line, const QSettings &settings, CentralOptions *o, QString *error)
{
    o->site = line.value(line.site, settings, QStringLiteral("site")).value_or(QString()).trimmed();
    if (o->site == QLatin1String("all") || o->site.size() > 100)
        return failWith(error,
                        QStringLiteral("the site's name may not be \"all\" nor longer than 100 characters"));
    o->print = line.parser.isSet(line.print) || settings.value(QStringLiteral("print"), false).toBool();
    return true;
}

/// An amber and a red threshold, as M:SS,M:SS: an option or its key.
bool readThreshold(const CommandLine &line, const QSettings &settings, const QCommandLineOption &option,
                   const QString &key, int *amber, int *red, QString *error)
{
    const auto text = line.value(option, settings, key);
    if (!text)
        return true;
    const auto pair = CentralOptions::parseThresholds(*text);
    if (!pair)
        return failWith(error, QStringLiteral("give --%1 as two times M:SS,M:SS (amber, then red, the first "
                                              "the shorter), for example 10:00,20:00, not \"%2\"")
                                   .arg(key, *text));
    *amber = pair->first;
    *red = pair->second;
    return true;
}

/// When the board marks a call or a hold as long: --long-call and --long-hold (long-call=, long-hold=).
bool readThresholds(const CommandLine &line, const QSettings &settings, CentralOptions *o, QString *error)
{
    return readThreshold(line, settings, line.longCall, QStringLiteral("long-call"), &o->longCallAmberSeconds,
                         &o->longCallRedSeconds, error) &&
           readThreshold(line, settings, line.longHold, QStringLiteral("long-hold"), &o->longHoldAmberSeconds,
                         &o->longHoldRedSeconds, error);
}

/// The board's language: --language (language=).
bool readLanguage(const CommandLine &line, const QSettings &settings, CentralOptions *o, QString *error)
{
    o->language = line.value(line.language, settings, QStringLiteral("language"))
                      .value_or(QStringLiteral("nl"))
                      .trimmed()
                      .toLower();
    if (o->language != QLatin1String("nl") && o->language != QLatin1String("en"))
        return failWith(error, QStringLiteral("give --language as nl or en, not \"%1\"").arg(o->language));
    return true;
}

/// The names the board answers to besides its own: --host-name (host-names=). Only names
/// the administrator gives: any other name is refused, against DNS rebinding.
bool readHostNames(const CommandLine &line, const QSettings &settings, CentralOptions *o, QString *error)
{
    const QString key = QStringLiteral("host-names");
    const bool onCommandLine = line.parser.isSet(line.hostName);
    const QStringList givenNames = onCommandLine            ? line.parser.values(line.hostName)
                                   : settings.contains(key) ? settings.value(key).toStringList()
                                                            : QStringList();
    for (const QString &given : givenNames.join(QLatin1Char(',')).split(QLatin1Char(','))) {
        if (given.trimmed().isEmpty())
            continue;
        const auto name = CentralOptions::parseHostName(given);
        if (!name)
            return failWith(error,
                            QStringLiteral("give %1 a host name such as overzicht.bedrijf.local or an IP "
                                           "address, without a port, not \"%2\"")
                                .arg(onCommandLine
                                         ? QStringLiteral("--host-name")
                                         : QStringLiteral("host-names= under [board] in %1")
                                               .arg(settingsFileWith(QStringLiteral("board/host-names"))),
                                     given.trimmed()));
        if (!o->hostNames.contains(*name))
            o->hostNames.append(*name);
    }
    return true;
}

/// The roster: --roster (roster=), else the default one when it exists.
void readRoster(const CommandLine &line, const QSettings &settings, CentralOptions *o)
{
    if (const auto path = line.value(line.roster, settings, QStringLiteral("roster")))
        o->roster = path->trimmed();
    else if (QFileInfo::exists(Roster::defaultPath()))
        o->roster = Roster::defaultPath();
}

/// The board's options, read from @p settings' group [board].
bool readBoard(const CommandLine &line, const QSettings &settings, CentralOptions *o, QString *error)
{
    if (!readThresholds(line, settings, o, error) || !readLanguage(line, settings, o, error) ||
        !readHostNames(line, settings, o, error))
        return false;
    readRoster(line, settings, o);
    return true;
}

/// Refuses a board open to the network without a token.
bool checkBoardIsGuarded(const CentralOptions &o, QString *error)
{
    if (!o.token.isEmpty() || o.httpAddress.isLoopback())
        return true;
    return failWith(error,
                    QStringLiteral("the board would be open to the network at %1 without a token: put one "
                                   "in /etc/orlavid/central.token (the service's credential) or give "
                                   "--token-file")
                        .arg(endpointText(o.httpAddress, o.httpPort)));
}

/// @p parsed, with the program to end at once with @p exitCode, after @p message.
CentralOptions::Parsed ending(CentralOptions::Parsed parsed, int exitCode, const QString &message)
{
    parsed.exitCode = exitCode;
    parsed.message = exitCode == 0 ? message : QStringLiteral("orlavid-central: ") + message;
    return parsed;
}
} // namespace

CentralOptions::Parsed CentralOptions::parse(const QStringList &arguments)
{
    Parsed parsed;
    CommandLine line;
    QString error;
    if (!line.read(arguments, &error))
        return ending(parsed, 2, error);
    if (line.parser.isSet(line.help))
        return ending(parsed, 0, line.parser.helpText());
    if (line.parser.isSet(line.version))
        return ending(parsed, 0, QStringLiteral("orlavid-central %1").arg(QStringLiteral(ORLAVID_VERSION)));

    // The native format on Linux is INI in orlavid.conf (IniFormat would read orlavid.ini).
    QSettings settings(QSettings::UserScope, QStringLiteral("orlavid"));
    settings.beginGroup(QStringLiteral("central"));
    CentralOptions &o = parsed.options;
    if (!readEndpoints(line, settings, &o, &error) || !readStorage(line, settings, &o, &error) ||
        !readToken(line.given(line.token), line.given(line.tokenFile), settings, &o.token, &error) ||
        !readSite(line, settings, &o, &error))
        return ending(parsed, 2, error);
    // The board's own settings live under [board].
    settings.endGroup();
    settings.beginGroup(QStringLiteral("board"));
    if (!readBoard(line, settings, &o, &error) || !checkBoardIsGuarded(o, &error))
        return ending(parsed, 2, error);
    return parsed;
}

std::optional<std::pair<int, int>> CentralOptions::parseThresholds(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^\\s*(?:(\\d{1,2}):)?(\\d{1,3}):([0-5]\\d)\\s*$"));
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 2)
        return std::nullopt;
    int seconds[2];
    for (int i = 0; i < 2; ++i) {
        const QRegularExpressionMatch match = form.match(parts[i]);
        if (!match.hasMatch())
            return std::nullopt;
        seconds[i] =
            match.captured(1).toInt() * 3600 + match.captured(2).toInt() * 60 + match.captured(3).toInt();
    }
    if (seconds[0] <= 0 || seconds[0] >= seconds[1])
        return std::nullopt;
    return std::pair(seconds[0], seconds[1]);
}

std::optional<QString> CentralOptions::parseHostName(const QString &text)
{
    const QString name = text.trimmed();
    // An IPv6 address may come as a URL writes it.
    const bool bracketed = name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']'));
    const QHostAddress address(bracketed ? name.mid(1, name.size() - 2) : name);
    if (!address.isNull()) {
        // A scope (fe80::1%eth0) names an interface of this machine, never a Host a browser sends.
        if (!address.scopeId().isEmpty() ||
            (bracketed && address.protocol() != QAbstractSocket::IPv6Protocol))
            return std::nullopt;
        return address.toString().toLower();
    }
    if (bracketed)
        return std::nullopt;
    // A name in another script is compared in the form browsers send (xn--...).
    const QString ascii = QString::fromLatin1(QUrl::toAce(name));
    static const QRegularExpression label(QStringLiteral("^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$"),
                                          QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    const QStringList labels = ascii.split(QLatin1Char('.'));
    if (ascii.isEmpty() || ascii.size() > 253 || labels.last().contains(digits))
        return std::nullopt; // the last: an address that is not one (10.0.0.256)
    for (const QString &part : labels) {
        if (!label.match(part).hasMatch())
            return std::nullopt;
    }
    return ascii.toLower();
}
