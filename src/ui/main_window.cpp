#include "main_window.h"

#include "appearance.h"
#include "call_statistics.h"
#include "line_timers.h"
#include "print_system.h"
#include "stats_window.h"
#include "status_picture.h"

#include <QApplication>
#include <QCloseEvent>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>

#include <limits>

namespace {
constexpr int ClockMs = 1000;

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
constexpr std::array<const char *, 4> minLabelName{"Label6", "Label11", "Label12", "Label13"};
constexpr std::array<const char *, 4> secLabelName{"Label5", "Label14", "Label15", "Label16"};

const QColor pauseFace(128, 255, 255);

QString indexed(const char *name, qint16 Index)
{
    return QString::fromLatin1(name) + QLatin1Char('_') + QString::number(Index);
}
} // namespace

MainWindow::MainWindow(LineTimers &lines, CallStatistics &statistics, TimeSource clock, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint)
    , m_lines(lines)
    , m_statistics(statistics)
    , m_clock(std::move(clock))
    , m_connection(m_socket1, [this](const QString &text, const QString &title,
                                     MessageIcon icon) { showMessage(text, title, icon); })
    , m_printer(new ReportPrinter(this))
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Orlavid"));
    setFont(windowsFont(arial, 8.25, false));
    setFixedSize(twipsToPixels(5700), twipsToPixels(5715));

    buildConnectionPanel();
    buildLines();
    buildFigures();
    setFocusOrder();
    setDefaultButton(m_cmdIni[3]);
    bindConnectionPanel();
    nameForScreenReaders();

    for (qint16 i = 0; i < LineTimers::LineCount; ++i)
        showLine(i);
    showFigures();
    connect(&m_lines, &LineTimers::lineChanged, this, &MainWindow::showLine);
    connect(&m_statistics, &CallStatistics::changed, this, &MainWindow::showFigures);
    connect(m_printer, &ReportPrinter::printFailed, this, &MainWindow::showPrintFailure);

    m_realTime.setObjectName(QStringLiteral("RealTime"));
    m_realTime.setTimerType(Qt::PreciseTimer);
    m_realTime.setInterval(ClockMs);
    connect(&m_realTime, &QTimer::timeout, this, &MainWindow::RealTime_Timer);
    m_realTime.start();
}

MainWindow::~MainWindow()
{
    setKeyPreview(false);
}

void MainWindow::buildConnectionPanel()
{
    fitCaption(
        *addLabel("Label17", twipsRect(360, 0, 1455, 255), QStringLiteral("Verbinding met PC : "), font()));
    m_hostname = addField("hostname", twipsRect(1800, 0, 735, 240), font(), Qt::AlignRight);
    fitCaption(*addLabel("Label18", twipsRect(4200, 0, 495, 255), QStringLiteral("Naam :"), font()));
    m_txtNaam =
        addField("txtNaam", twipsRect(4800, 0, 615, 270), windowsFont(arial, 8.25, true), Qt::AlignCenter);
    // The initials are kept whole, however long they are.
    m_txtNaam->setMaxLength(std::numeric_limits<int>::max());

    // Never shown: they hold the link's settings and its connect action.
    const auto hiddenField = [this](const char *name) {
        auto *field = new QLineEdit(this);
        field->setObjectName(QString::fromLatin1(name));
        field->hide();
        return field;
    };
    m_ipaddress = hiddenField("ipaddress");
    m_servicename = hiddenField("servicename");
    m_serviceport = hiddenField("serviceport");
    m_actionbutton = new QPushButton(this);
    m_actionbutton->setObjectName(QStringLiteral("actionbutton"));
    m_actionbutton->hide();
}

