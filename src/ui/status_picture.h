#pragma once

#include "line_timers.h"

#include <QImage>
#include <QWidget>

/// The status picture box of a line. It shows the window's built-in idle
/// picture until the line's first picture is set, then the picture the line
/// timers read, drawn at the top-left corner at its own size. When that
/// picture could not be read, it shows a stand-in of its own: the box filled
/// in the picture's colour (red for stop, green for go, amber for pause) with
/// the picture's word in it, so the agent still sees the line's state.
class StatusPicture : public QWidget
{
    Q_OBJECT

public:
    explicit StatusPicture(QWidget *parent = nullptr);

    /// Shows @p picture of @p kind; a null picture shows the stand-in of @p kind.
    void setPicture(PictureKind kind, const QImage &picture);

    PictureKind kind() const { return m_kind; }
    /// True while the stand-in is shown in place of an unreadable picture.
    bool showsStandIn() const { return m_kind != PictureKind::BuiltInIdle && m_picture.isNull(); }

    /// The window's own idle picture, 76 x 33 pixels.
    static QImage builtInIdlePicture();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PictureKind m_kind = PictureKind::BuiltInIdle;
    QImage m_picture;
};
