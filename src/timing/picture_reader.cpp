#include "picture_reader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QtEndian>

namespace {
// A status picture is a small bitmap (76 x 33 pixels, a few kilobytes). It is
// read on every change of a line, so anything far larger is refused before it
// is read or decoded: a stray huge file must not hold up a click.
constexpr qint64 MaxPictureBytes = 256 * 1024;
constexpr int MaxPictureSide = 1024;
constexpr int BitmapHeaderBytes = 54;

/// Whether a bitmap file holds all the bytes its header promises. Qt decodes a
/// cut-off bitmap without an error and leaves the missing rows undefined.
bool isWholeBitmap(const QByteArray &bytes)
{
    if (bytes.size() < BitmapHeaderBytes)
        return false;
    const auto u32 = [&bytes](int at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
    const auto u16 = [&bytes](int at) { return qFromLittleEndian<quint16>(bytes.constData() + at); };
    if (u32(2) > quint32(bytes.size())) // the file size the header gives
        return false;
    const quint32 infoSize = u32(14);
    const quint32 compression = u32(30);
    if (infoSize < 40 || compression != 0)
        return true; // no plain rows to count; the size above is all there is to check
    const qint64 width = qint32(u32(18));
    const qint64 height = qAbs(qint64(qint32(u32(22))));
    const qint64 stride = (width * u16(28) + 31) / 32 * 4;
    return qint64(u32(10)) + stride * height <= bytes.size();
}
} // namespace

PictureReader::PictureReader(QString folder)
    : m_folder(std::move(folder))
{
}

QImage PictureReader::read(const QString &fileName)
{
    const QString path = QDir(m_folder).filePath(fileName);
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > MaxPictureBytes)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.read(MaxPictureBytes + 1);
    if (bytes.size() > MaxPictureBytes || !isWholeBitmap(bytes))
        return {};
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "bmp");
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
