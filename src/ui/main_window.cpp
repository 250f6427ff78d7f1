// SPDX-License-Identifier: MIT
#include "main_window.h"

#include "appearance.h"
#include "keypad_filter.h"
#include "status_picture.h"

#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QTime>

#include <limits>

namespace {
// The two family names handed to windowsFont; applyAppearance maps both Windows faces to
// Liberation Sans, so the names pick the metrics, not a font installed under that name.
const QString arial = QStringLiteral("Arial");
const QString msSansSerif = QStringLiteral("MS Sans Serif");

// Left edges of the four line columns, and the two rows of the time labels:
// lines 1 and 3 stand higher than lines 2 and 4.
constexpr std::array<int, 4> columnLeft{240, 1560, 2880, 4200};
constexpr std::array<int, 4> timeTop{1560, 1920, 1560, 1920};
constexpr std::array<int, 4> minutesLeft{120, 1440, 2760, 4200};
constexpr std::array<int, 4> minLabelLeft{480, 1800, 3120, 4560};
constexpr std::array<int, 4> secondsLeft{840, 2160, 3600, 4920};
constexpr std::array<int, 4> secLabelLeft{1200, 2520, 3960, 5280};
// The unit labels take these fixed object names, one per line in column order, rather than names
// built by indexed().
constexpr std::array<const char *, 4> minLabelName{"Label6", "Label11", "Label12", "Label13"};
constexpr std::array<const char *, 4> secLabelName{"Label5", "Label14", "Label15", "Label16"};

// Pause buttons keep pauseFace for good; a Start/Stop button is switched between idleFace and
// runningFace by showLine.
const QColor idleFace(0, 255, 0);
const QColor runningFace(255, 0, 0);
const QColor pauseFace(128, 255, 255);

// Builds a control's object name from a zero-based line, so indexed("cmdIni", 2) gives "cmdIni_2",
// the button captioned "Start Timer 3".
QString indexed(const char *name, int line)
{
    return QString::fromLatin1(name) + QLatin1Char('_') + QString::number(line);
}

// Turns a line into an index for std::array::at, which throws std::out_of_range for any line
// outside 0 to 3; a negative line becomes a huge index and throws too.
std::size_t at(int line)
{
    return static_cast<std::size_t>(line);
}
} // namespace

// With CustomizeWindowHint only the hints named here apply: a title bar, system menu, minimise and
// close box, and no maximise. The build steps below fill the control pointers that setFocusOrder
// and nameForScreenReaders then use, so they must run in this order.
MainWindow::MainWindow(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(tr("Orlavid"));
    setFont(windowsFont(arial, 8.25, false));
    // 5700 and 5715 twips give a fixed 380 by 381 pixels.
    setFixedSize(twipsToPixels(5700), twipsToPixels(5715));

    buildNames();
    buildLines();
    buildFigures();
    setFocusOrder();
    nameForScreenReaders();

    // The filter is a child of this window and is destroyed with it; keypad 3 emits
    // linePressed(2), which becomes toggleRequested(2), the same as clicking Start Timer 3.
    auto *keypad = new KeypadFilter(this);
    connect(keypad, &KeypadFilter::pauseAllPressed, this, &MainWindow::pauseAllRequested);
    connect(keypad, &KeypadFilter::linePressed, this, &MainWindow::toggleRequested);
}

void MainWindow::setPictureFolder(const QString &folder)
{
    for (StatusPicture *picture : m_pictures)
        picture->setFolder(folder);
}

// Draws a sample of caption letters and digits once in each of the five faces the controls use,
// into a throwaway 8 by 8 image; nothing of the image is kept. Needs no window, so Desk calls it
// while the initials prompt is up.
void MainWindow::loadFonts()
{
    QImage scratch(8, 8, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&scratch);
    for (const QFont &font :
         {windowsFont(arial, 8.25, false), windowsFont(arial, 8.25, true), windowsFont(arial, 9.75, true),
          windowsFont(msSansSerif, 8.25, true, true), windowsFont(msSansSerif, 9.75, false)}) {
        painter.setFont(font);
        painter.drawText(0, 8, QStringLiteral("Start Timer 0123456789"));
    }
}

// Desk calls this before the window is first shown; Qt hides a visible widget whose window flags
// change, so a later call would need show() again.
void MainWindow::setStaysOnTop(bool onTop)
{
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
}

