// SPDX-License-Identifier: MIT
#include "desk_program.h"
#include "greeting_peer.h"
#include "picture_folder.h"
#include "records.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

// The built orlavid on an X display of its own, driven through its windows
// with xdotool as an agent would, reporting to a central PC of the test's that
// greets as orlavid-central does.

namespace {

QByteArray esc(const QByteArray &rest)
{
    return '\x1b' + rest;
}

/// The run id of the session record at the start of @p stream, after the offer of version 2.
QByteArray runOf(const QByteArray &stream, const QByteArray &initialsHex)
{
    static const QRegularExpression session(QStringLiteral("^\x1bv 2\n\x1bs ([0-9a-f]{16}) ([0-9a-f]+|-)\n"));
    const QRegularExpressionMatch match = session.match(QString::fromLatin1(stream));
    if (!match.hasMatch() || match.captured(2).toLatin1() != initialsHex)
        return {};
    return match.captured(1).toLatin1();
}

} // namespace

class GreetedDeskProgramTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString missing = whatDrivingADeskLacks(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
    }

    void runsHoldsAndReconnects()
    {
        GreetingPeer central({Records::Greeting.toByteArray()});
        PictureFolder pictures;
        QElapsedTimer clock;
        clock.start();

        auto desk =
            std::make_unique<DeskProgram>(QStringLiteral(ORLAVID_PATH), central.port(), pictures.folder());
        QVERIFY(desk->startUp(QStringLiteral("AN")));
        QVERIFY(central.waitForConnection(1));
        QTRY_VERIFY_WITH_TIMEOUT(!runOf(central.received(), "414e").isEmpty(), 20000);
        const QByteArray run = runOf(central.received(), "414e");
        const QByteArray opening = Records::VersionOffer.toByteArray() + esc("s " + run + " 414e\n");
        QCOMPARE(central.received(), opening);

        // A call on line 1, put on hold with keypad 0: the hold record follows its start.
        const qint64 startSent = clock.elapsed();
        QVERIFY(pressKey("KP_1"));
        QTRY_COMPARE_WITH_TIMEOUT(central.received(), opening + "li01000:00", 20000);
        const qint64 started = clock.elapsed();
        QTest::qWait(2200);
        const qint64 holdSent = clock.elapsed();
        QVERIFY(pressKey("KP_0"));
        QTRY_COMPARE_WITH_TIMEOUT(central.received(), opening + "li01000:00" + esc("h 0\n"), 20000);
        const qint64 held = clock.elapsed();

        // The central PC restarts: the next connection is told the same run
        // and the held call with the seconds it ran, no more, no less.
        central.dropClient();
        QVERIFY(central.waitForConnection(2));
        static const QRegularExpression heldLine(QStringLiteral("^\x1bt 0 h (\\d+)\n$"));
        QTRY_VERIFY_WITH_TIMEOUT(central.received().startsWith(opening) &&
                                     central.received().endsWith('\n') && central.received() != opening,
                                 20000);
        const QRegularExpressionMatch state =
            heldLine.match(QString::fromLatin1(central.received().sliced(opening.size())));
        QVERIFY2(state.hasMatch(), central.received().constData());
        const qint64 seconds = state.captured(1).toLongLong();
        qInfo("told again: line 1 held, %lld s", seconds);
        QVERIFY2(seconds >= (holdSent - started) / 1000 && seconds <= (held - startSent) / 1000,
                 qPrintable(QStringLiteral("%1 s held, started %2 ms, held %3 ms")
                                .arg(seconds)
                                .arg(started - startSent)
                                .arg(held - holdSent)));

        // The program is started again, by another agent: another run.
        desk->end();
        desk = std::make_unique<DeskProgram>(QStringLiteral(ORLAVID_PATH), central.port(), pictures.folder());
        QVERIFY(desk->startUp(QStringLiteral("BO")));
        QVERIFY(central.waitForConnection(3));
        QTRY_VERIFY_WITH_TIMEOUT(!runOf(central.received(), "424f").isEmpty(), 20000);
        QVERIFY(runOf(central.received(), "424f") != run);
        QCOMPARE(central.received().size(), opening.size());
    }
};

QTEST_GUILESS_MAIN(GreetedDeskProgramTest)
#include "greeted_desk_program.moc"
