// SPDX-License-Identifier: MIT
#include "central_options.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {
/// What the options log while they are read.
QStringList logged;
// Catches every message of any type while CentralOptions::parse runs, ignoring type and context,
// so a case can count the warnings and search them for a token; Machine::parse clears the list
// before each run.
void keepMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    logged << message;
}

/// A machine of its own for one case: the user's and the site's orlavid.conf, a token file and
/// systemd's credentials folder, all in a temporary folder ("%d" in the case's text).
class Machine
{
public:
    // Points QSettings' native user and system scopes at the folders "user" and "site" of this
    // machine's temporary folder, so the options read the orlavid.conf written there. The paths
    // are process-wide, so the last Machine built decides them. Both systemd variables are unset
    // so that neither the shell's environment nor an earlier case leaks into this one.
    Machine()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           m_dir.filePath(QStringLiteral("user")));
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope,
                           m_dir.filePath(QStringLiteral("site")));
        qunsetenv("CREDENTIALS_DIRECTORY");
        qunsetenv("STATE_DIRECTORY");
    }
    // Unsets them again, since setCredential and the state-directory cases set them and the next
    // case must start without them.
    ~Machine()
    {
        qunsetenv("CREDENTIALS_DIRECTORY");
        qunsetenv("STATE_DIRECTORY");
    }
    // No copies: each Machine owns its temporary folder and clears process-wide variables when it
    // goes, so a second owner would remove them while the first still used them.
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    // Replaces every "%d" with the temporary folder's path, e.g. "token-file=%d/token" becomes
    // "token-file=<folder>/token"; text without "%d" comes back unchanged.
    QString expand(QString text) const { return text.replace(QStringLiteral("%d"), m_dir.path()); }

    /// Writes @p lines under [central] of the user's orlavid.conf, readable by everyone as a site's is.
    void setSettings(const QString &lines) const
    {
        // "[central]" goes first, so plain lines such as "token=..." land in that group; a case
        // whose text starts with "\n[board]\n" leaves [central] empty and opens its own group
        // after it. Mode 0644 gives the owner read and write, and the group and others read.
        write(QStringLiteral("user/orlavid.conf"), "[central]\n" + expand(lines).toUtf8(), 0644);
    }
    void setTokenFile(const QByteArray &content, int mode) const
    {
        // The file sits at the folder's top, the path "%d/token" that the rows name.
        write(QStringLiteral("token"), content, mode);
    }
    /// Sets up $CREDENTIALS_DIRECTORY with the credential "token", as LoadCredential= does.
    void setCredential(const QByteArray &content) const
    {
        // Only the owner may read it (0400); CREDENTIALS_DIRECTORY then names the folder that
        // holds it, so the options can look for "token" inside.
        write(QStringLiteral("credentials/token"), content, 0400);
        qputenv("CREDENTIALS_DIRECTORY", m_dir.filePath(QStringLiteral("credentials")).toLocal8Bit());
    }

    CentralOptions::Parsed parse(const QStringList &arguments) const
    {
        // The first element stands for the program's name, so the parser sees the case's arguments
        // from argv[1] on, each with "%d" expanded.
        QStringList argv{QStringLiteral("orlavid-central")};
        for (const QString &argument : arguments)
            argv << expand(argument);
        logged.clear();
        // The handler is installed only around the parse and the previous one put back, so QTest's
        // own output goes where it did and "logged" holds just what parsing said.
        const QtMessageHandler before = qInstallMessageHandler(keepMessage);
        CentralOptions::Parsed parsed = CentralOptions::parse(argv);
        qInstallMessageHandler(before);
        return parsed;
    }

private:
    void write(const QString &name, const QByteArray &content, int mode) const
    {
        const QString path = m_dir.filePath(name);
        // Creates "credentials" or "user" first when the name holds a folder.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        // A failing QVERIFY here records the failure and returns from write alone; the caller goes
        // on.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // Maps the octal mode onto Qt's flags, four bits only: 0644 gives ReadOwner, WriteOwner,
        // ReadGroup and ReadOther; 0600 the first two; 0400 ReadOwner alone. setPermissions
        // replaces what the file had, so any bit not set here is cleared.
        QFile::Permissions permissions;
        for (const auto &[bit, flag] : {std::pair{0400, QFile::ReadOwner},
                                        {0200, QFile::WriteOwner},
                                        {0040, QFile::ReadGroup},
                                        {0004, QFile::ReadOther}})
            permissions.setFlag(flag, (mode & bit) != 0);
        QVERIFY(file.setPermissions(permissions));
    }

    // Removed with everything written in it when the Machine goes.
    QTemporaryDir m_dir;
};
} // namespace

class CentralOptionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A null QByteArray means "not there", an empty but non-null one (QByteArray("")) means "there
    // and empty"; that is what separates the empty-credential row from rows without a credential.
    // Read together, the rows give the order the token is taken in: --token or --token-file, then
    // systemd's credential, then token-file= or token= under [central].
    void findsTheToken_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QByteArray>("tokenFile");
        QTest::addColumn<int>("tokenFileMode");
        QTest::addColumn<QByteArray>("credential"); // null: not run by systemd
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("error");   // empty: none
        QTest::addColumn<QString>("warning"); // a pattern; empty: none

        const QString fromFile = QStringLiteral("token-from-the-file-0123");
        const QByteArray file = fromFile.toUtf8() + '\n';
        const QByteArray credential = "token-of-the-credential-4567\n";
        const QString ofCredential = QStringLiteral("token-of-the-credential-4567");
        const QString inSettings = QStringLiteral("token=token-in-orlavid-conf-89");
        const QStringList byFile{QStringLiteral("--token-file"), QStringLiteral("%d/token")};
        const QString none;
        // Default-constructed, so null: rows pass them where no file or credential is to be
        // written.
        const QByteArray noFile, notSystemd;

        QTest::newRow("--token-file")
            << byFile << none << file << 0600 << notSystemd << fromFile << none << none;
        QTest::newRow("systemd's credential")
            << QStringList() << none << noFile << 0 << credential << ofCredential << none << none;
        QTest::newRow("token-file= under [central]")
            << QStringList() << QStringLiteral("token-file=%d/token") << file << 0600 << notSystemd
            << fromFile << none << none;
        // The credential is empty, not null, so setCredential still writes it and sets
        // CREDENTIALS_DIRECTORY; the token comes from token-file= all the same.
        QTest::newRow("empty credential: the unit's default when there is no token file")
            << QStringList() << QStringLiteral("token-file=%d/token") << file << 0600 << QByteArray("")
            << fromFile << none << none;
        QTest::newRow("token= under [central] works and warns")
            << QStringList() << inSettings << noFile << 0 << notSystemd
            << QStringLiteral("token-in-orlavid-conf-89") << none
            << QStringLiteral("orlavid.conf holds the token and every user of this machine can read it: move "
                              "the token to /etc/orlavid/central.token");
        // Both token= and token-file= are set; the credential's token is used, and a single
        // warning says token= is not used.
        QTest::newRow("the credential wins over the settings")
            << QStringList() << inSettings + QStringLiteral("\ntoken-file=%d/token") << file << 0600
            << credential << ofCredential << none << QStringLiteral("token= in .*orlavid.conf is not used");
        // --token beats both the settings' token= and a credential that is present; the warning's
        // pattern escapes the parentheses around "the token comes from --token".
        QTest::newRow("the command line wins")
            << QStringList{QStringLiteral("--token"), QStringLiteral("token-on-the-command-line")}
            << inSettings << noFile << 0 << credential << QStringLiteral("token-on-the-command-line") << none
            << QStringLiteral("token= in .*orlavid.conf is not used \\(the token comes from --token\\)");
        QTest::newRow("--token-file wins over the credential")
            << byFile << none << file << 0600 << credential << fromFile << none << none;
        QTest::newRow("a token file others can read warns")
            << byFile << none << file << 0644 << notSystemd << fromFile << none
            << QStringLiteral("every user of this machine can read the token file .*/token: chmod 600 it");
        // No arguments, settings or token: parsing succeeds with an empty token and logs nothing;
        // refusesAnOpenBoardWithoutAToken shows the other side.
        QTest::newRow("no token on loopback")
            << QStringList() << none << noFile << 0 << notSystemd << none << none << none;

        // Fifteen characters, one under the least of sixteen the message asks for.
        QTest::newRow("too short") << QStringList{QStringLiteral("--token"),
                                                  QStringLiteral("fifteen-chars15")}
                                   << none << noFile << 0 << notSystemd << none
                                   << QStringLiteral(
                                          "the token from --token is 15 characters long: give one of "
                                          "at least 16")
                                   << none;
        QTest::newRow("too short in the credential")
            << QStringList() << none << noFile << 0 << QByteArray("short\n") << none
            << QStringLiteral("the token from systemd's credential .*/token is 5 characters long") << none;
        QTest::newRow("missing file")
            << QStringList{QStringLiteral("--token-file"), QStringLiteral("%d/missing")} << none << noFile
            << 0 << notSystemd << none
            << QStringLiteral("cannot read the token file .*/missing: No such file") << none;
        QTest::newRow("missing file of the settings")
            << QStringList() << QStringLiteral("token-file=%d/missing") << noFile << 0 << notSystemd << none
            << QStringLiteral("cannot read the token file .*/missing") << none;
        QTest::newRow("a folder, not a file")
            << QStringList{QStringLiteral("--token-file"), QStringLiteral("%d")} << none << noFile << 0
            << notSystemd << none << QStringLiteral("cannot read the token file") << none;
        QTest::newRow("empty file") << byFile << none << QByteArray("\n") << 0600 << notSystemd << none
                                    << QStringLiteral("the token file .*/token is empty") << none;
        // 5000 bytes, over the 4096 the error names.
        QTest::newRow("not a token file")
            << byFile << none << QByteArray(5000, 'a') << 0600 << notSystemd << none
            << QStringLiteral("the token file .*/token holds more than 4096 bytes") << none;
        // Refused for being relative, whatever file it might name.
        QTest::newRow("relative token-file=")
            << QStringList() << QStringLiteral("token-file=token") << file << 0600 << notSystemd << none
            << QStringLiteral("token-file= under \\[central\\] in .*orlavid.conf must be an absolute path")
            << none;
        // Both on the command line is an error, not a matter of which wins.
        QTest::newRow("both on the command line")
            << byFile + QStringList{QStringLiteral("--token"), QStringLiteral("token-on-the-command-line")}
            << none << file << 0600 << notSystemd << none
            << QStringLiteral("give --token or --token-file, not both") << none;
        // Spaces are refused; the expected message names the file, not its content.
        QTest::newRow("characters links cannot carry")
            << byFile << none << QByteArray("token with spaces in it") << 0600 << notSystemd << none
            << QStringLiteral(
                   "the token may hold only letters.* the one from the token file .*/token holds others")
            << none;
    }

    // Each row gets a fresh Machine; a token file or credential is written only when the row's
    // value is non-null, then parse runs once. An error row needs exit code 2 and a message
    // starting "orlavid-central: " followed by the pattern, e.g. "orlavid-central: give --token or
    // --token-file, not both".
    void findsTheToken()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, settings);
        QFETCH(QByteArray, tokenFile);
        QFETCH(int, tokenFileMode);
        QFETCH(QByteArray, credential);
        QFETCH(QString, token);
        QFETCH(QString, error);
        QFETCH(QString, warning);

        Machine machine;
        if (!settings.isEmpty())
            machine.setSettings(settings);
        if (!tokenFile.isNull())
            machine.setTokenFile(tokenFile, tokenFileMode);
        if (!credential.isNull())
            machine.setCredential(credential);
        const CentralOptions::Parsed parsed = machine.parse(arguments);

        if (error.isEmpty()) {
            // An empty exitCode means parsing went on; when it is set, its message is printed with
            // the failure.
            QVERIFY2(!parsed.exitCode, qPrintable(parsed.message));
            QCOMPARE(parsed.options.token, token);
        } else {
            QCOMPARE(parsed.exitCode, std::optional(2));
            QVERIFY2(
                parsed.message.contains(QRegularExpression(QStringLiteral("^orlavid-central: ") + error)),
                qPrintable(parsed.message));
        }
        if (warning.isEmpty()) {
            QCOMPARE(logged, QStringList());
        } else {
            // Exactly one message, so a warning logged twice, or beside another message, fails the
            // row.
            QCOMPARE(logged.size(), 1);
            QVERIFY2(logged.first().contains(QRegularExpression(warning)), qPrintable(logged.first()));
        }
        // Whatever happens, no token shows in a message or in the log.
        static const QRegularExpression tokenLike(
            QStringLiteral("token-(from|of|in|on)-[a-z-]*|fifteen|short\\b"));
        // tokenLike matches each token the rows use: "token-from-the-file-0123",
        // "token-of-the-credential-4567", "token-in-orlavid-conf-89", "token-on-the-command-line",
        // "fifteen-chars15" and "short". The list checked is a copy of the log with the parse's
        // message appended.
        const QStringList texts = QStringList(logged) << parsed.message;
        for (const QString &text : texts)
            QVERIFY2(!text.contains(tokenLike), qPrintable(text));
    }

    void refusesAnOpenBoardWithoutAToken()
    {
        Machine machine;
        const CentralOptions::Parsed parsed =
            machine.parse({QStringLiteral("--http"), QStringLiteral("0.0.0.0:8080")});
        QCOMPARE(parsed.exitCode, std::optional(2));
        QVERIFY2(
            parsed.message.contains(QStringLiteral("without a token: put one in /etc/orlavid/central.token")),
            qPrintable(parsed.message));
    }

    // Suffixes are binary and case-insensitive, and spaces around the text are allowed: "64K" is
    // 64 × 1024 = 65536, "512M" 512 × 2^20, " 1 g " 2^30, "2T" 2^41.
    void readsSizes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("bytes"); // 0: refused
        QTest::newRow("bytes") << QStringLiteral("2048") << qint64(2048);
        QTest::newRow("K") << QStringLiteral("64K") << qint64(64) * 1024;
        QTest::newRow("M") << QStringLiteral("512M") << (qint64(512) << 20);
        QTest::newRow("g, spaced") << QStringLiteral(" 1 g ") << (qint64(1) << 30);
        QTest::newRow("T") << QStringLiteral("2T") << (qint64(2) << 40);
        QTest::newRow("zero") << QStringLiteral("0") << qint64(0);
        QTest::newRow("negative") << QStringLiteral("-1G") << qint64(0);
        QTest::newRow("fraction") << QStringLiteral("1.5G") << qint64(0);
        QTest::newRow("unknown suffix") << QStringLiteral("1P") << qint64(0);
        // 9000000000000 × 2^40 is about 9.9 × 10^24, far beyond qint64's 9.2 × 10^18, so the text
        // must be refused.
        QTest::newRow("too large") << QStringLiteral("9000000000000T") << qint64(0);
        QTest::newRow("empty") << QString() << qint64(0);
    }

    void readsSizes()
    {
        QFETCH(QString, text);
        QFETCH(qint64, bytes);
        // value_or(0) folds a refusal into 0, so the "zero" row passes whether "0" is refused or
        // read as zero bytes.
        QCOMPARE(CentralOptions::parseSize(text).value_or(0), bytes);
    }

    // Times are m:ss or h:mm:ss: "8:00" is 480 s, "1:00:00" 3600, "0:45" 45, "1:30" 90. Defaults
    // are 600 and 1200 for a call, 120 and 300 for a hold, and "nl".
    void readsTheBoardsSettings_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("settings");    // after [central]
        QTest::addColumn<QList<int>>("expected"); // call amber, red, hold amber, red; empty: refused
        QTest::addColumn<QString>("language");
        QTest::newRow("defaults") << QStringList() << QString() << QList<int>{600, 1200, 120, 300}
                                  << QStringLiteral("nl");
        QTest::newRow("[board] of the site")
            << QStringList()
            << QStringLiteral("\n[board]\nlong-call=8:00,1:00:00\nlong-hold=0:45,1:30\nlanguage=en\n")
            << QList<int>{480, 3600, 45, 90} << QStringLiteral("en");
        // long-hold is given nowhere, so it keeps 120 and 300; "NL" on the command line comes back
        // as "nl", and the settings' "8:00,12:00" and "en" are overridden.
        QTest::newRow("the command line wins")
            << QStringList{QStringLiteral("--long-call"), QStringLiteral("0:02,0:04"),
                           QStringLiteral("--language"), QStringLiteral("NL")}
            << QStringLiteral("\n[board]\nlong-call=8:00,12:00\nlanguage=en\n") << QList<int>{2, 4, 120, 300}
            << QStringLiteral("nl");
        // Refused rows from here on: red shorter than amber, a single time where two are needed,
        // 75 seconds, a zero amber, and the language "de".
        QTest::newRow("red before amber")
            << QStringList{QStringLiteral("--long-call"), QStringLiteral("20:00,10:00")} << QString()
            << QList<int>() << QString();
        QTest::newRow("one time") << QStringList() << QStringLiteral("\n[board]\nlong-hold=2:00\n")
                                  << QList<int>() << QString();
        QTest::newRow("seconds beyond 59")
            << QStringList{QStringLiteral("--long-hold"), QStringLiteral("1:75,3:00")} << QString()
            << QList<int>() << QString();
        QTest::newRow("zero") << QStringList{QStringLiteral("--long-hold"), QStringLiteral("0:00,3:00")}
                              << QString() << QList<int>() << QString();
        QTest::newRow("another language") << QStringList{QStringLiteral("--language"), QStringLiteral("de")}
                                          << QString() << QList<int>() << QString();
    }

    void readsTheBoardsSettings()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, settings);
        QFETCH(QList<int>, expected);
        QFETCH(QString, language);

        Machine machine;
        if (!settings.isEmpty())
            machine.setSettings(settings);
        const CentralOptions::Parsed parsed = machine.parse(arguments);
        // Refused rows check only the exit code, not the message.
        if (expected.isEmpty()) {
            QCOMPARE(parsed.exitCode, std::optional(2));
            return;
        }
        QVERIFY2(!parsed.exitCode, qPrintable(parsed.message));
        const CentralOptions &o = parsed.options;
        QCOMPARE((QList<int>{o.longCallAmberSeconds, o.longCallRedSeconds, o.longHoldAmberSeconds,
                             o.longHoldRedSeconds}),
                 expected);
        QCOMPARE(o.language, language);
    }

    // The roster comes from [board] unless --roster is given; an empty --roster leaves none even
    // though the settings name a file.
    void findsTheRoster_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("settings"); // after [central]
        QTest::addColumn<QString>("roster");
        QTest::newRow("[board] of the site")
            << QStringList() << QStringLiteral("\n[board]\nroster=%d/team.csv\n")
            << QStringLiteral("%d/team.csv");
        QTest::newRow("the command line wins")
            << QStringList{QStringLiteral("--roster"), QStringLiteral("%d/other.csv")}
            << QStringLiteral("\n[board]\nroster=%d/team.csv\n") << QStringLiteral("%d/other.csv");
        QTest::newRow("none asked") << QStringList{QStringLiteral("--roster"), QString()}
                                    << QStringLiteral("\n[board]\nroster=%d/team.csv\n") << QString();
    }

    void findsTheRoster()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, settings);
        QFETCH(QString, roster);
        Machine machine;
        // Every row has settings, so they are written unconditionally.
        machine.setSettings(settings);
        const CentralOptions::Parsed parsed = machine.parse(arguments);
        QVERIFY2(!parsed.exitCode, qPrintable(parsed.message));
        // The expected path is expanded like the arguments, so "%d/team.csv" compares with the
        // real folder; an empty one stays empty.
        QCOMPARE(parsed.options.roster, machine.expand(roster));
    }

    // Accepted names come back trimmed and lower-cased, with non-ASCII labels in ACE form
    // ("bücher" to "xn--bcher-kva") and IPv6 in short form without brackets ("FD00:0:0::5" to
    // "fd00::5"). Refused: a port, a wildcard, a URL, a space, an underscore, a leading hyphen, an
    // empty label, a 64-character label, an octet of 256, brackets round IPv4, and an IPv6 scope.
    void readsHostNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name"); // empty: refused
        QTest::newRow("name") << QStringLiteral(" Overzicht.Bedrijf.LOCAL ")
                              << QStringLiteral("overzicht.bedrijf.local");
        QTest::newRow("one label") << QStringLiteral("wallboard") << QStringLiteral("wallboard");
        QTest::newRow("hyphen and digits")
            << QStringLiteral("tv-2.site9.lan") << QStringLiteral("tv-2.site9.lan");
        QTest::newRow("another script")
            << QStringLiteral("overzicht.bücher.nl") << QStringLiteral("overzicht.xn--bcher-kva.nl");
        QTest::newRow("IPv4") << QStringLiteral("10.20.0.5") << QStringLiteral("10.20.0.5");
        QTest::newRow("IPv6") << QStringLiteral("FD00:0:0::5") << QStringLiteral("fd00::5");
        QTest::newRow("IPv6 in brackets") << QStringLiteral("[fd00::5]") << QStringLiteral("fd00::5");
        QTest::newRow("with a port") << QStringLiteral("overzicht.bedrijf.local:8080") << QString();
        QTest::newRow("IPv6 with a port") << QStringLiteral("[fd00::5]:8080") << QString();
        QTest::newRow("wildcard") << QStringLiteral("*.bedrijf.local") << QString();
        QTest::newRow("URL") << QStringLiteral("http://overzicht.bedrijf.local/") << QString();
        QTest::newRow("space") << QStringLiteral("overzicht bedrijf") << QString();
        QTest::newRow("underscore") << QStringLiteral("over_zicht.lan") << QString();
        QTest::newRow("leading hyphen") << QStringLiteral("-overzicht.lan") << QString();
        QTest::newRow("empty label") << QStringLiteral("overzicht..lan") << QString();
        QTest::newRow("label of 64") << QString(64, QLatin1Char('a')) + QStringLiteral(".lan") << QString();
        QTest::newRow("no address") << QStringLiteral("10.20.0.256") << QString();
        QTest::newRow("IPv4 in brackets") << QStringLiteral("[10.20.0.5]") << QString();
        QTest::newRow("IPv6 with a scope") << QStringLiteral("fe80::1%eth0") << QString();
    }

    void readsHostNames()
    {
        QFETCH(QString, text);
        QFETCH(QString, name);
        // value_or(QString()) turns a refusal into the empty string the refused rows expect.
        QCOMPARE(CentralOptions::parseHostName(text).value_or(QString()), name);
    }

    void takesTheBoardsHostNames_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("settings"); // after [central]
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("error"); // a pattern; empty: none
        const QStringList none;
        QTest::newRow("none") << none << QString() << none << QString();
        // Three --host-name options give two names: the third equals the first once lower-cased
        // and is dropped, and the rest keep their order, with the brackets and case of "[FD00::5]"
        // gone.
        QTest::newRow("the command line, again and again")
            << QStringList{QStringLiteral("--host-name"), QStringLiteral("Overzicht.Bedrijf.Local"),
                           QStringLiteral("--host-name"), QStringLiteral("[FD00::5]"),
                           QStringLiteral("--host-name"), QStringLiteral("overzicht.bedrijf.local")}
            << QString() << QStringList{QStringLiteral("overzicht.bedrijf.local"), QStringLiteral("fd00::5")}
            << QString();
        // The space after a comma and the empty item after the trailing comma are both dropped.
        QTest::newRow("[board] of the site")
            << none << QStringLiteral("\n[board]\nhost-names=overzicht.bedrijf.local, 10.20.0.5,\n")
            << QStringList{QStringLiteral("overzicht.bedrijf.local"), QStringLiteral("10.20.0.5")}
            << QString();
        // The command line replaces the settings' list whole; nothing from host-names= is added to
        // it.
        QTest::newRow("the command line wins")
            << QStringList{QStringLiteral("--host-name"), QStringLiteral("tv.lan")}
            << QStringLiteral("\n[board]\nhost-names=overzicht.bedrijf.local, 10.20.0.5\n")
            << QStringList{QStringLiteral("tv.lan")} << QString();
        QTest::newRow("a port on the command line")
            << QStringList{QStringLiteral("--host-name"), QStringLiteral("overzicht.bedrijf.local:8080")}
            << QString() << none
            << QStringLiteral("give --host-name a host name .* without a port, not "
                              "\"overzicht.bedrijf.local:8080\"");
        // The message quotes the name as written; "\\*" in the pattern is a literal star.
        QTest::newRow("a wildcard in the settings")
            << none << QStringLiteral("\n[board]\nhost-names=tv.lan, *.bedrijf.local\n") << none
            << QStringLiteral("give host-names= under \\[board\\] in .*/orlavid.conf a host name .*, not "
                              "\"\\*.bedrijf.local\"");
    }

    void takesTheBoardsHostNames()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, settings);
        QFETCH(QStringList, names);
        QFETCH(QString, error);

        Machine machine;
        if (!settings.isEmpty())
            machine.setSettings(settings);
        const CentralOptions::Parsed parsed = machine.parse(arguments);
        if (!error.isEmpty()) {
            QCOMPARE(parsed.exitCode, std::optional(2));
            QVERIFY2(
                parsed.message.contains(QRegularExpression(QStringLiteral("^orlavid-central: ") + error)),
                qPrintable(parsed.message));
            return;
        }
        QVERIFY2(!parsed.exitCode, qPrintable(parsed.message));
        QCOMPARE(parsed.options.hostNames, names);
    }

    // "%user" in state and database stands for the user's data folder; 0 in spoolLimit marks a row
    // that must be refused.
    void findsTheStateDirectoryAndTheSpoolLimit_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QByteArray>("stateDirectory"); // $STATE_DIRECTORY; null: unset
        QTest::addColumn<QString>("state");             // expected; %user: the user's data folder
        QTest::addColumn<QString>("database");
        QTest::addColumn<qint64>("spoolLimit"); // 0: refused

        const qint64 gigabyte = qint64(1) << 30;
        // Without STATE_DIRECTORY or options, the state folder is "orlavid" in the user's data
        // folder, the database is central.sqlite inside it, and the spool limit is 1 GiB.
        QTest::newRow("defaults") << QStringList() << QString() << QByteArray()
                                  << QStringLiteral("%user/orlavid")
                                  << QStringLiteral("%user/orlavid/central.sqlite") << gigabyte;
        // Of the two folders separated by a colon, only the first becomes the state folder.
        QTest::newRow("systemd's StateDirectory=")
            << QStringList() << QString() << QByteArray("/var/lib/orlavid:/var/lib/other")
            << QStringLiteral("/var/lib/orlavid") << QStringLiteral("/var/lib/orlavid/central.sqlite")
            << gigabyte;
        QTest::newRow("--state-dir wins")
            << QStringList{QStringLiteral("--state-dir"), QStringLiteral("%d/state")} << QString()
            << QByteArray("/var/lib/orlavid") << QStringLiteral("%d/state")
            << QStringLiteral("%d/state/central.sqlite") << gigabyte;
        // A database given in full leaves the state folder to STATE_DIRECTORY; spool-limit=64M
        // under [central] gives 67108864 bytes.
        QTest::newRow("a database of its own")
            << QStringList{QStringLiteral("--database"), QStringLiteral("postgresql://orlavid@db/orlavid")}
            << QStringLiteral("spool-limit=64M") << QByteArray("/var/lib/orlavid")
            << QStringLiteral("/var/lib/orlavid") << QStringLiteral("postgresql://orlavid@db/orlavid")
            << (qint64(64) << 20);
        QTest::newRow("--spool-limit wins")
            << QStringList{QStringLiteral("--spool-limit"), QStringLiteral("100K")}
            << QStringLiteral("spool-limit=64M") << QByteArray("/s") << QStringLiteral("/s")
            << QStringLiteral("/s/central.sqlite") << qint64(100) * 1024;
        // "lots" is no size, so the parse fails with exit code 2.
        QTest::newRow("bad spool-limit") << QStringList() << QStringLiteral("spool-limit=lots")
                                         << QByteArray("/s") << QString() << QString() << qint64(0);
        QTest::newRow("empty --state-dir")
            << QStringList{QStringLiteral("--state-dir"), QString()} << QString() << QByteArray() << QString()
            << QString() << qint64(0);
    }

    void findsTheStateDirectoryAndTheSpoolLimit()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, settings);
        QFETCH(QByteArray, stateDirectory);
        QFETCH(QString, state);
        QFETCH(QString, database);
        QFETCH(qint64, spoolLimit);

        Machine machine;
        if (!settings.isEmpty())
            machine.setSettings(settings);
        // Must come after the Machine is built, since its constructor unsets STATE_DIRECTORY.
        if (!stateDirectory.isNull())
            qputenv("STATE_DIRECTORY", stateDirectory);
        const CentralOptions::Parsed parsed = machine.parse(arguments);
        // A refused row needs exit code 2 and a message naming spool-limit or state-dir.
        if (spoolLimit == 0) {
            QCOMPARE(parsed.exitCode, std::optional(2));
            QVERIFY2(parsed.message.contains(QRegularExpression(QStringLiteral("spool-limit|state-dir"))),
                     qPrintable(parsed.message));
            return;
        }
        QVERIFY2(!parsed.exitCode, qPrintable(parsed.message));
        // "%user" is replaced first, then "%d", e.g. "%user/orlavid/central.sqlite" becomes the
        // data folder plus "/orlavid/central.sqlite".
        const auto expand = [&](QString text) {
            return machine.expand(
                text.replace(QStringLiteral("%user"),
                             QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)));
        };
        QCOMPARE(parsed.options.stateDirectory, expand(state));
        QCOMPARE(parsed.options.database, expand(database));
        QCOMPARE(parsed.options.spoolLimitBytes, spoolLimit);
    }
};

// Builds a QCoreApplication without a GUI and runs each slot above, each _data slot feeding its
// test's rows.
QTEST_GUILESS_MAIN(CentralOptionsTest)
#include "central_options_test.moc"
