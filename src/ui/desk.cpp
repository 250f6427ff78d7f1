// SPDX-License-Identifier: MIT
#include "desk.h"

#include "appearance.h"
#include "printed_report.h"
#include "records.h"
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
}

Desk::Settings Desk::Settings::builtIn()
{
    SettingsOutcome defaults;
    defaults.settings = builtInDeskSettings();
    return from(defaults);
}

Desk::Settings Desk::Settings::from(const SettingsOutcome &read)
{
    Settings settings;
    settings.centralHost = read.settings.centralHost;
    settings.centralPort = read.settings.centralPort;
    settings.pictureFolder = read.settings.picturesFolder;
    settings.problems = read.problems;
    return settings;
}

Desk::Desk(Settings settings, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_statistics(m_settings.clock)
    , m_lines(m_settings.monotonic)
    , m_printer(new ReportPrinter(this))
{
    m_window.setPictureFolder(m_settings.pictureFolder);
    m_window.installEventFilter(this);
    m_link.setPeer(m_settings.centralHost, m_settings.centralPort);

    connect(&m_window, &MainWindow::toggleRequested, this, &Desk::toggle);
    connect(&m_window, &MainWindow::pauseRequested, &m_lines, &LineTimers::pause);
    connect(&m_window, &MainWindow::pauseAllRequested, &m_lines, &LineTimers::pauseAll);
    connect(&m_window, &MainWindow::undoRequested, &m_statistics, &CallStatistics::undoLast);
    connect(&m_window, &MainWindow::statisticsRequested, this, &Desk::showStatistics);

    connect(&m_lines, &LineTimers::stateChanged, this, [this](int line, LineState state) {
        // A Start/Stop shows every line afterwards.
        if (!m_toggling)
            m_window.showLineState(line, state);
    });
    connect(&m_lines, &LineTimers::lineChanged, this,
            [this](int line) { m_window.showElapsed(line, m_lines.elapsedSeconds(line)); });
    connect(&m_lines, &LineTimers::lineStarted, this, &Desk::sendLineStarted);
    connect(&m_lines, &LineTimers::callEnded, this, &Desk::sendCallEnded);
    connect(&m_statistics, &CallStatistics::changed, this, &Desk::showFigures);

    connect(&m_link, &CentralLink::connected, this, [this] {
        showLinkStatus();
        showLinkOutcome(tr("Verbinding OK"), tr("Verbinding"), true);
    });
    connect(&m_link, &CentralLink::failed, this, [this](const QString &message) {
        showLinkStatus();
        showLinkOutcome(message, tr("Connect"), false);
    });
    connect(&m_link, &CentralLink::disconnected, this, &Desk::showLinkStatus);
    connect(&m_link, &CentralLink::hostNameChanged, &m_window, &MainWindow::showHostName);
    connect(&m_link, &CentralLink::retryScheduled, this, &Desk::showLinkStatus);
    connect(&m_link, &CentralLink::retryStarted, this, &Desk::showLinkStatus);

    connect(m_printer, &ReportPrinter::printFailed, this, &Desk::showPrintFailure);

    m_clockTick.setTimerType(Qt::PreciseTimer);
    m_clockTick.setInterval(ClockMs);
    connect(&m_clockTick, &QTimer::timeout, this, [this] { m_window.showTime(m_settings.clock().time()); });
    m_clockTick.start();
    showLinkStatus();
}

Desk::~Desk() = default;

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
    showFigures();

    // No title and no position of its own: the main window is not shown yet.
    QInputDialog prompt;
    prompt.setObjectName(QStringLiteral("initialsPrompt"));
    prompt.setInputMode(QInputDialog::TextInput);
    prompt.setLabelText(tr("Tik de eerste twee letters van je voornaam"));
    // Qt's entry line would stop at 32767 characters; the initials have no limit.
    if (auto *entry = prompt.findChild<QLineEdit *>())
        entry->setMaxLength(std::numeric_limits<int>::max());
    // Exactly as typed: not trimmed, any case, any length; Cancel gives none.
    m_initials = prompt.exec() == QDialog::Accepted ? prompt.textValue() : QString();
    m_window.showInitials(m_initials);

    m_awaitingFirstOutcome = true;
    m_link.open();
    m_window.showHostName(m_link.hostName());
    showLinkStatus();

    centreOnScreen(m_window);
    m_window.show();
}

StatsWindow *Desk::statsWindow() const
{
    return m_stats;
}

