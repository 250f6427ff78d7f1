// SPDX-License-Identifier: MIT
#include "desk_settings.h"

#include "orlavid_version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QTextStream>

Q_LOGGING_CATEGORY(lcSettings, "orlavid.settings", QtWarningMsg)

namespace {
const QString HostKey = QStringLiteral("central-pc/host");
const QString PortKey = QStringLiteral("central-pc/port");
const QString FolderKey = QStringLiteral("pictures/folder");
const QString LanguageKey = QStringLiteral("ui/language");
const QString OnTopKey = QStringLiteral("ui/on-top");
const QString OnTopOption = QStringLiteral("on-top");
const QString Organisation = QStringLiteral("orlavid");

/// The context of these texts for Qt Linguist.
class SettingsText
{
    Q_DECLARE_TR_FUNCTIONS(DeskSettings)
};

/// "true" or "false" in any case, as a flag; nullopt otherwise.
std::optional<bool> checkedFlag(const QString &text)
{
    const QString flag = text.toLower();
    if (flag == u"true" || flag == u"false")
        return flag == u"true";
    return std::nullopt;
}

/// "nl" or "en" in any case, made lower case; nullopt otherwise.
std::optional<QString> checkedLanguage(const QString &text)
{
    const QString language = text.toLower();
    if (language == u"nl" || language == u"en")
        return language;
    return std::nullopt;
}

std::optional<QString> checkedHost(QString host)
{
    // A file may give an IPv6 address in brackets, as the command line does.
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    if (!isHostNameOrAddress(host))
        return std::nullopt;
    return host;
}

/// An absolute, clean path of \a folder, taken relative to \a base.
QString absoluteFolder(const QDir &base, const QString &folder)
{
    return QDir::cleanPath(base.absoluteFilePath(folder));
}

const char *const HostFault = QT_TRANSLATE_NOOP("DeskSettings", "not a host name or address");
const char *const PortFault =
    QT_TRANSLATE_NOOP("DeskSettings", "not a port number from 1 to 65535 or a known service name");
const char *const LanguageFault = QT_TRANSLATE_NOOP("DeskSettings", "not nl or en");
const char *const FlagFault = QT_TRANSLATE_NOOP("DeskSettings", "not true or false");
const char *const EmptyFault = QT_TRANSLATE_NOOP("DeskSettings", "empty");

/// One settings file laid over \a settings: every key it has replaces the
/// value below it, and a bad value puts back the built-in default.
void applyFile(QSettings &file, const DeskSettings &builtIn, DeskSettings &settings, QStringList &problems)
{
    const QString path = file.fileName();
    const QStringList keys = file.allKeys();
    if (file.status() != QSettings::NoError) {
        // Qt reads INI files: a comment starts with ';', and a line starting
        // with '#' that has no '=' makes the whole file unreadable.
        problems.append(
            SettingsText::tr("%1: cannot be read as a settings file (every line must be a [section], "
                             "a key=value or a ;comment); it is left out")
                .arg(path));
        return;
    }
    // A misspelt key would otherwise go unnoticed. Other sections belong to
    // other programs (the central PC reads [central]).
    for (const QString &key : keys) {
        const QString section = key.section(u'/', 0, 0);
        const QString name = key.section(u'/', 1);
        const bool ours = section == u"central-pc" || section == u"pictures" || section == u"ui";
        if (!key.contains(u'/'))
            problems.append(
                SettingsText::tr("%1: %2: a key before any [section]; it is left out").arg(path, key));
        else if (ours && name.startsWith(u'#'))
            problems.append(
                SettingsText::tr("%1: [%2] %3: '#' starts no comment here, ';' does; it is left out")
                    .arg(path, section, name));
        else if (ours && key != HostKey && key != PortKey && key != FolderKey && key != LanguageKey &&
                 key != OnTopKey)
            problems.append(
                SettingsText::tr("%1: [%2] %3: unknown key; it is left out").arg(path, section, name));
    }
    if (!keys.isEmpty())
        qCInfo(lcSettings) << "reading" << path;
    auto text = [&file](const QString &key) {
        // An unquoted comma makes QSettings split the value into a list.
        const QVariant value = file.value(key);
        return value.typeId() == QMetaType::QStringList ? value.toStringList().join(u',') : value.toString();
    };
    // Takes a key's value if it passes \a check; a bad one puts back the
    // built-in value and is told.
    auto take = [&](const QString &key, auto &target, const auto &builtInValue, const QString &shownDefault,
                    const char *fault, auto check) {
        if (!keys.contains(key))
            return;
        const QString value = text(key);
        if (const auto checked = check(value)) {
            target = *checked;
            return;
        }
        target = builtInValue;
        problems.append(SettingsText::tr("%1: [%2] %3=%4: %5; using %6")
                            .arg(path, key.section(u'/', 0, 0), key.section(u'/', 1), value,
                                 SettingsText::tr(value.isEmpty() ? EmptyFault : fault), shownDefault));
    };
    take(HostKey, settings.centralHost, builtIn.centralHost, builtIn.centralHost, HostFault, checkedHost);
    take(PortKey, settings.centralPort, builtIn.centralPort, QString::number(builtIn.centralPort), PortFault,
         servicePort);
    const QDir fileFolder = QFileInfo(path).absoluteDir();
    take(FolderKey, settings.picturesFolder, builtIn.picturesFolder, builtIn.picturesFolder, EmptyFault,
         [&fileFolder](const QString &folder) -> std::optional<QString> {
             // A relative folder in a file is read from the file's own folder.
             if (folder.isEmpty())
                 return std::nullopt;
             return absoluteFolder(fileFolder, folder);
         });
    take(LanguageKey, settings.language, builtIn.language, builtIn.language, LanguageFault, checkedLanguage);
    take(OnTopKey, settings.onTop, builtIn.onTop, QStringLiteral("false"), FlagFault, checkedFlag);
}

/// The command line's values laid over \a settings. Gives the one line to
/// print when a value is bad.
std::optional<QString> applyCommandLine(const QCommandLineParser &parser, const QCommandLineOption &central,
                                        const QCommandLineOption &pictures,
                                        const QCommandLineOption &language, DeskSettings &settings)
{
    auto fault = [](const QString &option, const QString &value, const QString &what) {
        return SettingsText::tr("orlavid: --%1 '%2': %3").arg(option, value, what);
    };
    if (parser.isSet(central)) {
        const QString value = parser.value(central);
        const auto parts = splitHostAndPort(value);
        if (!parts)
            return fault(central.names().constFirst(), value,
                         SettingsText::tr("give HOST or HOST:PORT, an IPv6 address as [ADDRESS]:PORT"));
        const auto host = checkedHost(parts->host);
        if (!host)
            return fault(central.names().constFirst(), value, SettingsText::tr(HostFault));
        settings.centralHost = *host;
        if (!parts->port.isEmpty()) {
            const auto port = servicePort(parts->port);
            if (!port)
                return fault(
                    central.names().constFirst(), value,
                    SettingsText::tr("port '%1' is %2").arg(parts->port, SettingsText::tr(PortFault)));
            settings.centralPort = *port;
        }
    }
    if (parser.isSet(pictures)) {
        const QString value = parser.value(pictures);
        if (value.isEmpty())
            return fault(pictures.names().constFirst(), value, SettingsText::tr("give a folder"));
        settings.picturesFolder = absoluteFolder(QDir::current(), value);
    }
    if (parser.isSet(language)) {
        const QString value = parser.value(language);
        const auto checked = checkedLanguage(value);
        if (!checked)
            return fault(language.names().constFirst(), value, SettingsText::tr(LanguageFault));
        settings.language = *checked;
    }
    return std::nullopt;
}
} // namespace

