#include "appearance.h"
#include "call_statistics.h"
#include "fixed_clock.h"
#include "line_timers.h"
#include "main_window.h"
#include "picture_folder.h"
#include "status_picture.h"
#include "window_desk.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

const QColor green(0, 255, 0);
const QColor red(255, 0, 0);
const QColor lightCyan(128, 255, 255);

struct Desk : WindowDesk
{
    bool showActive()
    {
        show();
        return QApplication::activeWindow() == &window;
    }

    QList<int> states() const
    {
        QList<int> all;
        for (qint16 i = 0; i < LineTimers::LineCount; ++i)
            all.append(static_cast<int>(lines.lineState(i)));
        return all;
    }
};

/// The colour the button's face is painted in, next to its top-left corner, clear of bevel and caption.
QColor paintedFace(QPushButton *button)
{
    return button->grab().toImage().pixelColor(3, 3);
}

/// What the picture box paints in the 76 x 33 pixels of a status picture.
QImage paintedPicture(StatusPicture *box)
{
    return box->grab().toImage().copy(0, 0, 76, 33).convertToFormat(QImage::Format_RGB32);
}

/// A key pressed and released, sent where the system sends it: to the control that has the focus.
void pressKey(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat = false)
{
    QWidget *target = QApplication::focusWidget();
    QVERIFY(target);
    const QString text = key >= Qt::Key_0 && key <= Qt::Key_9 ? QString(QChar(key)) : QString();
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text, autoRepeat);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text, autoRepeat);
    QApplication::sendEvent(target, &release);
}

/// A main window whose start-up and shut-down hooks record their calls.
class HookedWindow : public MainWindow
{
public:
    using MainWindow::MainWindow;

