/*
 * Implements TPNGButton around a single paint buffer, fImageDisabled. The holders keep PNG bytes,
 * the FStream members cache copies of them, and choosePicture decodes the picture that the state
 * and hover call for into the buffer before paintButton draws frame, picture and caption. Most
 * setters repaint through repaintNow, which decodes before painting so a PngError reaches their
 * caller. Paints Qt starts and every mouse, hover and enabled handler run through guarded, which
 * turns the error into a queued pictureError.
 */
#include "pngbutton.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QtDebug>
#include <qdrawutil.h>

namespace {

// The desktop's button colours; they follow the application palette, not a parent's.
QColor systemColour(QPalette::ColorGroup group, QPalette::ColorRole role)
{
    return QGuiApplication::palette().color(group, role);
}

// One-pixel 3-D frame along the edge of r; r shrinks by one pixel on every side.
void frame3D(QPainter& painter, QRect& r, const QColor& topLeft, const QColor& bottomRight)
{
    if (r.width() <= 0 || r.height() <= 0)
        return;
    const int left = r.left(), top = r.top(), right = r.right(), bottom = r.bottom();
    // The top and left edges stop one pixel short, so two corners take the bottom-right colour:
    // for a 23x23 rect the top row covers x 0..21 and the right column all 23 rows at x 22.
    painter.fillRect(QRect(left, top, r.width() - 1, 1), topLeft);
    painter.fillRect(QRect(left, top, 1, r.height() - 1), topLeft);
    painter.fillRect(QRect(right, top, 1, r.height()), bottomRight);
    painter.fillRect(QRect(left, bottom, r.width(), 1), bottomRight);
    r.adjust(1, 1, -1, -1);
}

} // namespace

void DimImageAlpha(PngImage& image)
{
    if (image.isEmpty())
        return;
    const int type = image.colourType();
    // Greyscale types return before createAlpha, so they are never dimmed.
    if (type == PngGreyscale || type == PngGreyscaleAlpha)
        return;
    image.createAlpha();
    if (image.colourType() == PngPalette)
        return;
    for (int y = 0; y < image.height(); ++y) {
        QRgb* line = image.argbScanLine(y);
        if (!line)
            return;
        // Integer division by 3: opaque 255 becomes 85, and 100 becomes 33.
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgba(qRed(line[x]), qGreen(line[x]), qBlue(line[x]), qAlpha(line[x]) / 3);
    }
}

TPNGButton::Placement TPNGButton::computePlacement(TPNGButtonLayout layout, QSize button,
                                                   QSize picture, bool hasCaption, QSize caption,
                                                   int spacing, bool pressed)
{
    const int IW = picture.width();
    int IH = picture.height();
    int TW = 0, TH = 0;
    if (hasCaption) {
        TW = caption.width();
        TH = caption.height();
        // With a caption the picture counts 4 extra pixels high, which acts as the gap in the
        // above and below layouts.
        IH += 4;
    }
    const int D = pressed ? 2 : 0;
    const int W = button.width(), H = button.height();
    // Integer division truncates toward zero, so a picture wider than the button is centred
    // the way the original arithmetic did it.
    Placement p;
    // For W=23 and IW=16 this gives IX=3; a 30-pixel caption gives TX=(23-30)/2=-3.
    p.IX = (W - IW) / 2 + D;
    p.TX = (W - TW) / 2 + D;
    p.TY = (H - TH) / 2;
    p.IY = (H - IH) / 2;
    // Above: H=23, a 16-high picture and a 13-high caption give IH=20, IY=(23-20-13)/2=-5 and
    // TY=15, centring the pair as a block. The left and right cases recompute IX and TX without D,
    // so there a press shifts only vertically; spacing is used only in those two cases.
    switch (layout) {
    case pbsImageAbove:
        p.IY = (H - IH - TH) / 2;
        p.TY = p.IY + IH;
        break;
    case pbsImageBellow:
        p.TY = (H - IH - TH) / 2;
        p.IY = p.TY + TH;
        break;
    case pbsImageLeft:
        p.IX = (W - IW - TW) / 2;
        p.TX = p.IX + IW + spacing;
        break;
    case pbsImageRight:
        p.TX = (W - IW - TW) / 2;
        p.IX = p.TX + TW + spacing;
        break;
    }
    p.IY += D;
    p.TY += D;
    return p;
}