DeskSettings builtInDeskSettings()
{
    DeskSettings settings;
    settings.centralHost = QStringLiteral(ORLAVID_CENTRAL_PC);
    settings.centralPort = servicePort(QStringLiteral("echo")).value_or(7);
    // A relative folder leads from the executable's folder, so one default
    // serves the build tree (bin/ next to share/) and an installed program.
    settings.picturesFolder =
        absoluteFolder(QDir(QCoreApplication::applicationDirPath()), QStringLiteral(ORLAVID_PICTURE_DIR));
    settings.language = QStringLiteral("nl");
    return settings;
}

SettingsOutcome loadDeskSettings(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    SettingsOutcome outcome;

    QCommandLineParser parser;
    parser.setApplicationDescription(
        SettingsText::tr("Times the calls on four telephone lines and reports them to the central PC."));
    // Not addHelpOption(): its --help-all promises Qt's own options, which
    // helpText() cannot give.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("?")},
                                  SettingsText::tr("Displays help on commandline options."));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption central(
        QStringLiteral("central-pc"),
        SettingsText::tr("The central PC: a host name or address, with an optional port "
                         "number or service name (default: echo, port 7)."),
        QStringLiteral("HOST[:PORT]"));
    const QCommandLineOption pictures(
        QStringLiteral("pictures"),
        SettingsText::tr("The folder of the status pictures stop.bmp, go.bmp and pause.bmp."),
        QStringLiteral("DIR"));
    const QCommandLineOption language(QStringLiteral("language"),
                                      SettingsText::tr("The language of the interface."),
                                      QStringLiteral("nl|en"));
    const QCommandLineOption onTop(OnTopOption,
                                   SettingsText::tr("Keeps the main window above the other windows."));
    parser.addOptions({central, pictures, language, onTop});

    if (!parser.parse(arguments)) {
        err << SettingsText::tr("orlavid: %1 Try --help.").arg(parser.errorText()) << Qt::endl;
        outcome.exitCode = 2;
        return outcome;
    }
    if (parser.isSet(help)) {
        out << parser.helpText() << Qt::flush;
        outcome.exitCode = 0;
        return outcome;
    }
    if (parser.isSet(version)) {
        out << QStringLiteral("orlavid " ORLAVID_VERSION) << Qt::endl;
        outcome.exitCode = 0;
        return outcome;
    }
    if (!parser.positionalArguments().isEmpty()) {
        err << SettingsText::tr("orlavid: unexpected argument '%1'. Try --help.")
                   .arg(parser.positionalArguments().constFirst())
            << Qt::endl;
        outcome.exitCode = 2;
        return outcome;
    }

    const DeskSettings builtIn = builtInDeskSettings();
    outcome.settings = builtIn;
    // Site first, so that the user's file lays its values over the site's.
    for (const QSettings::Scope scope : {QSettings::SystemScope, QSettings::UserScope}) {
        // The native format on Linux is INI in files named .conf; IniFormat
        // would look for orlavid.ini.
        QSettings file(QSettings::NativeFormat, scope, Organisation);
        file.setFallbacksEnabled(false);
        applyFile(file, builtIn, outcome.settings, outcome.problems);
    }
    if (const auto fault = applyCommandLine(parser, central, pictures, language, outcome.settings)) {
        err << *fault << Qt::endl;
        outcome.exitCode = 2;
        return outcome;
    }
    if (parser.isSet(onTop))
        outcome.settings.onTop = true;

    const DeskSettings &chosen = outcome.settings;
    if (!QFileInfo(chosen.picturesFolder).isDir())
        qCWarning(lcSettings) << "the pictures folder" << chosen.picturesFolder
                              << "does not exist; the lines show stand-in pictures";
    qCInfo(lcSettings).nospace() << "central PC " << chosen.centralHost << " port " << chosen.centralPort
                                 << ", pictures " << chosen.picturesFolder << ", language " << chosen.language
                                 << (chosen.onTop ? ", kept on top" : "");
    return outcome;
}

bool onTopAsked(const QStringList &arguments)
{
    // The option as the parser takes it, up to the "--" that ends the options.
    for (const QString &argument : arguments.mid(1)) {
        if (argument == u"--")
            break;
        if (argument == QStringLiteral("--") + OnTopOption)
            return true;
    }
    // The user's file over the site's; a bad value counts as the built-in false.
    bool onTop = false;
    for (const QSettings::Scope scope : {QSettings::SystemScope, QSettings::UserScope}) {
        QSettings file(QSettings::NativeFormat, scope, Organisation);
        file.setFallbacksEnabled(false);
        if (file.status() == QSettings::NoError && file.contains(OnTopKey))
            onTop = checkedFlag(file.value(OnTopKey).toString()).value_or(false);
    }
    return onTop;
}
