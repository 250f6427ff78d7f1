// SPDX-License-Identifier: MIT
#include "appearance.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QWidget>
#include <QWindow>

namespace {
const char *const faceProperty = "orlavidFace";
const char *const frameCentringName = "frameCentring";

/// Where @p window's frame, @p frame around it, is in the middle of @p screen.
QRect centredFrame(const QWidget &window, const QMargins &frame, const QScreen &screen)
{
    QRect outer(QPoint(0, 0), window.size().grownBy(frame));
    outer.moveCenter(screen.availableGeometry().center());
    return outer;
}

/// Centres a window's frame once more as the window manager shows it: only
/// then does X11 tell the frame, which the window was centred without.
class FrameCentring : public QObject
{
public:
    explicit FrameCentring(QWidget &window)
        : QObject(&window)
        , m_window(window)
    {
        setObjectName(QLatin1String(frameCentringName));
        window.windowHandle()->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *handle = qobject_cast<QWindow *>(watched);
        if (event->type() != QEvent::Expose || !handle || !handle->isExposed())
            return false;
        handle->removeEventFilter(this);
        // Placed by its inner area: how a window manager takes a position of
        // the frame depends on hints that may not have reached it yet.
        const QMargins frame = handle->frameMargins();
        if (QScreen *screen = handle->screen())
            m_window.setGeometry(centredFrame(m_window, frame, *screen).marginsRemoved(frame));
        deleteLater();
        return false;
    }

private:
    QWidget &m_window;
};

} // namespace

QRect twipsRect(int left, int top, int width, int height)
{
    return {twipsToPixels(left), twipsToPixels(top), twipsToPixels(width), twipsToPixels(height)};
}

void applyAppearance()
{
    const QString liberation = QStringLiteral("Liberation Sans");
    QFont::insertSubstitution(QStringLiteral("Arial"), liberation);
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), liberation);
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
}

QFont windowsFont(const QString &family, qreal points, bool bold, bool underline)
{
    QFont font(family);
    font.setPointSizeF(points);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    font.setUnderline(underline);
    return font;
}

void fitCaption(QLabel &label)
{
    QFont font = label.font();
    const QString text = label.text();
    const qreal excess = QFontMetricsF(font).horizontalAdvance(text) - label.contentsRect().width();
    if (excess <= 0 || text.isEmpty())
        return;
    // Half a pixel to spare, for the last letter's overhang.
    font.setLetterSpacing(QFont::AbsoluteSpacing, -(excess + 0.5) / static_cast<qreal>(text.size()));
    label.setFont(font);
}

void setButtonFace(QPushButton &button, const QColor &colour)
{
    if (button.property(faceProperty).value<QColor>() == colour)
        return;
    button.setProperty(faceProperty, colour);
    QPalette palette = button.palette();
    palette.setColor(QPalette::Button, colour);
    button.setPalette(palette);
    // A style sheet with a border of its own: then no style lays its gradient
    // over the face, and the face shows the colour itself. The one-pixel
    // bevel leaves the caption the whole width of the button but two pixels.
    button.setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: black; padding: 0px;"
                                        " border-style: solid; border-width: 1px;"
                                        " border-color: white #404040 #404040 white; }"
                                        "QPushButton:pressed { border-color: #404040 white white #404040; }"
                                        "QPushButton:focus { border-color: black; }")
                             .arg(colour.name()));
}

void centreOnScreen(QWidget &window)
{
    // The frame counts: the whole window is centred, title bar included. A
    // window of its own with a parent (the statistics window) is never made
    // native here: that would make every control of the parent a native
    // window too. It takes the frame and the screen of its top-level, which
    // the same window manager frames alike. A window without one is centred
    // with the frame the platform knows before it is shown, none on X11, and
    // again by its frame once the window manager has framed it.
    QWidget *parent = window.parentWidget();
    QWidget &framed = parent ? *parent->window() : window;
    if (!parent)
        window.winId(); // makes the platform window, which knows the frame
    const QWindow *handle = framed.windowHandle();
    const QMargins frame = handle ? handle->frameMargins() : QMargins();
    QScreen *screen = framed.screen() ? framed.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // A window's position is its frame's.
    window.move(centredFrame(window, frame, *screen).topLeft());
    if (!parent && !window.isVisible() &&
        !window.findChild<QObject *>(QLatin1String(frameCentringName), Qt::FindDirectChildrenOnly))
        new FrameCentring(window);
}

bool pressFocusedButton(QWidget &window, const QKeyEvent &event)
{
    if (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter)
        return false;
    auto *focused = qobject_cast<QPushButton *>(window.focusWidget());
    if (!focused || !focused->isEnabled())
        return false;
    focused->click();
    return true;
}

QString clockFormat(const QLocale &locale)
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
