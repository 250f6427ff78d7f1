#include "appearance.h"
#include "call_statistics.h"
#include "line_timers.h"
#include "main_window.h"
#include "picture_reader.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orlavid"));
    applyAppearance();

    CallStatistics statistics;
    PictureReader pictures(PictureReader::builtInFolder());
    LineTimers lines(statistics, pictures);
    MainWindow window(lines, statistics);
    window.show();
    return QApplication::exec();
}