// The top row: the connection caption, the host name field, the name caption and the initials
// field; fitCaption tightens each caption's letters only when it is wider than its box.
void MainWindow::buildNames()
{
    fitCaption(*addLabel(QStringLiteral("Label17"), twipsRect(360, 0, 1455, 255), tr("Verbinding met PC : "),
                         font()));
    // Right-aligned so the end of a long host name stays in view; its tooltip and description come
    // from showLinkStatus.
    m_hostName = addField(QStringLiteral("hostname"), twipsRect(1800, 0, 735, 240), font(), Qt::AlignRight);
    fitCaption(*addLabel(QStringLiteral("Label18"), twipsRect(4200, 0, 495, 255), tr("Naam :"), font()));
    m_initials = addField(QStringLiteral("txtNaam"), twipsRect(4800, 0, 615, 270),
                          windowsFont(arial, 8.25, true), Qt::AlignCenter);
    // The initials are kept whole, however long they are.
    m_initials->setMaxLength(std::numeric_limits<int>::max());
}

// Each column stacks, from the top, the Start/Stop button at 360 twips, the Pause button at 960,
// the time row from timeTop and the status picture at 2280.
void MainWindow::buildLines()
{
    QFont buttonFont = windowsFont(msSansSerif, 8.25, true, true);
    // The longest caption, "Restart Timer 4", is a pixel wider in Liberation
    // Sans than the face inside the bevel; a quarter pixel less between letters
    // makes it fit whole.
    buttonFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.25);
    const QFont timeFont = windowsFont(arial, 9.75, true);
    const QFont unitFont = windowsFont(arial, 8.25, true);
    for (int i = 0; i < Lines; ++i) {
        const int left = columnLeft.at(at(i));
        const int top = timeTop.at(at(i));

        // The caption counts lines from 1, the signal from 0: the button reading "Start Timer 1"
        // emits toggleRequested(0).
        m_start.at(at(i)) = addButton(indexed("cmdIni", i), twipsRect(left, 360, 1215, 495),
                                      tr("Start Timer %1").arg(i + 1), buttonFont);
        setButtonFace(*m_start.at(at(i)), idleFace);
        connect(m_start.at(at(i)), &QPushButton::clicked, this, [this, i] { Q_EMIT toggleRequested(i); });

        QPushButton *pause = addButton(indexed("cmdPause", i), twipsRect(left, 960, 1215, 495),
                                       tr("Pause Timer %1").arg(i + 1), buttonFont);
        setButtonFace(*pause, pauseFace);
        connect(pause, &QPushButton::clicked, this, [this, i] { Q_EMIT pauseRequested(i); });
        m_pause.at(at(i)) = pause;

        // Both counters show "0" until the first showLine; minutes are right-aligned against their
        // "min" label, seconds centred in their box.
        m_minutes.at(at(i)) =
            addLabel(indexed("lblTimeMin", i), twipsRect(minutesLeft.at(at(i)), top, 255, 255),
                     QStringLiteral("0"), timeFont, Qt::AlignRight);
        addLabel(QString::fromLatin1(minLabelName.at(at(i))),
                 twipsRect(minLabelLeft.at(at(i)), top, 375, 255), tr("min"), unitFont);
        m_seconds.at(at(i)) =
            addLabel(indexed("lblTimeSec", i), twipsRect(secondsLeft.at(at(i)), top, 375, 255),
                     QStringLiteral("0"), timeFont, Qt::AlignHCenter);
        addLabel(QString::fromLatin1(secLabelName.at(at(i))),
                 twipsRect(secLabelLeft.at(at(i)), top, 375, 255), tr("sec"), unitFont);

        auto *picture = new StatusPicture(this);
        picture->setObjectName(indexed("picStat", i));
        picture->setGeometry(twipsRect(left, 2280, i == 0 ? 1185 : 1215, 495));
        m_pictures.at(at(i)) = picture;
    }
}

