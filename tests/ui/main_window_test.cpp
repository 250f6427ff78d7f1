// SPDX-License-Identifier: MIT
#include "appearance.h"
#include "central_pc.h"
#include "key_presses.h"
#include "started_desk.h"

#include <QAccessible>
#include <QFile>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QKeyEvent>

// The main window as the desk builds and drives it: its faces, fonts, keys,
// pictures, clock and spoken names.

namespace {

// Drives the main window through a StartedDesk and checks what it shows and how it reacts. A
// WindowDesk pairs the desk with a CentralPc and runs the start-up, which the tests that need the
// window shown and focused use. Tests that only need the built window construct a StartedDesk with
// 0 instead. Most slots build their own desk, act through mouse clicks, key presses at the focus,
// or direct calls on the session and line timers, then read back captions, grabbed pixel colours,
// fonts, accessible names and statistics. cleanup restores the C locale after each test, because
// clockShowsTheTimeOfDay changes the process-wide default.
const QColor green(0, 255, 0);
const QColor red(255, 0, 0);
const QColor lightCyan(128, 255, 255);

/// A desk whose start-up reaches a central PC of the test's own.
struct WindowDesk
{
    // Declared before desk so it is built first and its port can be passed to the desk. Members
    // are destroyed in reverse order, so the desk goes before the central PC it talks to.
    CentralPc central;
    StartedDesk desk{central.port()};

    // answerStartUp comes before start(). nothingBeforeStart shows that building a desk asks
    // nothing, so start() is the step that runs the start-up.
    void start()
    {
        desk.answerStartUp();
        desk.start();
    }

    QList<int> states()
    {
        QList<int> all;
        // Bounded by LineTimers::LineCount rather than a literal 4, so the expected four-entry
        // lists in keys only match if that constant is four.
        for (int i = 0; i < LineTimers::LineCount; ++i)
            all.append(static_cast<int>(desk.lines().state(i)));
        return all;
    }
};

/// The colour the button's face is painted in, next to its top-left corner, clear of bevel and caption.
QColor paintedFace(QPushButton *button)
{
    // grab() renders the widget into a pixmap, so the colour is what the style actually painted
    // rather than what the palette asks for.
    return button->grab().toImage().pixelColor(3, 3);
}

/// What the picture box paints in the 76 x 33 pixels of a status picture.
QImage paintedPicture(StatusPicture *box)
{
    // Crops to the picture size and converts to RGB32 so comparisons ignore the source format,
    // e.g. the Indexed8 built-in picture against this grab.
    return box->grab().toImage().copy(0, 0, 76, 33).convertToFormat(QImage::Format_RGB32);
}

} // namespace

