// SPDX-License-Identifier: MIT
#include "desk_settings.h"

#include "orlavid_version.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <memory>

namespace {
// Passed as the first element of every command line given to loadDeskSettings and onTopAsked, in
// the place of argv[0]; the stderr check in load expects each error line to begin with this name
// and a colon.
const QString Program = QStringLiteral("orlavid");
} // namespace

// Data-driven tests of builtInDeskSettings, loadDeskSettings and onTopAsked. Each row writes its
// own orlavid.conf into the system and user folders that init has just made, and then loads from
// them.
class DeskSettingsTest : public QObject
{
    Q_OBJECT

private:
    // Fresh folders for every row: QSettings caches a file it has read and
    // may miss a rewrite of the same size within the same second.
    std::unique_ptr<QTemporaryDir> m_system;
    // Both folders are replaced in init before every row, so a file written for one row never
    // reaches the next.
    std::unique_ptr<QTemporaryDir> m_user;

    /// Puts \a text in the settings file of a folder, or removes the file when
    /// there is no text.
    static void writeFile(const QTemporaryDir &folder, const QString &text)
    {
        // The file name the loader is expected to read under the redirected QSettings paths;
        // problem messages quote it as @system/orlavid.conf or @user/orlavid.conf.
        const QString path = folder.filePath(QStringLiteral("orlavid.conf"));
        // Removed first so that a null text leaves no file from an earlier write; removing a file
        // that is not there does no harm.
        QFile::remove(path);
        // Only a null QString means "no file"; an empty but non-null string would still write an
        // empty file.
        if (text.isNull())
            return;
        QFile file(path);
        // When this check fails, QVERIFY returns from this helper only, but the failure is still
        // recorded against the running row.
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file closes when it goes out of scope at the end of the helper, so its content is on
        // disk before the loader reads it.
        file.write(text.toUtf8());
    }

