#include "appearance.h"
#include "desk.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orlavid"));
    QGuiApplication::setDesktopFileName(QStringLiteral("orlavid"));
    applyAppearance();

    Desk desk(Desk::Settings::builtIn());
    desk.start();
    return QApplication::exec();
}