void MainWindow::buildLines()
{
    QFont buttonFont = windowsFont(msSansSerif, 8.25, true, true);
    // The longest caption, "Restart Timer 4", is a pixel wider in Liberation
    // Sans than the face inside the bevel; a quarter pixel less between letters
    // makes it fit whole.
    buttonFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.25);
    const QFont timeFont = windowsFont(arial, 9.75, true);
    const QFont unitFont = windowsFont(arial, 8.25, true);
    for (qint16 i = 0; i < LineTimers::LineCount; ++i) {
        const std::size_t n = line(i);
        const int left = columnLeft.at(n);
        const QString number = QString::number(i + 1);

        QPushButton *start = addButton("cmdIni", twipsRect(left, 360, 1215, 495), {}, buttonFont);
        start->setObjectName(indexed("cmdIni", i));
        connect(start, &QPushButton::clicked, this, [this, i] { m_lines.cmdIni_Click(i); });
        m_cmdIni.at(n) = start;

        QPushButton *pause = addButton("cmdPause", twipsRect(left, 960, 1215, 495),
                                       QStringLiteral("Pause Timer ") + number, buttonFont);
        pause->setObjectName(indexed("cmdPause", i));
        setButtonFace(*pause, pauseFace);
        connect(pause, &QPushButton::clicked, this, [this, i] { m_lines.cmdPause_Click(i); });
        m_cmdPause.at(n) = pause;

        const int top = timeTop.at(n);
        m_lblTimeMin.at(n) =
            addLabel("lblTimeMin", twipsRect(minutesLeft.at(n), top, 255, 255), {}, timeFont, Qt::AlignRight);
        m_lblTimeMin.at(n)->setObjectName(indexed("lblTimeMin", i));
        addLabel(minLabelName.at(n), twipsRect(minLabelLeft.at(n), top, 375, 255), QStringLiteral("min"),
                 unitFont);
        m_lblTimeSec.at(n) = addLabel("lblTimeSec", twipsRect(secondsLeft.at(n), top, 375, 255), {}, timeFont,
                                      Qt::AlignHCenter);
        m_lblTimeSec.at(n)->setObjectName(indexed("lblTimeSec", i));
        addLabel(secLabelName.at(n), twipsRect(secLabelLeft.at(n), top, 375, 255), QStringLiteral("sec"),
                 unitFont);

        auto *picture = new StatusPicture(this);
        picture->setObjectName(indexed("picStat", i));
        picture->setGeometry(twipsRect(left, 2280, i == 0 ? 1185 : 1215, 495));
        m_picStat.at(n) = picture;
    }
}

void MainWindow::buildFigures()
{
    const QFont captionFont = windowsFont(msSansSerif, 9.75, false);
    const QFont figureFont = windowsFont(arial, 9.75, true);

    addLabel("Label4", twipsRect(240, 2880, 2175, 255), QStringLiteral("Aantal calls vandaag :"),
             captionFont);
    m_lblAantCalls = addLabel("lblAantCalls", twipsRect(3000, 2880, 495, 255), {}, figureFont);

    addLabel("Label1", twipsRect(240, 3240, 1815, 255), QStringLiteral("Gemiddelde duur :"), captionFont);
    m_lblGemMin = addLabel("lblGemMin", twipsRect(2280, 3240, 495, 255), {}, figureFont);
    addLabel("Label10", twipsRect(2880, 3240, 495, 255), QStringLiteral("min"), figureFont);
    m_lblGemSec = addLabel("lblGemSec", twipsRect(3480, 3240, 495, 255), {}, figureFont);
    addLabel("Label9", twipsRect(4080, 3240, 615, 255), QStringLiteral("sec"), figureFont);

    addLabel("Label2", twipsRect(240, 3600, 1695, 255), QStringLiteral("Duur laatste call :"), captionFont);
    m_lblDLaatsteMin = addLabel("lblDLaatsteMin", twipsRect(2280, 3600, 495, 255), {}, figureFont);
    addLabel("Label8", twipsRect(2880, 3600, 495, 255), QStringLiteral("min"), figureFont);
    m_lblDLaatsteSec = addLabel("lblDLaatsteSec", twipsRect(3480, 3600, 495, 255), {}, figureFont);
    addLabel("Label7", twipsRect(4080, 3600, 615, 255), QStringLiteral("sec"), figureFont);

    m_cmdUndoLast =
        addButton("cmdUndoLast", twipsRect(240, 3960, 1695, 615), QStringLiteral("Undo Last"), figureFont);
    connect(m_cmdUndoLast, &QPushButton::clicked, this, [this] { m_statistics.cmdUndoLast_Click(); });
    m_cmdStats = addButton("cmdStats", twipsRect(3960, 3960, 1695, 615), QStringLiteral("Stats"), figureFont);
    connect(m_cmdStats, &QPushButton::clicked, this, &MainWindow::cmdStats_Click);

    addLabel("Label3", twipsRect(2880, 4800, 1455, 255), QStringLiteral("Huidige Tijd :"), figureFont);
    m_lblRealTime =
        addLabel("lblRealTime", twipsRect(4320, 4800, 1215, 255), {}, figureFont, Qt::AlignHCenter);
}

void MainWindow::setFocusOrder()
{
    // Line 1's two buttons, the other Pause buttons, the other Start/Stop
    // buttons, then Stats and Undo Last. Labels and pictures take no focus.
    const std::array<QWidget *, 10> order{m_cmdIni[0],   m_cmdPause[0], m_cmdPause[1], m_cmdPause[2],
                                          m_cmdPause[3], m_cmdIni[1],   m_cmdIni[2],   m_cmdIni[3],
                                          m_cmdStats,    m_cmdUndoLast};
    for (std::size_t k = 1; k < order.size(); ++k)
        setTabOrder(order.at(k - 1), order.at(k));
    m_cmdIni[0]->setFocus();
}

