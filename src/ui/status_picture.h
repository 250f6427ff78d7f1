// SPDX-License-Identifier: MIT
#pragma once

#include "line_timers.h"

#include <QImage>
#include <QString>
#include <QWidget>

/// The status picture box of a line. It shows the window's built-in idle
/// picture until the line's state is first shown, then the state's picture
/// (stop.bmp idle, go.bmp running, pause.bmp paused), read anew from the
/// pictures folder each time, so a picture replaced on disk shows at the next
/// change. It is drawn at the top-left corner at its own size. When the file
/// cannot be read, the box shows a stand-in of its own: filled in the state's
/// colour (red, green, amber) with the picture's word in it, so the agent
/// still sees the line's state.
class StatusPicture : public QWidget
{
    Q_OBJECT

public:
    explicit StatusPicture(QWidget *parent = nullptr);

    /// The folder that holds stop.bmp, go.bmp and pause.bmp.
    void setFolder(const QString &folder);

    /// Shows the picture of @p state, read from the folder now.
    void showState(LineState state);

    /// The window's own idle picture, 76 x 33 pixels.
    static QImage builtInIdlePicture();
    /// The bitmap in @p path, or a null image when it is missing, unreadable,
    /// cut off, too large or no bitmap.
    static QImage readBitmap(const QString &path);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_folder;
    bool m_shown = false; ///< false until a state is first shown: the built-in picture
    LineState m_state = LineState::Idle;
    QImage m_picture;
};
