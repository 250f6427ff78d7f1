// SPDX-License-Identifier: MIT
#include "status_picture.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QLoggingCategory>
#include <QPainter>
#include <QtEndian>

// Outside any namespace, as the resource system asks.
static void initResources()
{
    Q_INIT_RESOURCE(ui);
}

Q_LOGGING_CATEGORY(lcPictures, "orlavid.pictures", QtWarningMsg)

namespace {
// A status picture is a small bitmap (76 x 33 pixels, a few kilobytes) read on
// every change of a line: the decoder may allocate 1 MB for it at the most, so
// a stray huge file is refused from its header and never holds up a click.
constexpr int MaxPictureMegabytes = 1;
constexpr int BitmapHeaderBytes = 54;

struct Look
{
    const char *file;
    QColor fill;
    QColor text;
    const char *word;
};

Look lookOf(LineState state)
{
    switch (state) {
    case LineState::Running:
        return {"go.bmp", QColor(0, 176, 0), Qt::white, QT_TRANSLATE_NOOP("StatusPicture", "GO")};
    case LineState::Paused:
        return {"pause.bmp", QColor(255, 176, 0), Qt::black, QT_TRANSLATE_NOOP("StatusPicture", "PAUSE")};
    case LineState::Idle:
        break;
    }
    return {"stop.bmp", QColor(255, 0, 0), Qt::white, QT_TRANSLATE_NOOP("StatusPicture", "STOP")};
}

/// Whether a bitmap of @p size bytes, starting with @p header, holds all the
/// bytes its header promises. Qt decodes a cut-off bitmap without an error and
/// leaves the missing rows undefined.
bool isWholeBitmap(const QByteArray &header, qint64 size)
{
    if (header.size() < BitmapHeaderBytes)
        return false;
    const auto u32 = [&header](int at) { return qFromLittleEndian<quint32>(header.constData() + at); };
    const auto u16 = [&header](int at) { return qFromLittleEndian<quint16>(header.constData() + at); };
    if (u32(2) > size) // the file size the header gives
        return false;
    const quint32 infoSize = u32(14);
    const quint32 compression = u32(30);
    if (infoSize < 40 || compression != 0)
        return true; // no plain rows to count; the size above is all there is to check
    const qint64 width = qint32(u32(18));
    const qint64 height = qAbs(qint64(qint32(u32(22))));
    const qint64 stride = (width * u16(28) + 31) / 32 * 4;
    return qint64(u32(10)) + stride * height <= size;
}
} // namespace

StatusPicture::StatusPicture(QWidget *parent)
    : QWidget(parent)
{
    initResources();
}

void StatusPicture::setFolder(const QString &folder)
{
    m_folder = folder;
}

void StatusPicture::showState(LineState state)
{
    m_shown = true;
    m_state = state;
    m_picture = readBitmap(QDir(m_folder).filePath(QString::fromLatin1(lookOf(state).file)));
    update();
}

QImage StatusPicture::readBitmap(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCInfo(lcPictures) << "cannot open" << path << file.errorString() << "- the stand-in shows";
        return {};
    }
    if (!isWholeBitmap(file.peek(BitmapHeaderBytes), file.size())) {
        qCInfo(lcPictures) << path << "is no whole bitmap - the stand-in shows";
        return {};
    }
    QImageReader reader(&file, "bmp");
    // Bitmaps only: a file of another format is as unusable as a missing one.
    reader.setAutoDetectImageFormat(false);
    reader.setAllocationLimit(MaxPictureMegabytes);
    const QImage picture = reader.read();
    if (picture.isNull())
        qCInfo(lcPictures) << "cannot read" << path << reader.errorString() << "- the stand-in shows";
    return picture;
}

QImage StatusPicture::builtInIdlePicture()
{
    initResources();
    static const QImage idle(QStringLiteral(":/orlavid/idle.bmp"));
    return idle;
}

void StatusPicture::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!m_shown) {
        painter.drawImage(QPoint(0, 0), builtInIdlePicture());
        return;
    }
    if (!m_picture.isNull()) {
        painter.drawImage(QPoint(0, 0), m_picture);
        return;
    }
    const Look look = lookOf(m_state);
    const QRect box = rect().adjusted(0, 0, -1, -1);
    painter.setPen(Qt::black);
    painter.setBrush(look.fill);
    painter.drawRect(box);
    QFont font = this->font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(look.text);
    painter.drawText(box, Qt::AlignCenter, tr(look.word));
}