void MainWindow::buildFigures()
{
    const QFont captionFont = windowsFont(msSansSerif, 9.75, false);
    const QFont figureFont = windowsFont(arial, 9.75, true);
    const QString zero = QStringLiteral("0");
    // A shorthand for addLabel with its default alignment, taking a Latin-1 object name.
    const auto label = [this](const char *name, QRect geometry, const QString &text, const QFont &font) {
        return addLabel(QString::fromLatin1(name), geometry, text, font);
    };

    label("Label4", twipsRect(240, 2880, 2175, 255), tr("Aantal calls vandaag :"), captionFont);
    m_callCount = label("lblAantCalls", twipsRect(3000, 2880, 495, 255), zero, figureFont);

    label("Label1", twipsRect(240, 3240, 1815, 255), tr("Gemiddelde duur :"), captionFont);
    m_averageMinutes = label("lblGemMin", twipsRect(2280, 3240, 495, 255), zero, figureFont);
    label("Label10", twipsRect(2880, 3240, 495, 255), tr("min"), figureFont);
    m_averageSeconds = label("lblGemSec", twipsRect(3480, 3240, 495, 255), zero, figureFont);
    label("Label9", twipsRect(4080, 3240, 615, 255), tr("sec"), figureFont);

    label("Label2", twipsRect(240, 3600, 1695, 255), tr("Duur laatste call :"), captionFont);
    m_lastMinutes = label("lblDLaatsteMin", twipsRect(2280, 3600, 495, 255), zero, figureFont);
    label("Label8", twipsRect(2880, 3600, 495, 255), tr("min"), figureFont);
    m_lastSeconds = label("lblDLaatsteSec", twipsRect(3480, 3600, 495, 255), zero, figureFont);
    label("Label7", twipsRect(4080, 3600, 615, 255), tr("sec"), figureFont);

    // Undo Last starts greyed out; showFigures enables it whenever the figures report canUndo.
    m_undo = addButton(QStringLiteral("cmdUndoLast"), twipsRect(240, 3960, 1695, 615), tr("Undo Last"),
                       figureFont);
    m_undo->setEnabled(false);
    connect(m_undo, &QPushButton::clicked, this, &MainWindow::undoRequested);
    m_statistics =
        addButton(QStringLiteral("cmdStats"), twipsRect(3960, 3960, 1695, 615), tr("Stats"), figureFont);
    connect(m_statistics, &QPushButton::clicked, this, &MainWindow::statisticsRequested);

    label("Label3", twipsRect(2880, 4800, 1455, 255), tr("Huidige Tijd :"), figureFont);
    // Starts empty; Desk::showTime fills it when the window is built and on every tick of the
    // clock.
    m_clock = addLabel(QStringLiteral("lblRealTime"), twipsRect(4320, 4800, 1215, 255), {}, figureFont,
                       Qt::AlignHCenter);
}

// Tab visits the controls in this chain; Start Timer 1 takes the first focus, so Enter or Return
// straight away presses it through pressFocusedButton.
void MainWindow::setFocusOrder()
{
    // Line 1's two buttons, the other Pause buttons, the other Start/Stop
    // buttons, then Stats and Undo Last. Labels and pictures take no focus.
    const std::array<QWidget *, 10> order{m_start[0], m_pause[0], m_pause[1], m_pause[2],   m_pause[3],
                                          m_start[1], m_start[2], m_start[3], m_statistics, m_undo};
    for (std::size_t k = 1; k < order.size(); ++k)
        setTabOrder(order.at(k - 1), order.at(k));
    m_start[0]->setFocus();
}

// Plain text keeps any caption from being read as rich text; AlignTop is added to every alignment
// so the text sits at the top of its fixed box.
QLabel *MainWindow::addLabel(const QString &name, QRect geometry, const QString &text, const QFont &font,
                             Qt::Alignment alignment)
{
    auto *label = new QLabel(text, this);
    label->setObjectName(name);
    label->setGeometry(geometry);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(alignment | Qt::AlignTop);
    return label;
}

// Every field is made through here, so both the host name and the initials are display-only.
QLineEdit *MainWindow::addField(const QString &name, QRect geometry, const QFont &font,
                                Qt::Alignment alignment)
{
    auto *field = new QLineEdit(this);
    field->setObjectName(name);
    field->setGeometry(geometry);
    field->setFont(font);
    field->setAlignment(alignment);
    // Shown only: greyed, no focus, no typing.
    field->setEnabled(false);
    // A thin frame and no padding: the fields are barely taller than a line of
    // text, and the style's own frame would cut the letters.
    field->setStyleSheet(QStringLiteral(
        "QLineEdit { border: 1px solid #a0a0a0; padding: 0px; } QLineEdit:disabled { color: #808080; }"));
    return field;
}

QPushButton *MainWindow::addButton(const QString &name, QRect geometry, const QString &text,
                                   const QFont &font)
{
    auto *button = new QPushButton(text, this);
    button->setObjectName(name);
    button->setGeometry(geometry);
    button->setFont(font);
    return button;
}

// The counter is split without padding: 125 seconds shows "2" minutes and "5" seconds.
void MainWindow::showLine(int line, LineState state, qint64 elapsedSeconds)
{
    m_minutes.at(at(line))->setText(QString::number(elapsedSeconds / 60));
    m_seconds.at(at(line))->setText(QString::number(elapsedSeconds % 60));
    // A tick changes the counter only.
    if (m_shownStates.at(at(line)) == state)
        return;
    m_shownStates.at(at(line)) = state;
    QPushButton *start = m_start.at(at(line));
    StatusPicture *picture = m_pictures.at(at(line));
    const int number = line + 1;
    // What a screen reader says, in Dutch.
    switch (state) {
    case LineState::Running:
        start->setText(tr("Stop Timer %1").arg(number));
        start->setAccessibleName(tr("Lijn %1: gesprek beëindigen").arg(number));
        picture->setAccessibleName(tr("Lijn %1: loopt").arg(number));
        break;
    case LineState::Paused:
        start->setText(tr("Restart Timer %1").arg(number));
        start->setAccessibleName(tr("Lijn %1: gesprek hervatten").arg(number));
        picture->setAccessibleName(tr("Lijn %1: gepauzeerd").arg(number));
        break;
    case LineState::Idle:
        start->setText(tr("Start Timer %1").arg(number));
        start->setAccessibleName(tr("Lijn %1: gesprek starten").arg(number));
        picture->setAccessibleName(tr("Lijn %1: vrij").arg(number));
        break;
    }
    // Paused and Idle both get the green face; only Running turns the Start/Stop button red.
    setButtonFace(*start, state == LineState::Running ? runningFace : idleFace);
}

