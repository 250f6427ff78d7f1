#include "appearance.h"
#include "call_statistics.h"
#include "line_timers.h"
#include "main_window.h"
#include "picture_reader.h"
#include "report_records.h"

#include <QApplication>
#include <QLineEdit>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orlavid"));
    QGuiApplication::setDesktopFileName(QStringLiteral("orlavid"));
    applyAppearance();

    CallStatistics statistics;
    PictureReader pictures(PictureReader::builtInFolder());
    LineTimers lines(statistics, pictures);
    MainWindow window(lines, statistics);

    // The records are wired to the line timers before the start-up sequence
    // runs; they read the initials anew for every call summary.
    ReportRecords records(window.Socket1(), [&window] { return window.txtNaam()->text(); });
    lines.setReportListener(&records);

    window.show(); // runs the start-up sequence before the window appears
    return QApplication::exec();
}