TPNGButton::TPNGButton(QWidget* parent) : QWidget(parent)
{
    CacheImageNormal();
    CacheImageDown();
    CacheImageOver();
    // Hover is tracked from plain mouse moves too, not only while a button is held.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    resize(23, 23);
}

TPNGButton::~TPNGButton() = default;

void TPNGButton::setButtonLayout(TPNGButtonLayout value)
{
    FButtonLayout = value;
    repaintNow();
}

void TPNGButton::setCaption(const QString& value)
{
    FCaption = value;
    repaintNow();
}

void TPNGButton::setSpacing(int value)
{
    // Unlike most setters this one skips equal values and only schedules a paint with update(), so
    // decoding happens in paintEvent under guarded and cannot throw here.
    if (value == FSpacing)
        return;
    FSpacing = value;
    update();
}

void TPNGButton::setButtonStyle(TPNGButtonStyle value)
{
    fButtonStyle = value;
    repaintNow();
}

void TPNGButton::setButtonState(TPNGButtonState value)
{
    FButtonState = value;
    repaintNow();
}

void TPNGButton::setHint(const QString& value)
{
    m_hint = value;
    updateToolTip();
}

void TPNGButton::setShowHint(bool value)
{
    m_showHint = value;
    updateToolTip();
}

void TPNGButton::updateToolTip()
{
    setToolTip(m_showHint ? m_hint : QString());
}

void TPNGButton::setImageNormal(const PngPicture& picture)
{
    fImageNormal.assign(picture);
    CacheImageNormal();
    // The buffer now holds the decoded normal picture; a disabled button keeps this dimmed copy,
    // while for an enabled one choosePicture decodes the normal bytes over it.
    DimImageAlpha(fImageDisabled);
    repaintNow();
}

void TPNGButton::setImageDown(const PngPicture& picture)
{
    FImageDown.assign(picture);
    // The down and over pictures are only copied here; bad bytes surface when they are first
    // chosen for a paint.
    CacheImageDown();
    repaintNow();
}

void TPNGButton::setImageOver(const PngPicture& picture)
{
    fImageOver.assign(picture);
    CacheImageOver();
    repaintNow();
}

void TPNGButton::CacheImageNormal()
{
    if (fImageNormal.isEmpty())
        return;
    FStreamImageNormal = fImageNormal.data();
    if (!FStreamImageNormal.isEmpty()) {
        fImageBotao.loadFromBytes(FStreamImageNormal);
        // Decodes at once, so a bad normal picture throws PngError out of the caller.
        fImageDisabled = fImageBotao;
    }
}

void TPNGButton::CacheImageDown()
{
    if (!FImageDown.isEmpty())
        FStreamImageDown = FImageDown.data();
}

void TPNGButton::CacheImageOver()
{
    if (!fImageOver.isEmpty())
        FStreamImageOver = fImageOver.data();
}

void TPNGButton::decodeIntoPaintBuffer(QByteArray& stream, void (TPNGButton::*cache)())
{
    // The cache is empty when a holder was filled through its accessor; filling it here decodes
    // the picture on first use. If it stays empty, the buffer keeps its previous picture.
    if (stream.isEmpty())
        (this->*cache)();
    if (!stream.isEmpty())
        fImageDisabled.loadFromBytes(stream);
}