void Desk::toggle(int line)
{
    if (line < 0 || line >= LineTimers::LineCount)
        return;
    m_statistics.offerUndo();
    m_toggling = true;
    m_lines.toggle(line);
    m_toggling = false;
    // Every Start/Stop shows each line's picture anew, so a picture put right
    // on disk shows at the agent's next click.
    for (int i = 0; i < LineTimers::LineCount; ++i)
        m_window.showLineState(i, m_lines.state(i));
}

void Desk::sendLineStarted(int line)
{
    m_link.send(Records::lineStatus(1, line));
    m_link.flush();
}

void Desk::sendCallEnded(int line, qint64 seconds)
{
    m_statistics.endCall(seconds);
    const qint64 average = m_statistics.averageSeconds();
    m_link.send(Records::callSummary(m_initials, m_statistics.callCount(), average / 60, average % 60));
    m_link.send(Records::lineStatus(0, line));
    m_link.flush();
}

void Desk::showFigures()
{
    m_window.showFigures(m_statistics.callCount(), m_statistics.averageSeconds(),
                         m_statistics.lastCallSeconds(), m_statistics.canUndo());
}

void Desk::showStatistics()
{
    if (!m_stats) {
        m_stats = new StatsWindow(&m_window);
        connect(m_stats, &StatsWindow::printRequested, this, &Desk::printReport);
    }
    m_stats->showSnapshot(m_statistics.callsPerHour());
    m_stats->setWindowState(m_stats->windowState() & ~Qt::WindowMinimized);
    m_stats->show();
    m_stats->raise();
    m_stats->activateWindow();
}

void Desk::printReport(const CallsPerHour &snapshot)
{
    ReportFigures figures;
    std::copy(snapshot.begin(), snapshot.end(), figures.callsPerHour.begin());
    const qint64 average = m_statistics.averageSeconds();
    figures.averageMinutes = average / 60;
    figures.averageSeconds = average % 60;
    figures.callCount = m_statistics.callCount();
    figures.date = m_settings.clock().date();
    m_printer->print(printedReport(figures, QLocale()));
}

void Desk::showLinkOutcome(const QString &text, const QString &title, bool information)
{
    // Only the start-up's attempt is told; the link's later attempts are quiet.
    if (!m_awaitingFirstOutcome)
        return;
    m_awaitingFirstOutcome = false;
    auto *box = new QMessageBox(information ? QMessageBox::Information : QMessageBox::NoIcon, title, text,
                                QMessageBox::Ok, m_window.isVisible() ? &m_window : nullptr);
    box->setObjectName(QStringLiteral("linkMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Modal, but not exec(): the link's signal returns at once and the lines
    // keep counting while the message waits for the agent.
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

void Desk::showLinkStatus()
{
    QString status;
    const qint64 next = m_link.nextAttemptInMs();
    if (m_link.isConnected()) {
        status = tr("Verbonden met de centrale PC");
    } else if (next >= 0) {
        const QLocale locale;
        const QTime at = m_settings.clock().addMSecs(next).time();
        status = tr("Niet verbonden met de centrale PC; volgende poging om %1")
                     .arg(locale.toString(at, clockFormat(locale)));
    } else if (m_link.isConnecting()) {
        status = tr("Niet verbonden met de centrale PC; verbinding wordt gemaakt");
    } else {
        status = tr("Niet verbonden met de centrale PC");
    }
    m_window.showLinkStatus(status);
}

void Desk::showPrintFailure(const QString &message)
{
    QWidget *over = m_stats ? static_cast<QWidget *>(m_stats) : &m_window;
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Afdrukken"), message, QMessageBox::Ok, over);
    box->setObjectName(QStringLiteral("printFailure"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Not exec(): the lines keep counting while the message waits for the agent.
    box->open();
}

bool Desk::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != &m_window || event->type() != QEvent::Close)
        return QObject::eventFilter(watched, event);
    if (!confirmShutDown()) {
        // A close box clicked by mistake must not cost the rest of the day's
        // records: the link stays as it is.
        event->ignore();
        return true;
    }
    m_link.close();
    if (m_stats)
        m_stats->close();
    return false;
}

bool Desk::confirmShutDown()
{
    QMessageBox question(QMessageBox::Question, tr("Afsluiten"), tr("Ben je zeker dat je wil stoppen ?"),
                         QMessageBox::Ok | QMessageBox::Cancel, &m_window);
    question.setObjectName(QStringLiteral("shutDownQuestion"));
    question.setDefaultButton(QMessageBox::Ok);
    question.setEscapeButton(QMessageBox::Cancel);
    // The close box of the question, like Escape, counts as Cancel.
    return question.exec() == QMessageBox::Ok;
}
