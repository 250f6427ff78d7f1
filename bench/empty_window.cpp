// SPDX-License-Identifier: MIT
// The floor the toolkit sets: a Qt Widgets application that shows one empty
// window and does nothing else. The benchmarks measure it the same way as the
// program, in the same run.
//
//   empty_window              one empty window
//   empty_window --second     an empty window that, on Return, closes and
//                             shows a second one: the floor of going from the
//                             initials prompt to the main window
//   empty_window --prompt     a text input dialog alone, shown at once: the
//                             floor of any first window with text in it
//   empty_window --clock      an empty window with one label that shows the
//                             time of day, anew every second: the floor of a
//                             window that keeps a clock
//   empty_window --keys PORT  an empty window that writes ten bytes to
//                             127.0.0.1:PORT for every keypad digit pressed in
//                             it: the floor of a key press reaching the
//                             central PC

#include <QApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QTcpSocket>
#include <QTime>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace {

/// An empty window that hands its key presses to a function.
class KeyWindow : public QWidget
{
public:
    explicit KeyWindow(std::function<void(QKeyEvent *)> onKey)
        : m_onKey(std::move(onKey))
    {
    }

protected:
    void keyPressEvent(QKeyEvent *event) override { m_onKey(event); }

private:
    std::function<void(QKeyEvent *)> m_onKey;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    const QString mode = args.value(1);
    const QSize size(380, 381); // the size of the program's main window

    if (mode == QLatin1String("--second")) {
        QWidget second;
        second.setWindowTitle(QStringLiteral("Empty Qt window 2"));
        second.resize(size);
        KeyWindow first([&](QKeyEvent *event) {
            if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
                return;
            first.close();
            second.show();
        });
        first.setWindowTitle(QStringLiteral("Empty Qt window 1"));
        first.resize(280, 94); // the size of the initials prompt
        first.show();
        return QApplication::exec();
    }

    if (mode == QLatin1String("--prompt")) {
        QInputDialog prompt;
        prompt.setInputMode(QInputDialog::TextInput);
        prompt.setLabelText(QStringLiteral("Tik de eerste twee letters van je voornaam"));
        prompt.show();
        return QApplication::exec();
    }

    if (mode == QLatin1String("--clock")) {
        QWidget window;
        window.setWindowTitle(QStringLiteral("Empty Qt window"));
        window.resize(size);
        QLabel clock(&window);
        clock.setGeometry(288, 320, 81, 17); // where the main window has its clock
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, &clock, [&clock] {
            clock.setText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
        });
        tick.start(1000);
        window.show();
        return QApplication::exec();
    }

    if (mode == QLatin1String("--keys")) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(args.value(2).toUInt()));
        if (!socket.waitForConnected(10000))
            return 1;
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        KeyWindow window([&socket](QKeyEvent *event) {
            if (event->modifiers().testFlag(Qt::KeypadModifier) && event->key() >= Qt::Key_0 &&
                event->key() <= Qt::Key_9)
                socket.write("0123456789");
        });
        window.setWindowTitle(QStringLiteral("Empty Qt window"));
        window.resize(size);
        window.show();
        return QApplication::exec();
    }

    QWidget window;
    window.setWindowTitle(QStringLiteral("Empty Qt window"));
    window.resize(size);
    window.show();
    return QApplication::exec();
}