void TPNGButton::choosePicture()
{
    const bool pressed = FButtonState == pbsDown && fMouseOverControl;
    // Priority runs pressed, then hover on an enabled button, then the kept dimmed buffer, then
    // normal; with no picture at all the buffer is left as it was.
    if (pressed && !FImageDown.isEmpty())
        decodeIntoPaintBuffer(FStreamImageDown, &TPNGButton::CacheImageDown);
    else if (fMouseOverControl && !fImageOver.isEmpty() && isEnabled())
        decodeIntoPaintBuffer(FStreamImageOver, &TPNGButton::CacheImageOver);
    else if (FButtonState == pbsDisabled && !fImageDisabled.isEmpty())
        return; // the dimmed picture made when the button was disabled
    else if (!fImageNormal.isEmpty())
        decodeIntoPaintBuffer(FStreamImageNormal, &TPNGButton::CacheImageNormal);
}

void TPNGButton::repaintNow()
{
    // Hidden or with updates off, choosePicture is skipped, so a bad down or over picture set then
    // is met only at a later paint, through pictureError.
    if (!isVisible() || !updatesEnabled())
        return; // nothing is painted, so nothing is decoded either
    choosePicture();
    // repaint() paints synchronously, so the flag is true only for the paintEvent it triggers,
    // which then skips decoding again.
    m_pictureChosen = true;
    repaint();
    m_pictureChosen = false;
}

template <typename Fn> bool TPNGButton::guarded(Fn&& fn)
{
    try {
        fn();
        return true;
    } catch (const PngError& e) {
        const QString message = QString::fromUtf8(e.what());
        qWarning("TPNGButton %s: %s", qPrintable(objectName()), qPrintable(message));
        // Queued, so no receiver runs inside a paint or a mouse event of ours.
        QMetaObject::invokeMethod(
            this, [this, message] { emit pictureError(message); }, Qt::QueuedConnection);
        return false;
    }
}

void TPNGButton::paintEvent(QPaintEvent*)
{
    // On a decode error nothing is painted this time, not even the frame.
    if (!m_pictureChosen && !guarded([&] { choosePicture(); }))
        return; // the picture could not be decoded: nothing is drawn
    QPainter painter(this);
    paintButton(painter);
}

void TPNGButton::paintButton(QPainter& painter)
{
    painter.setFont(font());
    const bool pressed = FButtonState == pbsDown && fMouseOverControl;
    const bool hasCaption = !FCaption.isEmpty();
    const QFontMetrics metrics(font());
    const QSize captionSize = hasCaption
        ? QSize(metrics.horizontalAdvance(FCaption), metrics.height())
        : QSize();
    const Placement at =
        computePlacement(FButtonLayout, size(), QSize(fImageDisabled.width(), fImageDisabled.height()),
                         hasCaption, captionSize, FSpacing, pressed);

    QRect r = rect();
    switch (fButtonStyle) {
    case pbsFlat:
        if (FButtonState == pbsDisabled)
            break;
        if (pressed)
            frame3D(painter, r, systemColour(QPalette::Active, QPalette::Dark),
                    systemColour(QPalette::Active, QPalette::Light));
        else if (fMouseOverControl || FButtonState == pbsDown)
            frame3D(painter, r, systemColour(QPalette::Active, QPalette::Light),
                    systemColour(QPalette::Active, QPalette::Dark));
        break;
    case pbsDefault: {
        const QPalette system = QGuiApplication::palette();
        const QBrush face = system.brush(QPalette::Active, QPalette::Button);
        // qDrawWinButton takes r as const, so r keeps its full size for the caption clip, unlike
        // the flat frame, which shrinks it.
        qDrawWinButton(&painter, r, system, pressed, &face);
        break;
    }
    case pbsNoFrame:
        break;
    }

    fImageDisabled.draw(painter, QPoint(at.IX, at.IY));

    if (!hasCaption)
        return;
    painter.setPen(FButtonState == pbsDisabled
                       ? systemColour(QPalette::Disabled, QPalette::WindowText)
                       : palette().color(QPalette::Active, foregroundRole()));
    painter.setClipRect(r);
    // TY is the caption's top, so the ascent is added to reach the baseline.
    painter.drawText(QPoint(at.TX, at.TY + metrics.ascent()), FCaption);
}