// Qt Test runs the private slots in declaration order, with initTestCase once before all of them
// and cleanup after each one; a _data slot feeds rows to the slot of the same name.
class MainWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Applied once before any test, so every font and painted face checked below comes from this
    // appearance.
    void initTestCase() { applyAppearance(); }

    // Without this, a default locale set by one test would change the clock text seen by later
    // tests.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    // Checks the window as start() leaves it: a fixed 380 x 381 size, no maximize button, centred,
    // every line idle with zero counters, and only Undo Last disabled.
    void asFirstShown()
    {
        WindowDesk w;
        w.start();
        StartedDesk &desk = w.desk;
        MainWindow &window = desk.window();

        QCOMPARE(window.objectName(), QStringLiteral("frmMain"));
        QCOMPARE(window.windowTitle(), QStringLiteral("Orlavid"));
        QCOMPARE(window.minimumSize(), QSize(380, 381));
        QCOMPARE(window.maximumSize(), QSize(380, 381));
        const Qt::WindowFlags flags = window.windowFlags();
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        // Uses frameGeometry, so the window is centred with its frame included, not just its
        // client area.
        QCOMPARE(window.frameGeometry().center(), window.screen()->availableGeometry().center());

        // Captions count lines from 1 while the accessors index from 0, so startButton(0) reads
        // "Start Timer 1".
        for (int i = 0; i < 4; ++i) {
            const QString n = QString::number(i + 1);
            QCOMPARE(desk.startButton(i)->text(), QStringLiteral("Start Timer ") + n);
            QCOMPARE(desk.pauseButton(i)->text(), QStringLiteral("Pause Timer ") + n);
            QCOMPARE(desk.minutes(i)->text(), QStringLiteral("0"));
            QCOMPARE(desk.seconds(i)->text(), QStringLiteral("0"));
            QCOMPARE(paintedFace(desk.startButton(i)), green);
            QCOMPARE(paintedFace(desk.pauseButton(i)), lightCyan);
            QVERIFY(!desk.startButton(i)->isDefault());
        }
        // All five figures read "0" before any call has ended.
        QCOMPARE(desk.shownFigures(), QStringList(5, QStringLiteral("0")));
        // Undo Last starts disabled because no call has been recorded yet.
        QVERIFY(!desk.button("cmdUndoLast")->isEnabled());
        QVERIFY(desk.button("cmdStats")->isEnabled());

        QCOMPARE(desk.field("txtNaam")->text(), QString());
        QVERIFY(!desk.field("txtNaam")->isEnabled());
        QCOMPARE(desk.field("hostname")->text(), QStringLiteral("localhost"));
        QVERIFY(!desk.field("hostname")->isEnabled());
        // Masks off the vertical flags so only the horizontal alignment is compared.
        QCOMPARE(desk.field("hostname")->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
        // Every control the window has, it shows.
        for (QWidget *control : window.findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            QVERIFY2(control->isVisible(), qPrintable(control->objectName()));
        QCOMPARE(QApplication::focusWidget(), desk.startButton(0));
    }

    // Each row names a control, its expected point size, and whether it is bold and underlined.
    void fonts_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<qreal>("points");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("underline");
        QTest::newRow("Start/Stop") << QStringLiteral("cmdIni_0") << 8.25 << true << true;
        QTest::newRow("Pause") << QStringLiteral("cmdPause_3") << 8.25 << true << true;
        QTest::newRow("minutes") << QStringLiteral("lblTimeMin_1") << 9.75 << true << false;
        QTest::newRow("min") << QStringLiteral("Label6") << 8.25 << true << false;
        QTest::newRow("figure caption") << QStringLiteral("Label4") << 9.75 << false << false;
        QTest::newRow("figure") << QStringLiteral("lblGemSec") << 9.75 << true << false;
        QTest::newRow("window font") << QStringLiteral("Label17") << 8.25 << false << false;
        QTest::newRow("initials") << QStringLiteral("txtNaam") << 8.25 << true << false;
        QTest::newRow("Undo Last") << QStringLiteral("cmdUndoLast") << 9.75 << true << false;
        QTest::newRow("clock") << QStringLiteral("lblRealTime") << 9.75 << true << false;
    }

    void fonts()
    {
        QFETCH(QString, control);
        QFETCH(qreal, points);
        QFETCH(bool, bold);
        QFETCH(bool, underline);
        // Port 0 and no start(): fonts are fixed when the window is built.
        StartedDesk desk(0);
        QWidget *widget = desk.find(control);
        QVERIFY(widget);
        const QFont font = widget->font();
        // QCOMPARE on qreal compares fuzzily, so the fractional point sizes need not match bit for
        // bit.
        QCOMPARE(font.pointSizeF(), points);
        QCOMPARE(font.weight(), bold ? QFont::Bold : QFont::Normal);
        QCOMPARE(font.underline(), underline);
        // Arial and MS Sans Serif are not on the system: both must land on Arial's metric twin.
        QCOMPARE(QFontInfo(font).family(), QStringLiteral("Liberation Sans"));
    }

    // Every label's text must fit its contents rect in width and its full height, and every
    // button's caption must fit inside its width.
    void captionsFitTheirControls()
    {
        StartedDesk desk(0);
        // The longest captions the Start/Stop buttons take: every line paused.
        for (int i = 0; i < 4; ++i)
            desk.session().toggle(i);
        desk.lines().pauseAll();
        QCOMPARE(desk.startButton(3)->text(), QStringLiteral("Restart Timer 4"));

        // findChildren searches recursively, so nested labels are measured too; contentsRect
        // leaves out margins and frame, which the text may not use.
        for (QLabel *label : desk.window().findChildren<QLabel *>()) {
            const QFontMetricsF metrics(label->font());
            QVERIFY2(metrics.horizontalAdvance(label->text()) <= label->contentsRect().width(),
                     qPrintable(label->objectName()));
            QVERIFY2(metrics.height() <= label->height(), qPrintable(label->objectName()));
        }
        // Buttons are measured against their full width minus one pixel on each side.
        for (QPushButton *button : desk.window().findChildren<QPushButton *>()) {
            // Inside the bevel, a pixel on either side.
            QVERIFY2(QFontMetricsF(button->font()).horizontalAdvance(button->text()) <= button->width() - 2,
                     qPrintable(button->objectName()));
        }
    }

    void facesAndCaptionsFollowTheLine()
    {
        StartedDesk desk(0);
        QTest::mouseClick(desk.startButton(1), Qt::LeftButton);
        QCOMPARE(desk.startButton(1)->text(), QStringLiteral("Stop Timer 2"));
        QCOMPARE(paintedFace(desk.startButton(1)), red);
        // Undo Last is enabled as soon as a line starts, before any call has ended.
        QVERIFY(desk.button("cmdUndoLast")->isEnabled());

        QTest::mouseClick(desk.pauseButton(1), Qt::LeftButton);
        QCOMPARE(desk.startButton(1)->text(), QStringLiteral("Restart Timer 2"));
        QCOMPARE(paintedFace(desk.startButton(1)), green);
        QCOMPARE(desk.pauseButton(1)->text(), QStringLiteral("Pause Timer 2"));
        QCOMPARE(paintedFace(desk.pauseButton(1)), lightCyan);

        // Starting line 3 leaves line 2 paused; resuming line 2 pauses line 3.
        QTest::mouseClick(desk.startButton(2), Qt::LeftButton);
        // Clicking a paused line's Start/Stop resumes it rather than ending the call, and the line
        // that was running is paused in its place.
        QTest::mouseClick(desk.startButton(1), Qt::LeftButton);
        QCOMPARE(desk.startButton(1)->text(), QStringLiteral("Stop Timer 2"));
        QCOMPARE(desk.startButton(2)->text(), QStringLiteral("Restart Timer 3"));
        QCOMPARE(paintedFace(desk.startButton(1)), red);
        QCOMPARE(paintedFace(desk.startButton(2)), green);
    }

    void callOfOneMinuteFiveSeconds()
    {
        WindowDesk w;
        w.start();
        StartedDesk &desk = w.desk;
        QTest::mouseClick(desk.startButton(0), Qt::LeftButton);
        desk.run(0, 9);
        QCOMPARE(desk.minutes(0)->text(), QStringLiteral("0"));
        QCOMPARE(desk.seconds(0)->text(), QStringLiteral("9"));
        // 9 + 56 = 65 seconds, shown as 65 / 60 = 1 minute and 65 % 60 = 5 seconds.
        desk.run(0, 56);
        QCOMPARE(desk.minutes(0)->text(), QStringLiteral("1"));
        QCOMPARE(desk.seconds(0)->text(), QStringLiteral("5"));

        // The second click ends the call. Counters reset to 0, and with this one 65-second call
        // recorded the figures read 1, 1, 5, 1, 5.
        QTest::mouseClick(desk.startButton(0), Qt::LeftButton);
        QCOMPARE(desk.minutes(0)->text(), QStringLiteral("0"));
        QCOMPARE(desk.seconds(0)->text(), QStringLiteral("0"));
        QCOMPARE(desk.shownFigures(),
                 (QStringList{QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("5"),
                              QStringLiteral("1"), QStringLiteral("5")}));
        QCOMPARE(desk.startButton(0)->text(), QStringLiteral("Start Timer 1"));
        QVERIFY(desk.button("cmdUndoLast")->isEnabled());

        // Undo Last removes the only recorded call. Every figure returns to 0, and the button is
        // disabled again because nothing is left to undo.
        QTest::mouseClick(desk.button("cmdUndoLast"), Qt::LeftButton);
        QCOMPARE(desk.shownFigures(), QStringList(5, QStringLiteral("0")));
        QVERIFY(!desk.button("cmdUndoLast")->isEnabled());
    }

    // A row gives an optional line to start first (-1 for none), the control to focus, a key with
    // modifiers, a press count, whether presses after the first are auto-repeats, and the expected
    // line states and ended-call count.
    void keys_data()
    {
        QTest::addColumn<int>("running");   // the line started before the key, or -1
        QTest::addColumn<QString>("focus"); // the control that has the focus
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("presses");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<QList<int>>("states");
        QTest::addColumn<int>("calls");

        const QString line1 = QStringLiteral("cmdIni_0");
        const int keypad = Qt::KeypadModifier;
        QTest::newRow("keypad 1 with line 1's button focused acts once")
            << -1 << line1 << int(Qt::Key_1) << keypad << 1 << false << QList<int>{1, 0, 0, 0} << 0;
        QTest::newRow("keypad 2 with Stats focused") << -1 << QStringLiteral("cmdStats") << int(Qt::Key_2)
                                                     << keypad << 1 << false << QList<int>{0, 1, 0, 0} << 0;
        QTest::newRow("keypad 4") << -1 << line1 << int(Qt::Key_4) << keypad << 1 << false
                                  << QList<int>{0, 0, 0, 1} << 0;
        // Extra modifiers beside the keypad flag do not stop the digit from toggling its line.
        QTest::newRow("Ctrl with keypad 3")
            << -1 << line1 << int(Qt::Key_3) << (keypad | int(Qt::ControlModifier)) << 1 << false
            << QList<int>{0, 0, 1, 0} << 0;
        QTest::newRow("Shift and Alt with keypad 3")
            << -1 << line1 << int(Qt::Key_3) << (keypad | int(Qt::ShiftModifier) | int(Qt::AltModifier)) << 1
            << false << QList<int>{0, 0, 1, 0} << 0;
        QTest::newRow("keypad 2 twice ends the call")
            << -1 << line1 << int(Qt::Key_2) << keypad << 2 << false << QList<int>{0, 0, 0, 0} << 1;
        QTest::newRow("keypad 2 held acts on every repeat")
            << -1 << line1 << int(Qt::Key_2) << keypad << 3 << true << QList<int>{0, 1, 0, 0} << 1;
        // Keypad 0 pauses whichever line is running; the next row shows it changes nothing when
        // all lines are idle.
        QTest::newRow("keypad 0 pauses the running line")
            << 1 << line1 << int(Qt::Key_0) << keypad << 1 << false << QList<int>{0, 2, 0, 0} << 0;
        QTest::newRow("keypad 0 with every line idle")
            << -1 << line1 << int(Qt::Key_0) << keypad << 1 << false << QList<int>{0, 0, 0, 0} << 0;
        QTest::newRow("keypad 5") << 1 << line1 << int(Qt::Key_5) << keypad << 1 << false
                                  << QList<int>{0, 1, 0, 0} << 0;
        QTest::newRow("main keyboard 1")
            << 0 << line1 << int(Qt::Key_1) << 0 << 1 << false << QList<int>{1, 0, 0, 0} << 0;
        QTest::newRow("main keyboard 0")
            << 0 << line1 << int(Qt::Key_0) << 0 << 1 << false << QList<int>{1, 0, 0, 0} << 0;
        // With Num Lock off the keypad sends End, Down and Insert. These rows expect no change, so
        // only keypad digits act on lines.
        QTest::newRow("keypad 1 with Num Lock off (End)")
            << 0 << line1 << int(Qt::Key_End) << keypad << 1 << false << QList<int>{1, 0, 0, 0} << 0;
        QTest::newRow("keypad 2 with Num Lock off (Down)")
            << 1 << line1 << int(Qt::Key_Down) << keypad << 1 << false << QList<int>{0, 1, 0, 0} << 0;
        QTest::newRow("keypad 0 with Num Lock off (Insert)")
            << 1 << line1 << int(Qt::Key_Insert) << keypad << 1 << false << QList<int>{0, 1, 0, 0} << 0;
        // Space and Return on a focused Start/Stop button press it, toggling that button's line.
        QTest::newRow("Space on a focused Start/Stop button")
            << -1 << QStringLiteral("cmdIni_1") << int(Qt::Key_Space) << 0 << 1 << false
            << QList<int>{0, 1, 0, 0} << 0;
        QTest::newRow("Enter on a focused Start/Stop button")
            << -1 << QStringLiteral("cmdIni_2") << int(Qt::Key_Return) << 0 << 1 << false
            << QList<int>{0, 0, 1, 0} << 0;
        // Keypad Enter on a running line's focused button ends that call: all lines idle, one call
        // counted.
        QTest::newRow("keypad Enter on a running line's focused button")
            << 2 << QStringLiteral("cmdIni_2") << int(Qt::Key_Enter) << keypad << 1 << false
            << QList<int>{0, 0, 0, 0} << 1;
        // The window's own name puts the focus on the window itself. Return there changes nothing,
        // since no button takes the key.
        QTest::newRow("Enter with the focus on no button")
            << -1 << QStringLiteral("frmMain") << int(Qt::Key_Return) << 0 << 1 << false
            << QList<int>{0, 0, 0, 0} << 0;
    }

    void keys()
    {
        QFETCH(int, running);
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, presses);
        QFETCH(bool, autoRepeat);
        QFETCH(QList<int>, states);
        QFETCH(int, calls);

        WindowDesk w;
        w.start();
        // The line is started through the session, not by a key, so only the key under test is
        // counted.
        if (running >= 0)
            w.desk.session().toggle(running);
        // The window's own object name selects the window; any other name is looked up with
        // find().
        QWidget *focused = focus == w.desk.window().objectName() ? &w.desk.window() : w.desk.find(focus);
        QVERIFY(focused);
        focused->setFocus();
        // Stops here if the control cannot take the focus, since the keys would otherwise go
        // elsewhere.
        QCOMPARE(QApplication::focusWidget(), focused);

        for (int n = 0; n < presses; ++n)
            QVERIFY(pressAtFocus(key, Qt::KeyboardModifiers(modifiers), autoRepeat && n > 0));
        QCOMPARE(w.states(), states);
        // calls counts ended calls, as the "ends the call" rows show.
        QCOMPARE(w.desk.statistics().callCount(), calls);
    }

    // Tabs ten times from the initial focus and records where the focus lands each time.
    void focusOrder()
    {
        WindowDesk w;
        w.start();
        // A call ended: Undo Last is offered and takes the focus in its turn.
        w.desk.session().toggle(3);
        w.desk.session().toggle(3);
        const QStringList expected{QStringLiteral("cmdPause_0"),  QStringLiteral("cmdPause_1"),
                                   QStringLiteral("cmdPause_2"),  QStringLiteral("cmdPause_3"),
                                   QStringLiteral("cmdIni_1"),    QStringLiteral("cmdIni_2"),
                                   QStringLiteral("cmdIni_3"),    QStringLiteral("cmdStats"),
                                   QStringLiteral("cmdUndoLast"), QStringLiteral("cmdIni_0")};
        QStringList visited;
        // The list ends at cmdIni_0, where the focus began, so ten tabs make one full cycle: the
        // Pause buttons, then Start/Stop 2 to 4, Stats and Undo Last.
        for (qsizetype n = 0; n < expected.size(); ++n) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited.append(QApplication::focusWidget()->objectName());
        }
        QCOMPARE(visited, expected);
    }

    // Runs pictures once with go.bmp on disk and once with it deleted.
    void pictures_data()
    {
        QTest::addColumn<bool>("goReadable");
        QTest::newRow("go.bmp readable") << true;
        QTest::newRow("go.bmp missing") << false;
    }

    void pictures()
    {
        QFETCH(bool, goReadable);
        // Writes solid-colour files into desk.pictures so each painted picture can be told by one
        // pixel.
        StartedDesk desk(0);
        // Pictures of their own colour, told apart from the built-in one and from each other.
        const auto writePicture = [&desk](const char *name, Qt::GlobalColor colour) {
            // Written at the box's 76 x 33 size, so pixel (40, 16) always lies inside the picture.
            QImage image(76, 33, QImage::Format_RGB32);
            image.fill(colour);
            QVERIFY(image.save(desk.pictures.path(QString::fromLatin1(name)), "BMP"));
        };
        writePicture("stop.bmp", Qt::blue);
        writePicture("go.bmp", Qt::yellow);
        // Removed after writing, so the two rows differ only in this one file.
        if (!goReadable)
            QVERIFY(QFile::remove(desk.pictures.path(QStringLiteral("go.bmp"))));

        // Until a line's picture is first set, the box shows the built-in picture, unstretched, at its
        // top-left.
        const QImage idle = StatusPicture::builtInIdlePicture();
        // Before any change every box paints the built-in picture; both sides are converted to
        // RGB32 so formats do not matter.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(paintedPicture(desk.picture(i)), idle.convertToFormat(QImage::Format_RGB32));

        QTest::mouseClick(desk.startButton(0), Qt::LeftButton);
        const QImage running = paintedPicture(desk.picture(0));
        if (goReadable)
            QCOMPARE(running.pixelColor(40, 16), QColor(Qt::yellow));
        else
            QCOMPARE(running.pixelColor(3, 3), QColor(0, 176, 0)); // the stand-in's green
        // A Start/Stop shows every line's picture, read from the folder.
        for (int i = 1; i < 4; ++i)
            QCOMPARE(paintedPicture(desk.picture(i)).pixelColor(40, 16), QColor(Qt::blue));

        // Read anew at each change: a picture put right on disk shows at the next one.
        writePicture("stop.bmp", Qt::magenta);
        QTest::mouseClick(desk.startButton(0), Qt::LeftButton);
        QCOMPARE(paintedPicture(desk.picture(0)).pixelColor(40, 16), QColor(Qt::magenta));

        // A pause on a line that is paused already goes through the pause
        // again: its picture is read anew.
        writePicture("pause.bmp", Qt::cyan);
        QTest::mouseClick(desk.startButton(2), Qt::LeftButton);
        QTest::mouseClick(desk.pauseButton(2), Qt::LeftButton);
        QCOMPARE(paintedPicture(desk.picture(2)).pixelColor(40, 16), QColor(Qt::cyan));
        writePicture("pause.bmp", Qt::darkCyan);
        QTest::mouseClick(desk.pauseButton(2), Qt::LeftButton);
        QCOMPARE(desk.lines().state(2), LineState::Paused);
        QCOMPARE(paintedPicture(desk.picture(2)).pixelColor(40, 16), QColor(Qt::darkCyan));
        // Pause on an idle line reads nothing.
        writePicture("stop.bmp", Qt::darkRed);
        QTest::mouseClick(desk.pauseButton(3), Qt::LeftButton);
        QCOMPARE(paintedPicture(desk.picture(3)).pixelColor(40, 16), QColor(Qt::magenta));
    }

    // The built-in picture is a 76 x 33 indexed image with a 256-entry colour table: white at the
    // corner, red in the middle, and black somewhere along row 16.
    void builtInIdlePicture()
    {
        const QImage idle = StatusPicture::builtInIdlePicture();
        QCOMPARE(idle.size(), QSize(76, 33));
        QCOMPARE(idle.format(), QImage::Format_Indexed8);
        QCOMPARE(idle.colorCount(), 256);
        QCOMPARE(idle.pixelColor(0, 0), QColor(Qt::white));
        QCOMPARE(idle.pixelColor(16, 16), red); // the middle of the octagon
        bool blackEdge = false;
        // Scans row 16 from x = 0 up to x = 32, stopping at the first black pixel.
        for (int x = 0; x < 33 && !blackEdge; ++x)
            blackEdge = idle.pixelColor(x, 16) == QColor(Qt::black);
        QVERIFY(blackEdge);
    }

    // Expected formats carry no time-zone field, even for the rows named after zones, while fr_CA
    // keeps its quoted literal words.
    void clockFormat_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("format");
        QTest::newRow("C") << QStringLiteral("C") << QStringLiteral("HH:mm:ss");
        QTest::newRow("Dutch") << QStringLiteral("nl_NL") << QStringLiteral("HH:mm:ss");
        QTest::newRow("12-hour") << QStringLiteral("en_US") << QStringLiteral("h:mm:ss AP");
        QTest::newRow("zone in brackets") << QStringLiteral("es_ES") << QStringLiteral("H:mm:ss");
        QTest::newRow("zone after a comma") << QStringLiteral("be_BY") << QStringLiteral("HH:mm:ss");
        QTest::newRow("zone first") << QStringLiteral("zh_HK") << QStringLiteral("APh:mm:ss");
        QTest::newRow("quoted words") << QStringLiteral("fr_CA") << QStringLiteral("HH 'h' mm 'min' ss 's'");
    }

    void clockFormat()
    {
        QFETCH(QString, locale);
        QFETCH(QString, format);
        // The leading :: calls the free function rather than this slot of the same name.
        QCOMPARE(::clockFormat(QLocale(locale)), format);
    }

    /// The clock label shows the time as soon as the window is built, then
    /// follows the desk's clock, a tick a second, in the locale's format.
    void clockShowsTheTimeOfDay()
    {
        // The desk's clock reads 10:30 when the window is built, so the label already shows that
        // time in the default locale's format.
        StartedDesk desk(0);
        QCOMPARE(desk.label("lblRealTime")->text(),
                 QLocale().toString(QTime(10, 30), ::clockFormat(QLocale())));
        // Neither the new time nor the new locale shows until the next tick, which QTRY polls for.
        desk.clock.set(QTime(9, 5, 7));
        QLocale::setDefault(QLocale(QLocale::Dutch, QLocale::Netherlands));
        // Up to 30 seconds for the tick; the Dutch format pads the hour, giving 09:05:07.
        QTRY_COMPARE_WITH_TIMEOUT(desk.label("lblRealTime")->text(), QStringLiteral("09:05:07"), 30000);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The same time under en_US follows h:mm:ss AP, giving 9:05:07 AM.
        QTRY_COMPARE_WITH_TIMEOUT(desk.label("lblRealTime")->text(), QStringLiteral("9:05:07 AM"), 30000);
    }

    // A screen reader gets a Dutch name for every control, the line's state
    // from its picture, and no announcement for each second of a counter.
    void screenReaderNames()
    {
        WindowDesk w;
        w.start();
        StartedDesk &desk = w.desk;
        for (QWidget *control : desk.window().findChildren<QWidget *>()) {
            // Hidden controls are skipped; each visible one must expose a non-empty accessible
            // name.
            if (!control->isVisible())
                continue;
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
            QVERIFY(accessible);
            QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(), qPrintable(control->objectName()));
        }
        // The picture's name carries the line's state and the Start/Stop button's name carries its
        // action; both change when the line is toggled.
        QCOMPARE(desk.picture(1)->accessibleName(), QStringLiteral("Lijn 2: vrij"));
        QCOMPARE(desk.startButton(1)->accessibleName(), QStringLiteral("Lijn 2: gesprek starten"));

        desk.session().toggle(1);
        QCOMPARE(desk.picture(1)->accessibleName(), QStringLiteral("Lijn 2: loopt"));
        QCOMPARE(desk.startButton(1)->accessibleName(), QStringLiteral("Lijn 2: gesprek beëindigen"));
        // The name a reader speaks for a counter or the clock stays the same
        // from second to second; only its value changes.
        const auto spokenName = [](QWidget *widget) {
            return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
        };
        for (int tick = 0; tick < 3; ++tick) {
            desk.run(1, 1);
            QCOMPARE(spokenName(desk.seconds(1)), QStringLiteral("Lijn 2: seconden"));
            QCOMPARE(spokenName(desk.label("lblRealTime")), QStringLiteral("Huidige tijd"));
        }
        QCOMPARE(desk.seconds(1)->text(), QStringLiteral("3"));
        // A pause made directly on the line timers also renames the picture.
        desk.lines().pause(1);
        QCOMPARE(desk.picture(1)->accessibleName(), QStringLiteral("Lijn 2: gepauzeerd"));
    }

    /// Building a desk asks nothing, shows nothing and connects nowhere: the
    /// start-up is its own step.
    void nothingBeforeStart()
    {
        CentralPc central;
        StartedDesk desk(central.port());
        // Waits 200 ms so any work queued by construction would have run before the checks.
        QTest::qWait(200);
        QVERIFY(!desk.window().isVisible());
        // answerer.seen stays empty: the desk asked no start-up question.
        QVERIFY(desk.answerer.seen.isEmpty());
        for (QWidget *widget : QApplication::topLevelWidgets())
            QVERIFY2(!widget->isVisible(), qPrintable(widget->objectName()));
        // central.peer stays null: nothing connected to the central PC.
        QVERIFY(!central.peer);
    }
};

// QTEST_MAIN provides main and the QApplication that widgets, focus and grab() need.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
