#pragma once

#include "picture_reader.h"

#include <QDir>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>

/// A temporary folder holding three small, valid status bitmaps.
class PictureFolder
{
public:
    PictureFolder()
    {
        for (const char *name : {"stop.bmp", "go.bmp", "pause.bmp"}) {
            QImage image(76, 33, QImage::Format_RGB32);
            image.fill(Qt::white);
            image.save(path(QString::fromLatin1(name)), "BMP");
        }
    }

    QString folder() const { return m_dir.path(); }
    QString path(const QString &fileName) const { return QDir(m_dir.path()).filePath(fileName); }

private:
    QTemporaryDir m_dir;
};

/// A picture reader that records the name of every file it is asked to read.
class RecordingPictureReader : public PictureReader
{
public:
    using PictureReader::PictureReader;

    QImage read(const QString &fileName) override
    {
        reads.append(fileName);
        return PictureReader::read(fileName);
    }

    QStringList reads;
};
