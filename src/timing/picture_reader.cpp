#include "picture_reader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>

namespace {
// A status picture is a small bitmap; anything much larger is refused before
// it is decoded, so a stray huge file cannot hold up a click.
constexpr int MaxPictureSide = 4096;
} // namespace

PictureReader::PictureReader(QString folder)
    : m_folder(std::move(folder))
{
}

QImage PictureReader::read(const QString &fileName)
{
    const QString path = QDir(m_folder).filePath(fileName);
    if (!QFileInfo(path).isFile())
        return {};
    QImageReader reader(path, "bmp");
    // Bitmaps only: a file of another format is as unusable as a missing one.
    reader.setAutoDetectImageFormat(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > MaxPictureSide || size.height() > MaxPictureSide)
        return {};
    return reader.read();
}

QString PictureReader::builtInFolder()
{
    const QString configured = QStringLiteral(ORLAVID_PICTURE_DIR);
    if (QDir::isAbsolutePath(configured))
        return configured;
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).filePath(configured));
}
