// SPDX-License-Identifier: MIT
#include "stats_window.h"

#include "appearance.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

StatsWindow::StatsWindow(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("frmRapport"));
    setWindowTitle(tr("Rapport"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(windowsFont(QStringLiteral("Arial"), 8.25, false));
    setFixedSize(twipsToPixels(4005), twipsToPixels(4620));

    const QFont valueFont = windowsFont(QStringLiteral("MS Sans Serif"), 8.25, true);
    for (int row = 0; row < RowCount; ++row) {
        const int top = 480 + 360 * row;
        const int firstHour = 8 + row;
        auto *caption = new QLabel(tr("%1 - %2 :").arg(firstHour).arg(firstHour + 1), this);
        caption->setObjectName(QStringLiteral("Label%1").arg(row + 1));
        caption->setGeometry(twipsRect(240, top, 615, 255));
        caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);

        auto *value = new QLabel(this);
        value->setObjectName(QStringLiteral("lblCalls%1").arg(firstHour));
        value->setGeometry(twipsRect(1320, top, 615, 255));
        value->setFont(valueFont);
        value->setTextFormat(Qt::PlainText);
        value->setFrameStyle(QFrame::Box | QFrame::Plain);
        value->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        // The last row holds the hours 18 and 19 together.
        value->setAccessibleName(
            tr("Calls van %1 tot %2 uur").arg(firstHour).arg(row == 10 ? 20 : firstHour + 1));
        m_values.at(static_cast<std::size_t>(row)) = value;
    }

    const auto addButton = [this](const char *name, const QString &text, int top) {
        auto *button = new QPushButton(text, this);
        button->setObjectName(QString::fromLatin1(name));
        button->setGeometry(twipsRect(2400, top, 1335, 495));
        return button;
    };
    QPushButton *print = addButton("Command1", tr("Print"), 480);
    QPushButton *cancel = addButton("Command2", tr("Cancel"), 1080);
    print->setAccessibleName(tr("Rapport afdrukken"));
    cancel->setAccessibleName(tr("Venster sluiten"));
    connect(print, &QPushButton::clicked, this, [this] { Q_EMIT printRequested(m_snapshot); });
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    setTabOrder(print, cancel);
    print->setFocus();
    centreOnScreen(*this);
}

void StatsWindow::showSnapshot(const CallsPerHour &snapshot)
{
    m_snapshot = snapshot;
    for (std::size_t row = 0; row < m_values.size(); ++row)
        m_values.at(row)->setText(QString::number(snapshot.at(row)));
}

void StatsWindow::keyPressEvent(QKeyEvent *event)
{
    if (!pressFocusedButton(*this, *event))
        QWidget::keyPressEvent(event);
}
