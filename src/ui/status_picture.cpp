#include "status_picture.h"

#include <QPainter>

// Outside any namespace, as the resource system asks.
static void initResources()
{
    Q_INIT_RESOURCE(ui);
}

namespace {
struct StandIn
{
    QColor fill;
    QColor text;
    const char *word;
};

StandIn standInOf(PictureKind kind)
{
    switch (kind) {
    case PictureKind::Go:
        return {QColor(0, 176, 0), Qt::white, "GO"};
    case PictureKind::Pause:
        return {QColor(255, 176, 0), Qt::black, "PAUSE"};
    case PictureKind::Stop:
    case PictureKind::BuiltInIdle:
        break;
    }
    return {QColor(255, 0, 0), Qt::white, "STOP"};
}
} // namespace

StatusPicture::StatusPicture(QWidget *parent)
    : QWidget(parent)
{
    initResources();
}

void StatusPicture::setPicture(PictureKind kind, const QImage &picture)
{
    // The window shows each line after every tick; an unchanged picture
    // needs no repaint.
    if (kind == m_kind && picture.cacheKey() == m_picture.cacheKey())
        return;
    m_kind = kind;
    m_picture = picture;
    update();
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
    if (m_kind == PictureKind::BuiltInIdle) {
        painter.drawImage(QPoint(0, 0), builtInIdlePicture());
        return;
    }
    if (!m_picture.isNull()) {
        painter.drawImage(QPoint(0, 0), m_picture);
        return;
    }
    const StandIn standIn = standInOf(m_kind);
    const QRect box = rect().adjusted(0, 0, -1, -1);
    painter.setPen(Qt::black);
    painter.setBrush(standIn.fill);
    painter.drawRect(box);
    QFont font = this->font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(standIn.text);
    painter.drawText(box, Qt::AlignCenter, QString::fromLatin1(standIn.word));
}