    int loads = 0;
    bool visibleAtLoad = true;
    int unloads = 0;
    qint16 answer = 0;

protected:
    void Form_Load() override
    {
        ++loads;
        visibleAtLoad = isVisible();
        MainWindow::Form_Load();
    }
    void Form_Unload(qint16 &Cancel) override
    {
        ++unloads;
        QCOMPARE(Cancel, qint16(0));
        Cancel = answer;
    }
};

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { applyAppearance(); }

    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void asFirstShown()
    {
        Desk desk;
        MainWindow &window = desk.window;
        QVERIFY(desk.showActive());

        QCOMPARE(window.objectName(), QStringLiteral("frmMain"));
        QCOMPARE(window.windowTitle(), QStringLiteral("Orlavid"));
        QCOMPARE(window.minimumSize(), QSize(380, 381));
        QCOMPARE(window.maximumSize(), QSize(380, 381));
        const Qt::WindowFlags flags = window.windowFlags();
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));

        for (qint16 i = 0; i < 4; ++i) {
            const QString n = QString::number(i + 1);
            QCOMPARE(window.cmdIni(i)->text(), QStringLiteral("Start Timer ") + n);
            QCOMPARE(window.cmdPause(i)->text(), QStringLiteral("Pause Timer ") + n);
            QCOMPARE(window.lblTimeMin(i)->text(), QStringLiteral("0"));
            QCOMPARE(window.lblTimeSec(i)->text(), QStringLiteral("0"));
            QCOMPARE(paintedFace(window.cmdIni(i)), green);
            QCOMPARE(paintedFace(window.cmdPause(i)), lightCyan);
        }
        for (QLabel *figure : {window.lblAantCalls(), window.lblGemMin(), window.lblGemSec(),
                               window.lblDLaatsteMin(), window.lblDLaatsteSec()})
            QCOMPARE(figure->text(), QStringLiteral("0"));
        QCOMPARE(window.lblRealTime()->text(), QString());
        QVERIFY(!window.cmdUndoLast()->isEnabled());
        QVERIFY(window.cmdStats()->isEnabled());

        QCOMPARE(window.txtNaam()->text(), QString());
        QVERIFY(!window.txtNaam()->isEnabled());
        QVERIFY(window.hostname()->isVisible());
        QVERIFY(!window.hostname()->isEnabled());
        QCOMPARE(window.hostname()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
        for (QWidget *hidden : std::initializer_list<QWidget *>{window.ipaddress(), window.servicename(),
                                                                window.serviceport(), window.actionbutton()})
            QVERIFY(!hidden->isVisible());

        QCOMPARE(QApplication::focusWidget(), window.cmdIni(0));
        // Line 4's default role went to the link's hidden action at start-up.
        QVERIFY(window.defaultButton() != window.cmdIni(3));
        QVERIFY(window.keyPreview());
        QVERIFY(window.RealTime().isActive());
        QCOMPARE(window.RealTime().interval(), 1000);
        QCOMPARE(window.RealTime().timerType(), Qt::PreciseTimer);
    }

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
        Desk desk;
        auto *widget = desk.window.findChild<QWidget *>(control);
        QVERIFY(widget);
        const QFont font = widget->font();
        QCOMPARE(font.pointSizeF(), points);
        QCOMPARE(font.weight(), bold ? QFont::Bold : QFont::Normal);
        QCOMPARE(font.underline(), underline);
        // Arial and MS Sans Serif are not on the system: both must land on Arial's metric twin.
        QCOMPARE(QFontInfo(font).family(), QStringLiteral("Liberation Sans"));
    }

    void captionsFitTheirControls()
    {
        Desk desk;
        // The longest captions the Start/Stop buttons take: every line paused.
        for (qint16 i = 0; i < 4; ++i)
            desk.lines.cmdIni_Click(i);
        desk.lines.PauseAll();
        QCOMPARE(desk.window.cmdIni(3)->text(), QStringLiteral("Restart Timer 4"));

        for (QLabel *label : desk.window.findChildren<QLabel *>()) {
            const QFontMetricsF metrics(label->font());
            QVERIFY2(metrics.horizontalAdvance(label->text()) <= label->contentsRect().width(),
                     qPrintable(label->objectName()));
            QVERIFY2(metrics.height() <= label->height(), qPrintable(label->objectName()));
        }
        for (QPushButton *button : desk.window.findChildren<QPushButton *>()) {
            if (button->isHidden())
                continue;
            // Inside the bevel, a pixel on either side.
            QVERIFY2(QFontMetricsF(button->font()).horizontalAdvance(button->text()) <= button->width() - 2,
                     qPrintable(button->objectName()));
        }
    }

    void facesAndCaptionsFollowTheLine()
    {
        Desk desk;
        MainWindow &window = desk.window;
        QTest::mouseClick(window.cmdIni(1), Qt::LeftButton);
        QCOMPARE(window.cmdIni(1)->text(), QStringLiteral("Stop Timer 2"));
        QCOMPARE(paintedFace(window.cmdIni(1)), red);
        QVERIFY(window.cmdUndoLast()->isEnabled());

        QTest::mouseClick(window.cmdPause(1), Qt::LeftButton);
        QCOMPARE(window.cmdIni(1)->text(), QStringLiteral("Restart Timer 2"));
        QCOMPARE(paintedFace(window.cmdIni(1)), green);
        QCOMPARE(window.cmdPause(1)->text(), QStringLiteral("Pause Timer 2"));
        QCOMPARE(paintedFace(window.cmdPause(1)), lightCyan);

        // Starting line 3 leaves line 2 paused; resuming line 2 pauses line 3.
        QTest::mouseClick(window.cmdIni(2), Qt::LeftButton);
        QTest::mouseClick(window.cmdIni(1), Qt::LeftButton);
        QCOMPARE(window.cmdIni(1)->text(), QStringLiteral("Stop Timer 2"));
        QCOMPARE(window.cmdIni(2)->text(), QStringLiteral("Restart Timer 3"));
        QCOMPARE(paintedFace(window.cmdIni(1)), red);
        QCOMPARE(paintedFace(window.cmdIni(2)), green);
    }

    void callOfOneMinuteFiveSeconds()
    {
        Desk desk;
        MainWindow &window = desk.window;
        desk.show();
        QTest::mouseClick(window.cmdIni(0), Qt::LeftButton);
        for (int tick = 1; tick <= 65; ++tick) {
            desk.lines.tmrTime_Timer(0);
            if (tick == 9) {
                QCOMPARE(window.lblTimeMin(0)->text(), QStringLiteral("0"));
                QCOMPARE(window.lblTimeSec(0)->text(), QStringLiteral("9"));
            }
        }
        QCOMPARE(window.lblTimeMin(0)->text(), QStringLiteral("1"));
        QCOMPARE(window.lblTimeSec(0)->text(), QStringLiteral("5"));

        QTest::mouseClick(window.cmdIni(0), Qt::LeftButton);
        QCOMPARE(window.lblTimeMin(0)->text(), QStringLiteral("0"));
        QCOMPARE(window.lblTimeSec(0)->text(), QStringLiteral("0"));
        QCOMPARE(window.lblDLaatsteMin()->text(), QStringLiteral("1"));
        QCOMPARE(window.lblDLaatsteSec()->text(), QStringLiteral("5"));
        QCOMPARE(window.lblGemMin()->text(), QStringLiteral("1"));
        QCOMPARE(window.lblGemSec()->text(), QStringLiteral("5"));
        QCOMPARE(window.lblAantCalls()->text(), QStringLiteral("1"));
        QCOMPARE(window.cmdIni(0)->text(), QStringLiteral("Start Timer 1"));
        QVERIFY(window.cmdUndoLast()->isEnabled());

        QTest::mouseClick(window.cmdUndoLast(), Qt::LeftButton);
        for (QLabel *figure : {window.lblAantCalls(), window.lblGemMin(), window.lblGemSec(),
                               window.lblDLaatsteMin(), window.lblDLaatsteSec()})
            QCOMPARE(figure->text(), QStringLiteral("0"));
        QVERIFY(!window.cmdUndoLast()->isEnabled());
    }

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
        QTest::newRow("keypad 1 with Num Lock off (End)")
            << 0 << line1 << int(Qt::Key_End) << keypad << 1 << false << QList<int>{1, 0, 0, 0} << 0;
        QTest::newRow("keypad 2 with Num Lock off (Down)")
            << 1 << line1 << int(Qt::Key_Down) << keypad << 1 << false << QList<int>{0, 1, 0, 0} << 0;
        QTest::newRow("keypad 0 with Num Lock off (Insert)")
            << 1 << line1 << int(Qt::Key_Insert) << keypad << 1 << false << QList<int>{0, 1, 0, 0} << 0;
        QTest::newRow("Space on a focused Start/Stop button")
            << -1 << QStringLiteral("cmdIni_1") << int(Qt::Key_Space) << 0 << 1 << false
            << QList<int>{0, 1, 0, 0} << 0;
        QTest::newRow("Enter on a focused Start/Stop button")
            << -1 << QStringLiteral("cmdIni_2") << int(Qt::Key_Return) << 0 << 1 << false
            << QList<int>{0, 0, 1, 0} << 0;
        QTest::newRow("keypad Enter on a running line's focused button")
            << 2 << QStringLiteral("cmdIni_2") << int(Qt::Key_Enter) << keypad << 1 << false
            << QList<int>{0, 0, 0, 0} << 1;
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

        Desk desk;
        QVERIFY(desk.showActive());
        if (running >= 0)
            desk.lines.cmdIni_Click(static_cast<qint16>(running));
        auto *focused = desk.window.findChild<QWidget *>(focus);
        QVERIFY(focused);
        focused->setFocus();
        QCOMPARE(QApplication::focusWidget(), focused);

        for (int n = 0; n < presses; ++n)
            pressKey(key, Qt::KeyboardModifiers(modifiers), autoRepeat && n > 0);
        QCOMPARE(desk.states(), states);
        QCOMPARE(desk.statistics.AantalCalls(), calls);
    }

    void enterPressesTheDefaultButton()
    {
        Desk desk;
        QCOMPARE(desk.window.defaultButton(), desk.window.cmdIni(3)); // as the window is made
        QVERIFY(desk.showActive());
        // Start-up gave the role to the link's hidden action, which Enter never
        // presses: with the focus on no button, Enter does nothing.
        desk.window.setFocus();
        pressKey(Qt::Key_Return, Qt::NoModifier);
        QCOMPARE(desk.states(), (QList<int>{0, 0, 0, 0}));

        // A default button that is shown and enabled is pressed.
        desk.window.setDefaultButton(desk.window.cmdIni(3));
        pressKey(Qt::Key_Return, Qt::NoModifier);
        QCOMPARE(desk.states(), (QList<int>{0, 0, 0, 1}));
    }

    void focusOrder()
    {
        Desk desk;
        QVERIFY(desk.showActive());
        desk.statistics.setUndoAvailable(true);
        const QStringList expected{QStringLiteral("cmdPause_0"),  QStringLiteral("cmdPause_1"),
                                   QStringLiteral("cmdPause_2"),  QStringLiteral("cmdPause_3"),
                                   QStringLiteral("cmdIni_1"),    QStringLiteral("cmdIni_2"),
                                   QStringLiteral("cmdIni_3"),    QStringLiteral("cmdStats"),
                                   QStringLiteral("cmdUndoLast"), QStringLiteral("cmdIni_0")};
        QStringList visited;
        for (qsizetype n = 0; n < expected.size(); ++n) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited.append(QApplication::focusWidget()->objectName());
        }
        QCOMPARE(visited, expected);
    }

    void pictures_data()
    {
        QTest::addColumn<bool>("goReadable");
        QTest::newRow("go.bmp readable") << true;
        QTest::newRow("go.bmp missing") << false;
    }

    void pictures()
    {
        QFETCH(bool, goReadable);
        Desk desk;
        // Pictures of their own colour, told apart from the built-in one and from each other.
        const auto writePicture = [&desk](const char *name, Qt::GlobalColor colour) {
            QImage image(76, 33, QImage::Format_RGB32);
            image.fill(colour);
            QVERIFY(image.save(desk.folder.path(QString::fromLatin1(name)), "BMP"));
        };
        writePicture("stop.bmp", Qt::blue);
        writePicture("go.bmp", Qt::yellow);
        if (!goReadable)
            QVERIFY(QFile::remove(desk.folder.path(QStringLiteral("go.bmp"))));

        // Until a line's picture is first set, the box shows the built-in picture, unstretched, at its
        // top-left.
        const QImage idle = StatusPicture::builtInIdlePicture();
        for (qint16 i = 0; i < 4; ++i)
            QCOMPARE(paintedPicture(desk.window.picStat(i)), idle.convertToFormat(QImage::Format_RGB32));

        QTest::mouseClick(desk.window.cmdIni(0), Qt::LeftButton);
        const QImage running = paintedPicture(desk.window.picStat(0));
        QCOMPARE(desk.window.picStat(0)->showsStandIn(), !goReadable);
        if (goReadable)
            QCOMPARE(running.pixelColor(40, 16), QColor(Qt::yellow));
        else
            QCOMPARE(running.pixelColor(3, 3), QColor(0, 176, 0)); // the stand-in's green
        for (qint16 i = 1; i < 4; ++i)
            QCOMPARE(paintedPicture(desk.window.picStat(i)).pixelColor(40, 16), QColor(Qt::blue));
    }

    void builtInIdlePicture()
    {
        const QImage idle = StatusPicture::builtInIdlePicture();
        QCOMPARE(idle.size(), QSize(76, 33));
        QCOMPARE(idle.format(), QImage::Format_Indexed8);
        QCOMPARE(idle.colorCount(), 256);
        QCOMPARE(idle.pixelColor(0, 0), QColor(Qt::white));
        QCOMPARE(idle.pixelColor(16, 16), red); // the middle of the octagon
        bool blackEdge = false;
        for (int x = 0; x < 33 && !blackEdge; ++x)
            blackEdge = idle.pixelColor(x, 16) == QColor(Qt::black);
        QVERIFY(blackEdge);
    }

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
        QCOMPARE(MainWindow::clockFormat(QLocale(locale)), format);
    }

    void clockShowsTheTimeOfDay()
    {
        Desk desk;
        desk.clock.set(QTime(9, 5, 7));
        QLocale::setDefault(QLocale(QLocale::Dutch, QLocale::Netherlands));
        desk.window.RealTime_Timer();
        QCOMPARE(desk.window.lblRealTime()->text(), QStringLiteral("09:05:07"));
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        desk.window.RealTime_Timer();
        QCOMPARE(desk.window.lblRealTime()->text(), QStringLiteral("9:05:07 AM"));

        // And the real timer ticks on its own.
        Desk ticking;
        QCOMPARE(ticking.window.lblRealTime()->text(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(ticking.window.lblRealTime()->text(), QStringLiteral("10:30:00 AM"), 30000);
    }

    // A screen reader gets a Dutch name for every control, the line's state
    // from its picture, and no announcement for each second of a counter.
    void screenReaderNames()
    {
        Desk desk;
        QVERIFY(desk.showActive());
        MainWindow &window = desk.window;
        for (QWidget *control : window.findChildren<QWidget *>()) {
            if (!control->isVisible())
                continue;
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
            QVERIFY(accessible);
            QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(), qPrintable(control->objectName()));
        }
        QCOMPARE(window.picStat(1)->accessibleName(), QStringLiteral("Lijn 2: vrij"));
        QCOMPARE(window.cmdIni(1)->accessibleName(), QStringLiteral("Lijn 2: gesprek starten"));

        desk.lines.cmdIni_Click(1);
        QCOMPARE(window.picStat(1)->accessibleName(), QStringLiteral("Lijn 2: loopt"));
        QCOMPARE(window.cmdIni(1)->accessibleName(), QStringLiteral("Lijn 2: gesprek beëindigen"));
        // The name a reader speaks for a counter or the clock stays the same
        // from second to second; only its value changes.
        const auto spokenName = [](QWidget *widget) {
            return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
        };
        for (int tick = 0; tick < 3; ++tick) {
            desk.lines.tmrTime_Timer(1);
            window.RealTime_Timer();
            QCOMPARE(spokenName(window.lblTimeSec(1)), QStringLiteral("Lijn 2: seconden"));
            QCOMPARE(spokenName(window.lblRealTime()), QStringLiteral("Huidige tijd"));
        }
        QCOMPARE(window.lblTimeSec(1)->text(), QStringLiteral("3"));
        desk.lines.cmdPause_Click(1);
        QCOMPARE(window.picStat(1)->accessibleName(), QStringLiteral("Lijn 2: gepauzeerd"));
    }

    void startUpRunsOnceBeforeFirstShow()
    {
        Desk desk;
        HookedWindow window(desk.lines, desk.statistics, desk.clock.source());
        QCOMPARE(window.loads, 0);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(desk.answerer.done(), 20000);
        window.hide();
        window.show();
        QCOMPARE(window.loads, 1);
        QVERIFY(!window.visibleAtLoad);
        QVERIFY(window.keyPreview());
    }

    void closeAsksTheShutDownHook()
    {
        Desk desk;
        HookedWindow window(desk.lines, desk.statistics, desk.clock.source());
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(desk.answerer.done(), 20000);
        window.answer = -1;
        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
        window.answer = 0;
        QVERIFY(window.close());
        QVERIFY(!window.isVisible());
        QCOMPARE(window.unloads, 2);
    }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