    /// The placeholders of the table: @default (the built-in picture folder),
    /// @system, @user (the folders of the two files) and @cwd.
    QString expand(QString text) const
    {
        // Each placeholder is replaced in turn on the copy taken by value. For example,
        // "@user/../mine" becomes the user temp folder followed by "/../mine", which load then
        // passes through QDir::cleanPath. @default comes from builtInDeskSettings, so the table
        // does not have to know where the pictures live.
        return text.replace(QStringLiteral("@default"), builtInDeskSettings().picturesFolder)
            .replace(QStringLiteral("@system"), m_system->path())
            .replace(QStringLiteral("@user"), m_user->path())
            .replace(QStringLiteral("@cwd"), QDir::currentPath());
    }

private Q_SLOTS:
    // Qt Test calls init before every row of every test function, so each row starts with empty
    // folders and fresh scope paths.
    void init()
    {
        m_system = std::make_unique<QTemporaryDir>();
        m_user = std::make_unique<QTemporaryDir>();
        // Stops the row if either temporary folder could not be made, before QSettings is pointed
        // at it.
        QVERIFY(m_system->isValid() && m_user->isValid());
        // The test's own /etc/xdg and ~/.config.
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, m_system->path());
        // setPath affects the whole process; redirecting both scopes keeps the machine's real site
        // and user files out of the results.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_user->path());
    }

    // Checks the built-in defaults alone, with no files and no command line.
    void builtInDefaultsFindTheShippedPictures()
    {
        // The build tree mirrors the installed layout (bin/ beside share/).
        const DeskSettings settings = builtInDeskSettings();
        // The folder is absolute, so the file checks below do not depend on the current working
        // directory.
        QVERIFY(QDir::isAbsolutePath(settings.picturesFolder));
        // All three images must be present; on failure the message shows the folder that was
        // searched.
        for (const char *name : {"stop.bmp", "go.bmp", "pause.bmp"})
            QVERIFY2(QFile::exists(QDir(settings.picturesFolder).filePath(QLatin1String(name))),
                     qPrintable(settings.picturesFolder));
        // Port 7 and language "nl" are what the load rows expect whenever nothing overrides them.
        QCOMPARE(settings.centralPort, quint16(7));
        QCOMPARE(settings.language, QStringLiteral("nl"));
        // The built-in host is not pinned to a value, only required to be a valid host name or
        // address; load compares against it whenever a row's host is empty.
        QVERIFY(isHostNameOrAddress(settings.centralHost));
    }

    // Each row gives the two files and the arguments, then either the settings and problems
    // expected (made with row) or an exit code with a piece of the stderr line (made with exits).
    void load_data()
    {
        QTest::addColumn<QString>("systemFile"); // null: no file
        QTest::addColumn<QString>("userFile");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("host"); // empty: the built-in host
        // Compared as quint16; the 0 in exit rows is never checked, because load returns before
        // comparing settings.
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("language");
        // Each entry is expanded and must be a prefix of the problem at the same index, so the
        // explanation after the prefix may be worded freely.
        QTest::addColumn<QStringList>("problems"); // the start of each message, in order
        QTest::addColumn<int>("exitCode");         // -1: the desk starts
        QTest::addColumn<QString>("error");        // a piece of the one line on stderr

        // A null QString, so writeFile leaves no file for it.
        const QString none;
        // A site file that sets all four keys; the rows below use it as the lowest layer that the
        // user file and the command line override.
        const QString siteFile =
            QStringLiteral("[central-pc]\nhost=centrale.example.lan\nport=7008\n"
                           "[pictures]\nfolder=/srv/orlavid/pictures\n[ui]\nlanguage=en\n");
        // Rows where the desk starts: exit code -1 and no error text, with no problems unless some
        // are given.
        auto row = [&](const char *name, const QString &system, const QString &user,
                       const QStringList &arguments, const QString &host, int port, const QString &folder,
                       const QString &language, const QStringList &problems = {}) {
            QTest::newRow(name) << system << user << arguments << host << port << folder << language
                                << problems << -1 << QString();
        };
        // Rows where loading must end the program: there is never a site file, and the settings
        // columns stay empty because load never reaches them.
        auto exits = [&](const char *name, const QString &user, const QStringList &arguments, int code,
                         const QString &error) {
            QTest::newRow(name) << none << user << arguments << QString() << 0 << QString() << QString()
                                << QStringList() << code << error;
        };

        // Precedence: command line, user's file, site's file, built-in.
        row("nothing set", none, none, {}, {}, 7, QStringLiteral("@default"), QStringLiteral("nl"));
        // Unknown sections and lines commented with ';' draw no problem, and the built-in values
        // remain.
        row("files without the keys", QStringLiteral("[other]\nkey=1\n"),
            QStringLiteral("; all commented\n[ui]\n;language=en\n"), {}, {}, 7, QStringLiteral("@default"),
            QStringLiteral("nl"));
        row("site file", siteFile, none, {}, QStringLiteral("centrale.example.lan"), 7008,
            QStringLiteral("/srv/orlavid/pictures"), QStringLiteral("en"));
        // Merging is key by key: the user file sets host and language, while port and folder still
        // come from the site file.
        row("user file over site file, key by key", siteFile,
            QStringLiteral("[central-pc]\nhost=10.20.0.5\n[ui]\nlanguage=nl\n"), {},
            QStringLiteral("10.20.0.5"), 7008, QStringLiteral("/srv/orlavid/pictures"), QStringLiteral("nl"));
        // "localhost:echo" gives port 7 through the service name. The relative "pictures" on the
        // command line resolves against the current directory, hence @cwd, unlike a relative
        // folder inside a file.
        row("command line over both", siteFile, QStringLiteral("[central-pc]\nhost=10.20.0.5\n"),
            {QStringLiteral("--central-pc"), QStringLiteral("localhost:echo"), QStringLiteral("--pictures"),
             QStringLiteral("pictures"), QStringLiteral("--language"), QStringLiteral("nl")},
            QStringLiteral("localhost"), 7, QStringLiteral("@cwd/pictures"), QStringLiteral("nl"));
        // Only a host is given, so the site file's port 7008 stays.
        row("command-line host keeps the files' port", siteFile, none,
            {QStringLiteral("--central-pc=10.1.2.3")}, QStringLiteral("10.1.2.3"), 7008,
            QStringLiteral("/srv/orlavid/pictures"), QStringLiteral("en"));
        // The brackets separate the IPv6 host from the port; the host is stored without them.
        row("command-line IPv6 address and port", none, none,
            {QStringLiteral("--central-pc"), QStringLiteral("[::1]:7007")}, QStringLiteral("::1"), 7007,
            QStringLiteral("@default"), QStringLiteral("nl"));
        // "EN" is accepted and stored as "en", and the service name "echo" in the file becomes
        // port 7.
        row("file: service name, bracketed IPv6, language in capitals", none,
            QStringLiteral("[central-pc]\nhost=[fd00::5]\nport=echo\n[ui]\nlanguage=EN\n"), {},
            QStringLiteral("fd00::5"), 7, QStringLiteral("@default"), QStringLiteral("en"));
        // The user's "../mine/" is read relative to the user file's folder and compared after
        // cleanPath, which drops the trailing slash; the site's "site" is overridden and does not
        // appear.
        row("file: relative folder is read from the file's folder",
            QStringLiteral("[pictures]\nfolder=site\n"), QStringLiteral("[pictures]\nfolder=../mine/\n"), {},
            {}, 7, QStringLiteral("@user/../mine"), QStringLiteral("nl"));

        // Faults in a file: one message each, and the built-in default, even
        // where the file below had a good value.
        row("user file: bad port over a good one", siteFile, QStringLiteral("[central-pc]\nport=ehco\n"), {},
            QStringLiteral("centrale.example.lan"), 7, QStringLiteral("/srv/orlavid/pictures"),
            QStringLiteral("en"), {QStringLiteral("@user/orlavid.conf: [central-pc] port=ehco: ")});
        // Every key of the site file is rejected: an address part over 255, a port beyond 65535,
        // an empty folder and an unlisted language. Four messages are expected, in the order the
        // keys stand in the file.
        row("site file: every key wrong",
            QStringLiteral(
                "[central-pc]\nhost=10.20.0.500\nport=99999\n[pictures]\nfolder=\n[ui]\nlanguage=fr\n"),
            none, {}, {}, 7, QStringLiteral("@default"), QStringLiteral("nl"),
            {QStringLiteral("@system/orlavid.conf: [central-pc] host=10.20.0.500: "),
             QStringLiteral("@system/orlavid.conf: [central-pc] port=99999: "),
             QStringLiteral("@system/orlavid.conf: [pictures] folder=: "),
             QStringLiteral("@system/orlavid.conf: [ui] language=fr: ")});
        // A host containing a space and an empty host: both files report, system file first, and
        // the built-in host is used.
        row("both files wrong", QStringLiteral("[central-pc]\nhost=centrale pc\n"),
            QStringLiteral("[central-pc]\nhost=\n"), {}, {}, 7, QStringLiteral("@default"),
            QStringLiteral("nl"),
            {QStringLiteral("@system/orlavid.conf: [central-pc] host=centrale pc: "),
             QStringLiteral("@user/orlavid.conf: [central-pc] host=: ")});
        // A '#' line makes the whole user file rejected with one "cannot be read" problem, so its
        // host is dropped, while the site file's language still applies.
        row("a '#' comment makes the file unreadable", QStringLiteral("[ui]\nlanguage=en\n"),
            QStringLiteral("# mine\n[central-pc]\nhost=centrale\n"), {}, {}, 7, QStringLiteral("@default"),
            QStringLiteral("en"), {QStringLiteral("@user/orlavid.conf: cannot be read")});
        // A key in an unknown section such as [central] draws no message, but an unknown key in a
        // known section does; the three messages are expected in the order listed here, not in
        // file order.
        row("misspelt, '#'-commented and section-less keys", none,
            QStringLiteral("language=en\n[central-pc]\nhots=centrale\n#port=7008\n[central]\ntoken=x\n"), {},
            {}, 7, QStringLiteral("@default"), QStringLiteral("nl"),
            {QStringLiteral("@user/orlavid.conf: [central-pc] #port: '#' starts no comment"),
             QStringLiteral("@user/orlavid.conf: [central-pc] hots: unknown key"),
             QStringLiteral("@user/orlavid.conf: language: a key before any [section]")});
        // QSettings reads comma-separated text as a list, and that is reported as a bad host
        // value.
        row("a list where one value belongs", none, QStringLiteral("[central-pc]\nhost=a.lan,b.lan\n"), {},
            {}, 7, QStringLiteral("@default"), QStringLiteral("nl"),
            {QStringLiteral("@user/orlavid.conf: [central-pc] host=a.lan,b.lan: ")});
        // The command line decides the value, but the file's problem is still returned in
        // outcome.problems.
        row("a fault overridden on the command line is still told", none,
            QStringLiteral("[ui]\nlanguage=de\n"), {QStringLiteral("--language"), QStringLiteral("en")}, {},
            7, QStringLiteral("@default"), QStringLiteral("en"),
            {QStringLiteral("@user/orlavid.conf: [ui] language=de: ")});

        // Faults on the command line: one line on stderr, exit 2.
        const QString badFile = QStringLiteral("[ui]\nlanguage=fr\n");
        // An unknown option ends loading with exit 2, and the problems stay empty even though the
        // user file holds a bad language.
        exits("unknown option", badFile, {QStringLiteral("--centralpc"), QStringLiteral("x")}, 2,
              QStringLiteral("'centralpc'"));
        exits("option without its value", none, {QStringLiteral("--central-pc")}, 2,
              QStringLiteral("central-pc"));
        // A trailing colon with nothing after it is refused rather than treated as "no port".
        exits("host and colon without port", none,
              {QStringLiteral("--central-pc"), QStringLiteral("centrale:")}, 2,
              QStringLiteral("--central-pc 'centrale:'"));
        exits("port without host", none, {QStringLiteral("--central-pc"), QStringLiteral(":7")}, 2,
              QStringLiteral("--central-pc ':7'"));
        exits("unclosed IPv6 bracket", none, {QStringLiteral("--central-pc"), QStringLiteral("[::1:7")}, 2,
              QStringLiteral("--central-pc '[::1:7'"));
        exits("bad host", none, {QStringLiteral("--central-pc"), QStringLiteral("centrale_pc:7")}, 2,
              QStringLiteral("--central-pc 'centrale_pc:7'"));
        // "ehco" is not a known service name, unlike "echo".
        exits("unknown service name", none, {QStringLiteral("--central-pc"), QStringLiteral("centrale:ehco")},
              2, QStringLiteral("port 'ehco'"));
        // Port 0 is refused on the command line, as servicePort also refuses it.
        exits("port 0", none, {QStringLiteral("--central-pc"), QStringLiteral("centrale:0")}, 2,
              QStringLiteral("port '0'"));
        exits("unknown language", none, {QStringLiteral("--language"), QStringLiteral("fr")}, 2,
              QStringLiteral("--language 'fr'"));
        // A null argument after --pictures counts as an empty folder.
        exits("empty pictures folder", none, {QStringLiteral("--pictures"), QString()}, 2,
              QStringLiteral("--pictures ''"));
        // A bare word is not taken as a host; only options are accepted.
        exits("an argument that is no option", none, {QStringLiteral("centrale")}, 2,
              QStringLiteral("'centrale'"));

        // Help and version end the program at once, before any file is read.
        exits("help", badFile, {QStringLiteral("--help")}, 0, QString());
        // Exit 0 with the bad user file present and no problems reported.
        exits("version", badFile, {QStringLiteral("--version")}, 0, QString());
    }
    // Writes the row's files, runs loadDeskSettings with stdout and stderr captured into strings,
    // then checks either the exit path or the loaded settings and problems.
    void load()
    {
        QFETCH(QString, systemFile);
        QFETCH(QString, userFile);
        QFETCH(QStringList, arguments);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, folder);
        QFETCH(QString, language);
        QFETCH(QStringList, problems);
        QFETCH(int, exitCode);
        QFETCH(QString, error);

        writeFile(*m_system, systemFile);
        writeFile(*m_user, userFile);
        // Expanded and cleaned once; the result serves both the missing-folder check and the final
        // comparison.
        const QString expectedFolder = QDir::cleanPath(expand(folder));
        // Folders such as /srv/orlavid/pictures are usually absent on the test machine, so for
        // rows that start, the loader's warning is declared expected. The row also fails if that
        // warning never comes.
        if (exitCode < 0 && !QFileInfo(expectedFolder).isDir())
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("pictures folder .* does not exist")));

        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        // The program name is prepended as argv[0] would be.
        const SettingsOutcome outcome =
            loadDeskSettings(QStringList{Program} + arguments, outStream, errStream);

        if (exitCode >= 0) {
            QCOMPARE(outcome.exitCode, std::optional<int>(exitCode));
            QVERIFY2(outcome.problems.isEmpty(), qPrintable(outcome.problems.join(u'\n')));
            // Exit 2 prints nothing on stdout and exactly one newline-ended line on stderr,
            // starting with the program name.
            if (exitCode == 2) {
                QVERIFY(out.isEmpty());
                QCOMPARE(err.count(u'\n'), 1);
                QVERIFY2(err.startsWith(QStringLiteral("orlavid: ")) && err.contains(error), qPrintable(err));
            } else if (arguments == QStringList{QStringLiteral("--help")}) {
                QVERIFY(err.isEmpty());
                // The help text must mention each of these options.
                for (const char *option : {"--central-pc", "--pictures", "--language", "--version"})
                    QVERIFY2(out.contains(QLatin1String(option)), qPrintable(out));
            } else {
                QVERIFY(err.isEmpty());
                // The expected version line is built from ORLAVID_VERSION at compile time.
                QCOMPARE(out, QStringLiteral("orlavid " ORLAVID_VERSION "\n"));
            }
            return;
        }

        // A desk that starts has no exit code; on failure the captured stderr is shown.
        QVERIFY2(!outcome.exitCode, qPrintable(err));
        QVERIFY2(err.isEmpty() && out.isEmpty(), qPrintable(err + out));
        const DeskSettings &settings = outcome.settings;
        // An empty host in the table stands for the built-in host.
        QCOMPARE(settings.centralHost, host.isEmpty() ? builtInDeskSettings().centralHost : host);
        QCOMPARE(settings.centralPort, quint16(port));
        QCOMPARE(settings.picturesFolder, expectedFolder);
        QCOMPARE(settings.language, language);
        // The counts are compared first so that the index loop below stays in range.
        QVERIFY2(outcome.problems.size() == problems.size(), qPrintable(outcome.problems.join(u'\n')));
        for (qsizetype i = 0; i < problems.size(); ++i)
            QVERIFY2(outcome.problems.at(i).startsWith(expand(problems.at(i))),
                     qPrintable(outcome.problems.at(i)));
    }

    // Kept on top: the option, else the user's file, else the site's; told
    // the same before the application object exists, for the display platform.
    void onTop_data()
    {
        QTest::addColumn<QString>("systemFile");
        QTest::addColumn<QString>("userFile");
        QTest::addColumn<QStringList>("arguments");
        // Expected both from onTopAsked and from the settings loadDeskSettings returns.
        QTest::addColumn<bool>("onTop");
        const QString none;
        const QString yes = QStringLiteral("[ui]\non-top=true\n");
        const QString no = QStringLiteral("[ui]\non-top=false\n");
        const QStringList option{QStringLiteral("--on-top")};
        QTest::newRow("nothing set") << none << none << QStringList() << false;
        QTest::newRow("option") << none << none << option << true;
        QTest::newRow("option over the files") << yes << no << option << true;
        QTest::newRow("site file") << yes << none << QStringList() << true;
        QTest::newRow("user file over site file") << yes << no << QStringList() << false;
        // The value is accepted regardless of case.
        QTest::newRow("user file in capitals")
            << no << QStringLiteral("[ui]\non-top=TRUE\n") << QStringList() << true;
        // "ja" is rejected, which gives the built-in false rather than the site file's true, as
        // with other bad values.
        QTest::newRow("bad value over a good one")
            << yes << QStringLiteral("[ui]\non-top=ja\n") << QStringList() << false;
        // The option is found anywhere among the arguments.
        QTest::newRow("option among others")
            << none << none
            << QStringList{QStringLiteral("--language"), QStringLiteral("en"), QStringLiteral("--on-top")}
            << true;
    }

    // onTopAsked on the bare command line, with no streams, must agree with the onTop that
    // loadDeskSettings loads.
    void onTop()
    {
        QFETCH(QString, systemFile);
        QFETCH(QString, userFile);
        QFETCH(QStringList, arguments);
        QFETCH(bool, onTop);
        writeFile(*m_system, systemFile);
        writeFile(*m_user, userFile);
        const QStringList commandLine = QStringList{Program} + arguments;

        QCOMPARE(onTopAsked(commandLine), onTop);
        QString out;
        QTextStream stream(&out);
        // Both streams share one buffer, which is printed if the load unexpectedly exits.
        const SettingsOutcome outcome = loadDeskSettings(commandLine, stream, stream);
        QVERIFY2(!outcome.exitCode, qPrintable(out));
        QCOMPARE(outcome.settings.onTop, onTop);
    }
};

// Runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(DeskSettingsTest)
#include "desk_settings_test.moc"
