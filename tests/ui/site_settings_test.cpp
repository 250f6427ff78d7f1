// SPDX-License-Identifier: MIT
#include "central_pc.h"
#include "desk.h"
#include "desk_settings.h"
#include "dialog_answerer.h"

#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

// A desk set up at run time: the central PC it reports to comes from its
// command line or from the site's settings file, and a fault in that file is
// shown without keeping the desk from starting.

namespace {

/// The site's and the user's settings folders of this test, empty at first.
struct SettingsFolders
{
    QTemporaryDir site;
    QTemporaryDir user;

    SettingsFolders()
    {
        qputenv("XDG_CONFIG_DIRS", site.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", user.path().toLocal8Bit());
    }

    void writeSiteFile(const QByteArray &text)
    {
        QFile file(site.filePath(QStringLiteral("orlavid.conf")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
};

/// Reads the settings as main() does, from @p arguments after the program's name.
SettingsOutcome readSettings(const QStringList &arguments)
{
    QString output;
    QTextStream out(&output);
    QTextStream err(&output);
    return loadDeskSettings(QStringList{QStringLiteral("orlavid")} + arguments, out, err);
}

} // namespace

class SiteSettingsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deskTalksToTheCentralPcItWasGiven_data()
    {
        QTest::addColumn<bool>("onCommandLine");
        QTest::addColumn<QString>("host");
        QTest::newRow("--central-pc with an address") << true << QStringLiteral("127.0.0.1");
        QTest::newRow("site file naming localhost") << false << QStringLiteral("localhost");
    }

    void deskTalksToTheCentralPcItWasGiven()
    {
        QFETCH(bool, onCommandLine);
        QFETCH(QString, host);
        SettingsFolders folders;
        CentralPc central;
        const QString port = QString::number(central.port());
        QStringList arguments;
        if (onCommandLine)
            arguments << QStringLiteral("--central-pc") << host + QLatin1Char(':') + port;
        else
            folders.writeSiteFile("[central-pc]\nhost=" + host.toLatin1() + "\nport=" + port.toLatin1() +
                                  "\n");

        const SettingsOutcome read = readSettings(arguments);
        QVERIFY2(!read.exitCode && read.problems.isEmpty(),
                 qPrintable(read.problems.join(QLatin1Char('\n'))));
        Desk desk(read);
        DialogAnswerer answerer;
        answerer.then(DialogAnswerer::type(QStringLiteral("AB")))
            .then(DialogAnswerer::press(QMessageBox::Ok));
        desk.start();
        QTRY_VERIFY_WITH_TIMEOUT(answerer.done(), 20000);
        QCOMPARE(answerer.seen.at(1).text, QStringLiteral("Verbinding OK"));
        QTRY_VERIFY(central.peer);

        desk.lines().toggle(0);
        QTRY_COMPARE_WITH_TIMEOUT(central.received, QByteArray("li01000:00"), 20000);
    }

    // The main window kept above the others: from the command line or the
    // site's file, off unless asked for; a value that is no flag is told.
    void keptOnTop_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("siteFile");
        QTest::addColumn<bool>("onTop");
        QTest::addColumn<int>("problems");
        QTest::newRow("neither") << QStringList() << QByteArray() << false << 0;
        QTest::newRow("--on-top") << QStringList{QStringLiteral("--on-top")} << QByteArray() << true << 0;
        QTest::newRow("[ui] on-top=true") << QStringList() << QByteArray("[ui]\non-top=true\n") << true << 0;
        QTest::newRow("[ui] on-top=False")
            << QStringList() << QByteArray("[ui]\non-top=False\n") << false << 0;
        QTest::newRow("--on-top over on-top=false")
            << QStringList{QStringLiteral("--on-top")} << QByteArray("[ui]\non-top=false\n") << true << 0;
        QTest::newRow("[ui] on-top=yes") << QStringList() << QByteArray("[ui]\non-top=yes\n") << false << 1;
    }

    void keptOnTop()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, siteFile);
        QFETCH(bool, onTop);
        QFETCH(int, problems);
        SettingsFolders folders;
        if (!siteFile.isEmpty())
            folders.writeSiteFile(siteFile);
        const SettingsOutcome read = readSettings(arguments);
        QVERIFY(!read.exitCode);
        QCOMPARE(read.problems.size(), problems);
        QCOMPARE(read.settings.onTop, onTop);
        Desk desk(read);
        QCOMPARE(desk.window().windowFlags().testFlag(Qt::WindowStaysOnTopHint), onTop);
    }

    void faultInTheSiteFileIsShownAndTheDeskStarts()
    {
        SettingsFolders folders;
        folders.writeSiteFile("[central-pc]\nhost=127.0.0.1\nport=no-such-service\n");
        const SettingsOutcome read = readSettings({});
        QVERIFY(!read.exitCode);
        QCOMPARE(read.problems.size(), 1);
        QVERIFY2(read.problems.first().contains(QStringLiteral("orlavid.conf")),
                 qPrintable(read.problems.first()));

        Desk desk(read);
        // The port falls back to the built-in echo port; nothing listens on
        // the machine's port 7 in a test, so the answer to the attempt is not
        // looked at.
        QCOMPARE(desk.link().port(), quint16(7));
        desk.link().setRetryDelays(60000, 60000);
        DialogAnswerer answerer;
        answerer.then(DialogAnswerer::press(QMessageBox::Ok))
            .then(DialogAnswerer::type(QStringLiteral("AB")))
            .then(DialogAnswerer::closeBox());
        desk.link().setPeer(QStringLiteral("127.0.0.1"), 1); // never the machine's real port 7
        desk.start();
        QTRY_VERIFY_WITH_TIMEOUT(answerer.done(), 20000);
        QCOMPARE(answerer.seen.at(0).title, QStringLiteral("Instellingen"));
        QCOMPARE(answerer.seen.at(0).icon, QMessageBox::Warning);
        QCOMPARE(answerer.seen.at(1).kind, QStringLiteral("input"));
        QVERIFY(desk.window().isVisible());
    }
};

QTEST_MAIN(SiteSettingsTest)
#include "site_settings_test.moc"
