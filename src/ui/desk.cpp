// SPDX-License-Identifier: MIT
#include "desk.h"

#include "appearance.h"
#include "printed_report.h"
#include "report_printer.h"
#include "stats_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>

#include <algorithm>
#include <limits>

namespace {
constexpr int ClockMs = 1000;
// Long enough for the prompt to be drawn first, shorter than typing two letters.
constexpr int FontsAfterPromptMs = 250;
} // namespace

Desk::Desk(SettingsOutcome settings, SessionClocks clocks, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_session(std::move(clocks))
    , m_printer(new ReportPrinter(this))
{
    m_session.setPeer(m_settings.settings.centralHost, m_settings.settings.centralPort);
    connect(m_printer, &ReportPrinter::printFailed, this, &Desk::showPrintFailure);
    connect(&m_session, &DeskSession::firstAttemptEnded, this, &Desk::showLinkOutcome);
    // The clock runs from the program's start; its label shows the time from
    // the moment the window is built.
    m_clockTick.setTimerType(Qt::PreciseTimer);
    m_clockTick.setInterval(ClockMs);
    connect(&m_clockTick, &QTimer::timeout, this, &Desk::showTime);
    m_clockTick.start();
}

Desk::~Desk() = default;

MainWindow &Desk::window()
{
    if (!m_window)
        buildWindow();
    return *m_window;
}

void Desk::buildWindow()
{
    m_window = std::make_unique<MainWindow>();
    MainWindow *window = m_window.get();
    window->setPictureFolder(m_settings.settings.picturesFolder);
    window->setStaysOnTop(m_settings.settings.onTop);
    window->installEventFilter(this);

    connect(window, &MainWindow::toggleRequested, &m_session, &DeskSession::toggle);
    connect(window, &MainWindow::pauseRequested, &m_session, &DeskSession::pause);
    connect(window, &MainWindow::pauseAllRequested, &m_session, &DeskSession::pauseAll);
    connect(window, &MainWindow::undoRequested, &m_session, &DeskSession::undoLast);
    connect(window, &MainWindow::statisticsRequested, this, &Desk::showStatistics);

    connect(&m_session, &DeskSession::lineChanged, window, &MainWindow::showLine);
    connect(&m_session, &DeskSession::lineRefreshed, window, &MainWindow::refreshLine);
    connect(&m_session, &DeskSession::figuresChanged, window, &MainWindow::showFigures);
    connect(&m_session, &DeskSession::linkChanged, this, &Desk::showLinkStatus);

    const LineTimers &lines = m_session.lines();
    for (int i = 0; i < LineTimers::LineCount; ++i)
        window->showLine(i, lines.state(i), lines.elapsedSeconds(i));
    window->showFigures(m_session.figures());
    showLinkStatus(m_session.linkStatus());
    showTime();
}

void Desk::start()
{
    if (!m_settings.problems.isEmpty()) {
        // A fault in a site's file must not keep its desks from starting: the
        // agent (or the administrator at their side) is told, and the desk
        // runs on the built-in value of each setting concerned.
        QMessageBox box(QMessageBox::Warning, tr("Instellingen"),
                        tr("De instellingen bevatten fouten; Orlavid gebruikt daarvoor de standaardwaarden."),
                        QMessageBox::Ok);
        box.setObjectName(QStringLiteral("settingsProblems"));
        box.setInformativeText(m_settings.problems.join(QLatin1Char('\n')));
        box.exec();
    }
    // No title and no position of its own: the main window is not shown yet.
    QInputDialog prompt;
    prompt.setObjectName(QStringLiteral("initialsPrompt"));
    prompt.setInputMode(QInputDialog::TextInput);
    prompt.setLabelText(tr("Tik de eerste twee letters van je voornaam"));
    // Qt's entry line would stop at 32767 characters; the initials have no limit.
    if (auto *entry = prompt.findChild<QLineEdit *>())
        entry->setMaxLength(std::numeric_limits<int>::max());
    // The window's faces load while the agent types, once the prompt is up.
    QTimer::singleShot(FontsAfterPromptMs, &prompt, [] { MainWindow::loadFonts(); });
    // Exactly as typed: not trimmed, any case, any length; Cancel gives none.
    const QString initials = prompt.exec() == QDialog::Accepted ? prompt.textValue() : QString();

    // Built only now, so that the prompt costs no more than a bare dialog.
    MainWindow &shown = window();
    shown.showInitials(initials);
    m_session.open(initials);
    centreOnScreen(shown);
    shown.show();
}

StatsWindow *Desk::statsWindow() const
{
    return m_stats;
}

void Desk::showStatistics()
{
    if (!m_stats) {
        m_stats = new StatsWindow(&window());
        connect(m_stats, &StatsWindow::printRequested, this, &Desk::printReport);
    }
    m_stats->showSnapshot(m_session.statistics().callsPerHour());
    m_stats->setWindowState(m_stats->windowState() & ~Qt::WindowMinimized);
    m_stats->show();
    m_stats->raise();
    m_stats->activateWindow();
}

void Desk::printReport(const CallsPerHour &snapshot)
{
    ReportFigures figures;
    std::copy(snapshot.begin(), snapshot.end(), figures.callsPerHour.begin());
    const CallFigures now = m_session.figures();
    figures.averageMinutes = now.averageSeconds / 60;
    figures.averageSeconds = now.averageSeconds % 60;
    figures.callCount = now.callCount;
    figures.date = m_session.now().date();
    m_printer->print(printedReport(figures, QLocale()));
}

void Desk::showTime()
{
    if (m_window)
        m_window->showTime(m_session.now().time());
}

void Desk::showLinkOutcome(bool connected, const QString &message)
{
    QWidget *over = m_window && m_window->isVisible() ? m_window.get() : nullptr;
    auto *box = connected
                    ? new QMessageBox(QMessageBox::Information, tr("Verbinding"), tr("Verbinding OK"),
                                      QMessageBox::Ok, over)
                    : new QMessageBox(QMessageBox::NoIcon, tr("Connect"), message, QMessageBox::Ok, over);
    box->setObjectName(QStringLiteral("linkMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Modal, but not exec(): the link's signal returns at once and the lines
    // keep counting while the message waits for the agent.
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

void Desk::showLinkStatus(const LinkStatus &link)
{
    if (!m_window)
        return;
    QString status;
    switch (link.state) {
    case LinkStatus::State::Connected:
        status = tr("Verbonden met de centrale PC");
        break;
    case LinkStatus::State::Waiting: {
        const QLocale locale;
        const QTime at = m_session.now().addMSecs(link.nextAttemptInMs).time();
        status = tr("Niet verbonden met de centrale PC; volgende poging om %1")
                     .arg(locale.toString(at, clockFormat(locale)));
        break;
    }
    case LinkStatus::State::Connecting:
        status = tr("Niet verbonden met de centrale PC; verbinding wordt gemaakt");
        break;
    case LinkStatus::State::Closed:
        status = tr("Niet verbonden met de centrale PC");
        break;
    }
    m_window->showLinkStatus(status);
    m_window->showHostName(link.hostName);
}

void Desk::showPrintFailure(const QString &message)
{
    QWidget *over = m_stats ? static_cast<QWidget *>(m_stats) : &window();
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Afdrukken"), message, QMessageBox::Ok, over);
    box->setObjectName(QStringLiteral("printFailure"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Not exec(): the lines keep counting while the message waits for the agent.
    box->open();
}

bool Desk::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window.get() || event->type() != QEvent::Close)
        return QObject::eventFilter(watched, event);
    if (!confirmShutDown()) {
        // A close box clicked by mistake must not cost the rest of the day's
        // records: the link stays as it is.
        event->ignore();
        return true;
    }
    m_session.closeLink();
    if (m_stats)
        m_stats->close();
    return false;
}

bool Desk::confirmShutDown()
{
    QMessageBox question(QMessageBox::Question, tr("Afsluiten"), tr("Ben je zeker dat je wil stoppen ?"),
                         QMessageBox::Ok | QMessageBox::Cancel, m_window.get());
    question.setObjectName(QStringLiteral("shutDownQuestion"));
    question.setDefaultButton(QMessageBox::Ok);
    question.setEscapeButton(QMessageBox::Cancel);
    // The close box of the question, like Escape, counts as Cancel.
    return question.exec() == QMessageBox::Ok;
}