void TPNGButton::mousePressEvent(QMouseEvent* event)
{
    // Set before handling, so a decode error does not cancel the click a release may make.
    if (event->button() == Qt::LeftButton)
        m_clickPending = true;
    if (guarded([&] { HandleMouseDown(event->button()); }))
        emit mouseDown(event->button(), event->modifiers(), event->position().toPoint());
}

void TPNGButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click starts no click of its own.
    if (event->button() == Qt::LeftButton)
        emit doubleClicked();
    if (guarded([&] { HandleMouseDown(event->button()); }))
        emit mouseDown(event->button(), event->modifiers(), event->position().toPoint());
}

void TPNGButton::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const bool click = event->button() == Qt::LeftButton && m_clickPending;
    if (event->button() == Qt::LeftButton)
        m_clickPending = false;
    const bool ok = guarded([&] {
        // HandleClick already returns a down button to normal; a release outside still runs
        // HandleMouseUp without clicking.
        if (click && rect().contains(pos))
            HandleClick();
        HandleMouseUp();
    });
    if (ok)
        emit mouseUp(event->button(), event->modifiers(), pos);
}

void TPNGButton::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (guarded([&] { HandleMouseMove(pos); }))
        emit mouseMove(event->modifiers(), pos);
}

void TPNGButton::enterEvent(QEnterEvent*)
{
    guarded([&] { HandleMouseEnter(); });
}

void TPNGButton::leaveEvent(QEvent*)
{
    guarded([&] { HandleMouseLeave(); });
}

void TPNGButton::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        // Disabling drops a pending press, so a release after re-enabling cannot click.
        if (!isEnabled())
            m_clickPending = false;
        guarded([&] { HandleEnabledChanged(); });
    }
}

void TPNGButton::HandleClick()
{
    if (FButtonState == pbsDown)
        setButtonState(pbsNormal);
    emit clicked();
}

void TPNGButton::HandleMouseDown(Qt::MouseButton button)
{
    if (FButtonState == pbsNormal && button == Qt::LeftButton)
        setButtonState(pbsDown);
}

void TPNGButton::HandleMouseUp()
{
    if (FButtonState == pbsDown)
        setButtonState(pbsNormal);
}

void TPNGButton::HandleMouseMove(QPoint pos)
{
    if (rect().contains(pos) && !fMouseOverControl && FButtonState != pbsDown) {
        fMouseOverControl = true;
        repaintNow();
    }
}

void TPNGButton::HandleMouseEnter()
{
    // A disabled button ignores entering and leaving, so no signal fires and the hover flag keeps
    // its last value.
    if (!isEnabled())
        return;
    emit mouseEnter();
    fMouseOverControl = true;
    repaintNow();
}

void TPNGButton::HandleMouseLeave()
{
    if (!isEnabled())
        return;
    emit mouseExit();
    fMouseOverControl = false;
    repaintNow();
}

void TPNGButton::HandleEnabledChanged()
{
    // The dimmed copy is rebuilt from freshly decoded normal bytes, not from whatever the buffer
    // last showed.
    if (!isEnabled() && !fImageNormal.isEmpty()) {
        if (FStreamImageNormal.isEmpty())
            CacheImageNormal();
        if (!FStreamImageNormal.isEmpty())
            fImageBotao.loadFromBytes(FStreamImageNormal);
        fImageDisabled = fImageBotao;
        DimImageAlpha(fImageDisabled);
    }
    // The state write repaints at once: enabling decodes the normal picture, and disabling keeps
    // the dimmed buffer. The later CacheImageNormal refreshes fImageBotao and leaves an undimmed
    // copy in the buffer.
    if (isEnabled()) {
        setButtonState(pbsNormal);
        if (!FStreamImageNormal.isEmpty())
            CacheImageNormal();
    } else {
        setButtonState(pbsDisabled);
    }
}