QLabel *MainWindow::addLabel(const char *name, QRect geometry, const QString &text, const QFont &font,
                             Qt::Alignment alignment)
{
    auto *label = new QLabel(text, this);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(alignment | Qt::AlignTop);
    return label;
}

QLineEdit *MainWindow::addField(const char *name, QRect geometry, const QFont &font, Qt::Alignment alignment)
{
    auto *field = new QLineEdit(this);
    field->setObjectName(QString::fromLatin1(name));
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

QPushButton *MainWindow::addButton(const char *name, QRect geometry, const QString &text, const QFont &font)
{
    auto *button = new QPushButton(text, this);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    button->setFont(font);
    return button;
}

void MainWindow::showLine(qint16 Index)
{
    if (Index < 0 || Index >= LineTimers::LineCount)
        return;
    QPushButton *start = cmdIni(Index);
    // The caption changes exactly when the line's state does; a tick changes
    // only the counters.
    const QString caption = m_lines.caption(Index);
    if (start->text() != caption) {
        start->setText(caption);
        // What a screen reader says, in Dutch.
        const QString line = QStringLiteral("Lijn %1").arg(Index + 1);
        const LineState state = m_lines.lineState(Index);
        const QString action = state == LineState::Running  ? QStringLiteral(": gesprek beëindigen")
                               : state == LineState::Paused ? QStringLiteral(": gesprek hervatten")
                                                            : QStringLiteral(": gesprek starten");
        const QString status = state == LineState::Running  ? QStringLiteral(": loopt")
                               : state == LineState::Paused ? QStringLiteral(": gepauzeerd")
                                                            : QStringLiteral(": vrij");
        start->setAccessibleName(line + action);
        picStat(Index)->setAccessibleName(line + status);
    }
    setButtonFace(*start, colourFromBgr(m_lines.colour(Index)));
    lblTimeMin(Index)->setText(QString::number(m_lines.elapsedMinutes(Index)));
    lblTimeSec(Index)->setText(QString::number(m_lines.elapsedSeconds(Index)));
    picStat(Index)->setPicture(m_lines.pictureKind(Index), m_lines.picture(Index));
}

void MainWindow::nameForScreenReaders()
{
    // Fixed Dutch names. A label with a name of its own is not announced each
    // time its text changes, so the counters do not speak every second; the
    // reader reads their value when the agent asks for it.
    setAccessibleName(QStringLiteral("Orlavid, gesprekstimer"));
    for (qint16 i = 0; i < LineTimers::LineCount; ++i) {
        const QString line = QStringLiteral("Lijn %1").arg(i + 1);
        cmdPause(i)->setAccessibleName(line + QStringLiteral(": pauzeren"));
        lblTimeMin(i)->setAccessibleName(line + QStringLiteral(": minuten"));
        lblTimeSec(i)->setAccessibleName(line + QStringLiteral(": seconden"));
    }
    const std::initializer_list<std::pair<QWidget *, const char *>> names{
        {m_lblAantCalls, "Aantal calls vandaag"},
        {m_lblGemMin, "Gemiddelde duur: minuten"},
        {m_lblGemSec, "Gemiddelde duur: seconden"},
        {m_lblDLaatsteMin, "Duur laatste call: minuten"},
        {m_lblDLaatsteSec, "Duur laatste call: seconden"},
        {m_lblRealTime, "Huidige tijd"},
        {m_cmdUndoLast, "Laatste call ongedaan maken"},
        {m_cmdStats, "Statistieken per uur"},
        {m_txtNaam, "Naam"},
        {m_hostname, "Verbinding met PC"}};
    for (const auto &[widget, name] : names)
        widget->setAccessibleName(QString::fromUtf8(name));
    for (QLabel *label : findChildren<QLabel *>())
        if (label->accessibleName().isEmpty() && label->text() == QLatin1String("min"))
            label->setAccessibleName(QStringLiteral("minuten"));
        else if (label->accessibleName().isEmpty() && label->text() == QLatin1String("sec"))
            label->setAccessibleName(QStringLiteral("seconden"));
}

void MainWindow::showFigures()
{
    m_lblAantCalls->setText(QString::number(m_statistics.AantalCalls()));
    m_lblGemMin->setText(QString::number(m_statistics.averageMinutes()));
    m_lblGemSec->setText(QString::number(m_statistics.averageSeconds()));
    m_lblDLaatsteMin->setText(QString::number(m_statistics.lastCallMinutes()));
    m_lblDLaatsteSec->setText(QString::number(m_statistics.lastCallSeconds()));
    m_cmdUndoLast->setEnabled(m_statistics.UndoAvailable());
}

void MainWindow::cmdStats_Click()
{
    if (!m_stats)
        m_stats = new StatsWindow(*this, *m_printer, m_clock, this);
    m_stats->fill(m_statistics);
    m_stats->setWindowState(m_stats->windowState() & ~Qt::WindowMinimized);
    m_stats->show();
    m_stats->raise();
    m_stats->activateWindow();
}

void MainWindow::showPrintFailure(const QString &message)
{
    QWidget *over = m_stats ? static_cast<QWidget *>(m_stats) : this;
    auto *box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Afdrukken"), message, QMessageBox::Ok, over);
    box->setObjectName(QStringLiteral("printFailure"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Not exec(): the lines keep counting while the message waits for the agent.
    box->open();
}

void MainWindow::RealTime_Timer()
{
    const QLocale locale;
    m_lblRealTime->setText(locale.toString(m_clock().time(), clockFormat(locale)));
}

QString MainWindow::clockFormat(const QLocale &locale)
{
    // Drop every unquoted 't' (the time zone), the brackets some locales put
    // round it and the separators that stood between it and the time.
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString kept;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        kept += c;
    }
    kept.remove(QStringLiteral("()"));
    kept.remove(QStringLiteral("[]"));
    const auto isSeparator = [](QChar c) { return c.isSpace() || c == QLatin1Char(','); };
    while (!kept.isEmpty() && isSeparator(kept.back()))
        kept.chop(1);
    while (!kept.isEmpty() && isSeparator(kept.front()))
        kept.remove(0, 1);
    return kept;
}

void MainWindow::Form_KeyDown(qint16 KeyCode, qint16 Shift)
{
    Q_UNUSED(Shift)
    if (KeyCode == KeypadDigit0)
        m_lines.PauseAll();
    else if (KeyCode >= KeypadDigit0 + 1 && KeyCode <= KeypadDigit0 + LineTimers::LineCount)
        m_lines.cmdIni_Click(static_cast<qint16>(KeyCode - KeypadDigit0 - 1));
}

qint16 MainWindow::keypadKeyCode(const QKeyEvent &event)
{
    // With Num Lock off the keypad sends navigation keys, which are no digits.
    const int key = event.key();
    if (!event.modifiers().testFlag(Qt::KeypadModifier) || key < Qt::Key_0 || key > Qt::Key_9)
        return 0;
    return static_cast<qint16>(KeypadDigit0 + (key - Qt::Key_0));
}

qint16 MainWindow::shiftState(Qt::KeyboardModifiers modifiers)
{
    qint16 shift = 0;
    if (modifiers.testFlag(Qt::ShiftModifier))
        shift |= ShiftMask;
    if (modifiers.testFlag(Qt::ControlModifier))
        shift |= CtrlMask;
    if (modifiers.testFlag(Qt::AltModifier))
        shift |= AltMask;
    return shift;
}

void MainWindow::setKeyPreview(bool on)
{
    if (on == m_keyPreview)
        return;
    m_keyPreview = on;
    // The application's filter sees a key event before the control it is for.
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType() ||
        static_cast<QWidget *>(watched)->window() != this)
        return QWidget::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    const qint16 code = keypadKeyCode(*key);
    if (code == 0)
        return QWidget::eventFilter(watched, event);
    Form_KeyDown(code, shiftState(key->modifiers()));
    // Taken here: no control of the window has a use for a keypad digit, and a
    // key passed on would come back through this filter from each parent it
    // reaches and act again.
    return true;
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    // Enter presses the button that has the focus, as Space does; with the
    // focus on no button, the default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        auto *focused = qobject_cast<QPushButton *>(focusWidget());
        QPushButton *pressed = focused ? focused : defaultButton();
        if (pressed && pressed->isVisible() && pressed->isEnabled()) {
            pressed->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void MainWindow::setDefaultButton(QPushButton *button)
{
    if (m_defaultButton)
        m_defaultButton->setDefault(false);
    m_defaultButton = button;
    if (button)
        button->setDefault(true);
}

QPushButton *MainWindow::defaultButton() const
{
    return m_defaultButton;
}

StatsWindow *MainWindow::statsWindow() const
{
    return m_stats;
}

void MainWindow::setVisible(bool visible)
{
    if (visible && !m_loaded) {
        m_loaded = true;
        Form_Load();
        centreOnScreen(*this);
    }
    QWidget::setVisible(visible);
}

void MainWindow::Form_Load()
{
    setKeyPreview(true);
    for (QLabel *figure : {m_lblAantCalls, m_lblGemMin, m_lblGemSec, m_lblDLaatsteSec, m_lblDLaatsteMin})
        figure->setText(QStringLiteral("0"));
    m_connection.PrepareLink();
    // Exactly as typed: not trimmed, any case, any length, empty included.
    m_txtNaam->setText(askInitials());
    m_connection.ActionButton_Click();
}

QString MainWindow::askInitials()
{
    // No title and no position of its own: the main window is not shown yet.
    QInputDialog prompt;
    prompt.setObjectName(QStringLiteral("initialsPrompt"));
    prompt.setInputMode(QInputDialog::TextInput);
    prompt.setLabelText(QStringLiteral("Tik de eerste twee letters van je voornaam"));
    prompt.setTextValue(QString());
    // Qt's entry line would stop at 32767 characters; the initials have no limit.
    if (auto *entry = prompt.findChild<QLineEdit *>())
        entry->setMaxLength(std::numeric_limits<int>::max());
    if (prompt.exec() != QDialog::Accepted)
        return {};
    return prompt.textValue();
}

void MainWindow::Form_Unload(qint16 &Cancel)
{
    QMessageBox question(QMessageBox::Question, QStringLiteral("Afsluiten"),
                         QStringLiteral("Ben je zeker dat je wil stoppen ?"),
                         QMessageBox::Ok | QMessageBox::Cancel, this);
    question.setObjectName(QStringLiteral("shutDownQuestion"));
    question.setDefaultButton(QMessageBox::Ok);
    question.setEscapeButton(QMessageBox::Cancel);
    // The close box of the question, like Escape, counts as Cancel.
    if (question.exec() != QMessageBox::Ok) {
        // A close box clicked by mistake must not cost the rest of the day's
        // records: the link stays as it is.
        Cancel = -1;
        return;
    }
    m_connection.CloseLink();
}

void MainWindow::showMessage(const QString &text, const QString &title, MessageIcon icon)
{
    QMessageBox box(icon == MessageIcon::Information ? QMessageBox::Information : QMessageBox::NoIcon, title,
                    text, QMessageBox::Ok, isVisible() ? this : nullptr);
    box.setObjectName(QStringLiteral("linkMessage"));
    box.exec();
}

void MainWindow::bindConnectionPanel()
{
    // Both ways: the link's state shows in the fields, and an edit of a field
    // goes back to it. The panel signals real changes only, so nothing loops.
    ConnectionPanel &panel = m_connection.panel();
    const auto bind = [this](QLineEdit *field, const QString &text, auto changed, auto set) {
        field->setText(text);
        connect(&m_connection.panel(), changed, field, &QLineEdit::setText);
        connect(field, &QLineEdit::textChanged, &m_connection.panel(), set);
    };
    bind(m_hostname, panel.hostname(), &ConnectionPanel::hostnameChanged, &ConnectionPanel::setHostname);
    bind(m_ipaddress, panel.ipaddress(), &ConnectionPanel::ipaddressChanged, &ConnectionPanel::setIpaddress);
    bind(m_servicename, panel.servicename(), &ConnectionPanel::servicenameChanged,
         &ConnectionPanel::setServicename);
    bind(m_serviceport, panel.serviceport(), &ConnectionPanel::serviceportChanged,
         &ConnectionPanel::setServiceport);
    connect(&panel, &ConnectionPanel::actionChanged, this, &MainWindow::showAction);
    connect(m_actionbutton, &QPushButton::clicked, &m_connection, &ConnectionManager::ActionButton_Click);
    connect(&m_connection, &ConnectionManager::defaultPointerRequested, this, [this] { unsetCursor(); });
    m_actionbutton->setText(panel.caption());
    m_actionbutton->setEnabled(panel.enabled());
}

void MainWindow::showAction()
{
    const ConnectionPanel &panel = m_connection.panel();
    m_actionbutton->setText(panel.caption());
    m_actionbutton->setEnabled(panel.enabled());
    // Taking the default role moves it away from line 4's Start/Stop button;
    // while the action does not hold it, the window has no default button.
    if (panel.isDefault())
        setDefaultButton(m_actionbutton);
    else if (defaultButton() == m_actionbutton)
        setDefaultButton(nullptr);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    qint16 Cancel = 0;
    Form_Unload(Cancel);
    if (Cancel != 0) {
        event->ignore();
        return;
    }
    // The statistics window's report reads this window's figures: it goes too.
    if (m_stats)
        m_stats->close();
    event->accept();
}
