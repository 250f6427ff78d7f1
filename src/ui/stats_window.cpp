#include "stats_window.h"

#include "appearance.h"
#include "call_statistics.h"
#include "main_window.h"
#include "print_system.h"
#include "printed_report.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>

StatsWindow::StatsWindow(const MainWindow &main, ReportPrinter &printer, TimeSource clock, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_main(main)
    , m_printer(printer)
    , m_clock(std::move(clock))
{
    setObjectName(QStringLiteral("frmRapport"));
    setWindowTitle(QStringLiteral("Rapport"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(windowsFont(QStringLiteral("Arial"), 8.25, false));
    setFixedSize(twipsToPixels(4005), twipsToPixels(4620));

    const QFont valueFont = windowsFont(QStringLiteral("MS Sans Serif"), 8.25, true);
    for (int row = 0; row < RowCount; ++row) {
        const int top = 480 + 360 * row;
        const int firstHour = 8 + row;
        const int lastHour = firstHour + 1;
        auto *caption = new QLabel(QStringLiteral("%1 - %2 :").arg(firstHour).arg(lastHour), this);
        caption->setObjectName(QStringLiteral("Label%1").arg(row + 1));
        caption->setGeometry(twipsRect(240, top, 615, 255));
        caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        m_captions.at(static_cast<std::size_t>(row)) = caption;

        auto *value = new QLabel(this);
        value->setObjectName(QStringLiteral("lblCalls%1").arg(firstHour));
        value->setGeometry(twipsRect(1320, top, 615, 255));
        value->setFont(valueFont);
        value->setTextFormat(Qt::PlainText);
        value->setFrameStyle(QFrame::Box | QFrame::Plain);
        value->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        m_values.at(static_cast<std::size_t>(row)) = value;
        value->setAccessibleName(
            QStringLiteral("Calls van %1 tot %2 uur").arg(8 + row).arg(row == 10 ? 20 : 9 + row));
    }

    const auto addButton = [this](const char *name, const QString &text, int top) {
        auto *button = new QPushButton(text, this);
        button->setObjectName(QString::fromLatin1(name));
        button->setGeometry(twipsRect(2400, top, 1335, 495));
        return button;
    };
    m_print = addButton("Command1", QStringLiteral("Print"), 480);
    m_cancel = addButton("Command2", QStringLiteral("Cancel"), 1080);
    m_print->setAccessibleName(QStringLiteral("Rapport afdrukken"));
    m_cancel->setAccessibleName(QStringLiteral("Venster sluiten"));
    connect(m_print, &QPushButton::clicked, this, &StatsWindow::Command1_Click);
    connect(m_cancel, &QPushButton::clicked, this, &StatsWindow::Command2_Click);
    setTabOrder(m_print, m_cancel);
    m_print->setFocus();
}

void StatsWindow::fill(const CallStatistics &statistics)
{
    for (int row = 0; row < RowCount; ++row)
        value(row)->setText(QString::number(statistics.CallsPerHour(row)));
}

void StatsWindow::Command1_Click()
{
    ReportValues values;
    for (int row = 0; row < RowCount; ++row) {
        values.captions.at(static_cast<std::size_t>(row)) = caption(row)->text();
        values.values.at(static_cast<std::size_t>(row)) = value(row)->text();
    }
    values.gemMin = m_main.lblGemMin()->text();
    values.gemSec = m_main.lblGemSec()->text();
    values.aantalCalls = m_main.lblAantCalls()->text();
    values.date = m_clock().date();
    m_gemMin = padToTwo(values.gemMin);
    m_gemSec = padToTwo(values.gemSec);
    m_printer.print(printedReport(values, QLocale()));
}

void StatsWindow::Command2_Click()
{
    close();
}

void StatsWindow::keyPressEvent(QKeyEvent *event)
{
    // Enter presses the button that has the focus, as Space does; there is no
    // default button for it to press otherwise.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto *focused = qobject_cast<QPushButton *>(focusWidget())) {
            focused->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void StatsWindow::setVisible(bool visible)
{
    if (visible && !m_placed) {
        m_placed = true;
        centreOnScreen(*this);
    }
    QWidget::setVisible(visible);
}
