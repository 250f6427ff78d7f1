// SPDX-License-Identifier: MIT
#pragma once

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

/// A temporary folder holding three small, valid status bitmaps.
class PictureFolder
{
public:
    PictureFolder()
    {
        // The files are written in the constructor body, after m_dir exists, so path() can already
        // point into the folder.
        for (const char *name : {"stop.bmp", "go.bmp", "pause.bmp"}) {
            QImage image(76, 33, QImage::Format_RGB32);
            image.fill(Qt::white);
            image.save(path(QString::fromLatin1(name)), "BMP");
        }
    }

    QString folder() const { return m_dir.path(); }
    // Joins fileName onto the folder's path without checking that the file exists, so any name
    // gives a path inside the folder.
    QString path(const QString &fileName) const { return QDir(m_dir.path()).filePath(fileName); }

private:
    // QTemporaryDir removes the folder and the bitmaps in it when the object is destroyed.
    QTemporaryDir m_dir;
};