// Only the status picture follows the state here; the counters and the button are left to
// showLine.
void MainWindow::refreshLine(int line, LineState state)
{
    m_pictures.at(at(line))->showState(state);
}

// An average of 95 seconds shows as 1 min 35 sec; the last call's duration is split the same way.
void MainWindow::showFigures(const CallFigures &figures)
{
    m_callCount->setText(QString::number(figures.callCount));
    m_averageMinutes->setText(QString::number(figures.averageSeconds / 60));
    m_averageSeconds->setText(QString::number(figures.averageSeconds % 60));
    m_lastMinutes->setText(QString::number(figures.lastCallSeconds / 60));
    m_lastSeconds->setText(QString::number(figures.lastCallSeconds % 60));
    m_undo->setEnabled(figures.canUndo);
}

void MainWindow::showTime(const QTime &time)
{
    const QLocale locale;
    // The default locale is read on each call, so the clock follows a change to it at the next
    // tick.
    m_clock->setText(locale.toString(time, clockFormat(locale)));
}

void MainWindow::showInitials(const QString &initials)
{
    m_initials->setText(initials);
}

void MainWindow::showHostName(const QString &name)
{
    m_hostName->setText(name);
}

// The status goes only to the host name field's tooltip and accessible description; its text is
// set apart by showHostName.
void MainWindow::showLinkStatus(const QString &status)
{
    m_hostName->setToolTip(status);
    m_hostName->setAccessibleDescription(status);
}

// The starting names match showLine's Idle wording, so a line reads the same before and after its
// first return to Idle.
void MainWindow::nameForScreenReaders()
{
    // Fixed Dutch names. A label with a name of its own is not announced each
    // time its text changes, so the counters do not speak every second; the
    // reader reads their value when the agent asks for it.
    setAccessibleName(tr("Orlavid, gesprekstimer"));
    for (int i = 0; i < Lines; ++i) {
        const int number = i + 1;
        m_start.at(at(i))->setAccessibleName(tr("Lijn %1: gesprek starten").arg(number));
        m_pictures.at(at(i))->setAccessibleName(tr("Lijn %1: vrij").arg(number));
        m_pause.at(at(i))->setAccessibleName(tr("Lijn %1: pauzeren").arg(number));
        m_minutes.at(at(i))->setAccessibleName(tr("Lijn %1: minuten").arg(number));
        m_seconds.at(at(i))->setAccessibleName(tr("Lijn %1: seconden").arg(number));
    }
    m_callCount->setAccessibleName(tr("Aantal calls vandaag"));
    m_averageMinutes->setAccessibleName(tr("Gemiddelde duur: minuten"));
    m_averageSeconds->setAccessibleName(tr("Gemiddelde duur: seconden"));
    m_lastMinutes->setAccessibleName(tr("Duur laatste call: minuten"));
    m_lastSeconds->setAccessibleName(tr("Duur laatste call: seconden"));
    m_clock->setAccessibleName(tr("Huidige tijd"));
    m_undo->setAccessibleName(tr("Laatste call ongedaan maken"));
    m_statistics->setAccessibleName(tr("Statistieken per uur"));
    m_initials->setAccessibleName(tr("Naam"));
    m_hostName->setAccessibleName(tr("Verbinding met PC"));
    // By now every counter and caption with its own role has a name, so only the unnamed "min" and
    // "sec" unit labels, of the lines and of the figures, are matched by their translated text.
    for (QLabel *label : findChildren<QLabel *>())
        if (label->accessibleName().isEmpty() && label->text() == tr("min"))
            label->setAccessibleName(tr("minuten"));
        else if (label->accessibleName().isEmpty() && label->text() == tr("sec"))
            label->setAccessibleName(tr("seconden"));
}

// Enter and Return press the focused enabled button; every other key goes on to QWidget's own
// handling.
void MainWindow::keyPressEvent(QKeyEvent *event)
{
    if (!pressFocusedButton(*this, *event))
        QWidget::keyPressEvent(event);
}
