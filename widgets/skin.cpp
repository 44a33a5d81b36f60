/*
 * Gives a frameless window its shape from a skin picture. opaqueRegion() turns the pixels that
 * differ from the key colour into rectangles. applyOutline() clips that region to the skin's
 * current size, shifts it by the skin's position and sets it as the window's mask, and
 * paintEvent() draws the picture clipped to the same region. Changing the picture, key colour or
 * height recomputes the outline. An event filter on the window turns left-button presses into a
 * system move, or into a manual drag tracked by grabOffset_.
 */
#include "skin.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

Skin::Skin(QWidget* window, const QImage& picture, QPoint position)
    : QWidget(window), window_(window)
{
    window_->setWindowFlag(Qt::FramelessWindowHint, true);
    move(position);
    lower();
    window_->installEventFilter(this);
    setPicture(picture);
}

QRegion Skin::opaqueRegion(const QImage& picture, QRgb transparentColor)
{
    QRegion region;
    if (picture.isNull())
        return region;
    const QImage img = picture.convertToFormat(QImage::Format_RGB32);
    // Alpha is masked off on both sides, so only RGB is compared.
    const QRgb key = transparentColor & 0x00FFFFFF;
    // Runs of opaque pixels per row, merged with identical runs of the rows below, keep the
    // region's rectangle count near that of the outline's edges.
    QList<QRect> rects;
    QList<QRect> open;  // runs of the previous row still growing downwards
    for (int y = 0; y < img.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        QList<QRect> runs;
        for (int x = 0; x < img.width();) {
            while (x < img.width() && (line[x] & 0x00FFFFFF) == key)
                ++x;
            const int start = x;
            while (x < img.width() && (line[x] & 0x00FFFFFF) != key)
                ++x;
            if (x > start)
                runs.append(QRect(start, y, x - start, 1));
        }
        QList<QRect> next;
        for (QRect run : runs) {
            bool extended = false;
            for (QRect& o : open) {
                // A run continues an open rectangle only with exactly the same left and right. For
                // example, x 3..7 on rows 0 to 2 becomes one 5×3 rectangle.
                if (o.left() == run.left() && o.right() == run.right()) {
                    o.setBottom(y);
                    next.append(o);
                    // Nulling the carried entry keeps the flush loop below from also emitting it.
                    o = QRect();
                    extended = true;
                    break;
                }
            }
            if (!extended)
                next.append(run);
        }
        for (const QRect& o : open)
            if (!o.isNull())
                rects.append(o);
        open = next;
    }
    rects.append(open);
    region.setRects(rects.constData(), int(rects.size()));
    return region;
}

void Skin::setPicture(const QImage& picture)
{
    picture_ = picture;
    opaque_ = opaqueRegion(picture_, transparent_);
    resize(picture_.size());
    applyOutline();
    update();
}

void Skin::setTransparentColor(QRgb color)
{
    transparent_ = color;
    opaque_ = opaqueRegion(picture_, transparent_);
    applyOutline();
    update();
}

void Skin::setSkinHeight(int h)
{
    resize(width(), qMax(0, h));
    applyOutline();
}

QRegion Skin::windowOutline() const
{
    // Clipping to the skin's size lets setSkinHeight() cut the outline. With the skin at (2, -1),
    // picture pixel (0, 1) lands at window (2, 0).
    return opaque_.intersected(QRect(0, 0, width(), height())).translated(pos());
}

void Skin::applyOutline()
{
    const QRegion outline = windowOutline();
    // An empty mask would mean "no mask" to Qt and show the whole window: leave it unmasked.
    if (outline.isEmpty())
        window_->clearMask();
    else
        window_->setMask(outline);
}

void Skin::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setClipRegion(opaque_);
    p.drawImage(0, 0, picture_);
}

bool Skin::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_ || !draggable_)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton)
            break;
        // The window manager moves the window best where it can; otherwise move it ourselves.
        if (QWindow* handle = window_->windowHandle(); handle && handle->startSystemMove())
            return true;
        dragging_ = true;
        // For example, a press at screen (500, 300) with the window at (400, 250) stores (100,
        // 50), and a move to (520, 310) puts the window at (420, 260).
        grabOffset_ = me->globalPosition().toPoint() - window_->pos();
        return true;
    }
    case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (!dragging_ || !(me->buttons() & Qt::LeftButton))
            break;
        window_->move(me->globalPosition().toPoint() - grabOffset_);
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (dragging_ && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            dragging_ = false;
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
