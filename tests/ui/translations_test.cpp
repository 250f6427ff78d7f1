// SPDX-License-Identifier: MIT
#include "central_link.h"
#include "desk.h"
#include "printed_report.h"
#include "records.h"
#include "translations.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTranslator>

// The interface's language: the program's texts and Qt's own dialog buttons
// follow it, the records on the link never do.

namespace {
// Wraps the built-in desk settings in a SettingsOutcome and leaves its other fields
// default-constructed, so each test can build a Desk from fixed settings.
SettingsOutcome builtInSettings()
{
    SettingsOutcome read;
    read.settings = builtInDeskSettings();
    return read;
}
} // namespace

class TranslationsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this after every test function and data row; it removes and deletes each
    // QTranslator that is a child of qApp, so every row starts from the texts as written.
    void cleanup()
    {
        const auto translators = qApp->findChildren<QTranslator *>();
        for (QTranslator *translator : translators) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }

    // Each row gives a language and the three texts it must produce: a caption of the program's
    // window, the Cancel button of Qt's own QMessageBox, and the header of the printed report.
    void interfaceSpeaksTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("nameCaption");
        QTest::addColumn<QString>("cancelButton");
        QTest::addColumn<QString>("reportHeader");
        QTest::newRow("nl") << QStringLiteral("nl") << QStringLiteral("Naam :") << QStringLiteral("Annuleren")
                            << QStringLiteral("Statistieken van ");
        QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("Name :") << QStringLiteral("Cancel")
                            << QStringLiteral("Statistics of ");
    }

    void interfaceSpeaksTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, nameCaption);
        QFETCH(QString, cancelButton);
        QFETCH(QString, reportHeader);

        // The translations are installed before the Desk and the message box are built, so both
        // pick up the translated texts when they are created.
        QVERIFY(installTranslations(language));

        Desk desk(builtInSettings());
        auto *caption = desk.window().findChild<QLabel *>(QStringLiteral("Label18"));
        QVERIFY(caption);
        QCOMPARE(caption->text(), nameCaption);

        QMessageBox box(QMessageBox::Question, {}, {}, QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(box.button(QMessageBox::Cancel)->text(), cancelButton);

        ReportFigures figures;
        figures.date = QDate(2026, 12, 14);
        const QString report = printedReport(figures, QLocale(QLocale::Dutch, QLocale::Belgium));
        // Both rows pass the same Dutch (Belgium) locale, so only the installed translation can
        // change the header; it is read from the fourth line of the report, starting at column 50,
        // for the length of the expected text.
        QCOMPARE(report.split(QLatin1Char('\n')).at(3).mid(50, reportHeader.size()), reportHeader);

        // What the central PC reads is the same in every language.
        QCOMPARE(Records::callSummary(QStringLiteral("AB"), 3, 1, 5), QByteArray("AB00301:05"));
        QCOMPARE(Records::lineStatus(1, 2), QByteArray("li01200:00"));
    }

    // Why the link failed is told in the interface's language too, whatever
    // translation of Qt is there.
    void linkMessagesSpeakTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QString>("timedOut");
        QTest::newRow("nl") << QStringLiteral("nl") << QStringLiteral("Verbinding is geweigerd")
                            << QStringLiteral("Tijdslimiet voor verbinding overschreden");
        QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("Connection refused")
                            << QStringLiteral("Connection timed out");
    }

    void linkMessagesSpeakTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, refused);
        QFETCH(QString, timedOut);
        QVERIFY(installTranslations(language));

        // The probe listens on a free local port and closes when its scope ends, which leaves a
        // port where connecting should be refused.
        quint16 closedPort = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            closedPort = probe.serverPort();
        }
        CentralLink link;
        // With retries 60 s apart, longer than the 20 s wait below, the first failed signal is the
        // refusal from the first attempt.
        link.setRetryDelays(60000, 60000);
        QSignalSpy failed(&link, &CentralLink::failed);
        link.setPeer(QStringLiteral("127.0.0.1"), closedPort);
        link.open();
        QVERIFY(failed.wait(20000));
        QCOMPARE(failed.first().first().toString(), refused);
        // The timeout text is checked through failureText alone, with no socket involved.
        QCOMPARE(CentralLink::failureText(QAbstractSocket::SocketTimeoutError, {}), timedOut);
    }

    void unknownLanguageKeepsTheTextsAsWritten()
    {
        // No translation exists for "xx", so the install fails and the caption stays as written in
        // the source, which is Dutch.
        QVERIFY(!installTranslations(QStringLiteral("xx")));
        Desk desk(builtInSettings());
        QCOMPARE(desk.window().findChild<QLabel *>(QStringLiteral("Label18"))->text(),
                 QStringLiteral("Naam :"));
    }
};

QTEST_MAIN(TranslationsTest)
#include "translations_test.moc"
