#pragma once

#include "call_statistics.h"
#include "dialog_answerer.h"
#include "fixed_clock.h"
#include "line_timers.h"
#include "main_window.h"
#include "picture_folder.h"

#include <QTest>

/// The timing of one desk at a fixed time of day, with its own pictures, and
/// its main window. The start-up asks for the initials and then reports the
/// outcome of its attempt to connect; the agent answers both.
struct WindowDesk
{
    FixedClock clock{QTime(10, 30)};
    ManualMonotonic monotonic;
    PictureFolder folder;
    PictureReader pictures{folder.folder()};
    CallStatistics statistics{clock.source()};
    LineTimers lines{statistics, pictures, monotonic.source()};
    DialogAnswerer answerer;
    MainWindow window{lines, statistics, clock.source()};

    WindowDesk() { answerer.then(DialogAnswerer::type({})).then(DialogAnswerer::press(QMessageBox::Ok)); }

    /// Shows the window through the whole start-up, and makes it the active one.
    void show()
    {
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(answerer.done(), 20000);
        // The agent comes back to the window once the message is closed.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }
};
