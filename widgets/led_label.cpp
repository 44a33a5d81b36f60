/*
 * Keeps the whole label drawn in picture_ and paints from it. Text, alignment and step changes go
 * through cellsChanged, which compares cellText() with drawnCells_, redraws only the differing
 * cells into the picture and repaints their rectangles. Colour, size and cell-count changes go
 * through invalidate, after which the next paintEvent rebuilds the picture in redrawAll. The
 * scroll timer calls tick, which moves the step on and wraps it at the end of the text.
 */
#include "led_label.h"

#include <QPaintEvent>
#include <QRegion>

#include <algorithm>
#include <QPainter>

#include "led_font.h"

LedLabel::LedLabel(QWidget* parent) : QWidget(parent)
{
    connect(&scrollTimer_, &Timer::timeout, this, &LedLabel::tick);
    // paintEvent fills every pixel it is asked for from the picture, so Qt need not clear the
    // background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QColor LedLabel::fromTColor(uint32_t tcolor)
{
    return QColor(int(tcolor & 0xFF), int((tcolor >> 8) & 0xFF), int((tcolor >> 16) & 0xFF));
}

void LedLabel::setNumChars(int cells)
{
    // The cells are centred, so the cell count moves every cell's position and the picture must be
    // redrawn whole.
    numChars_ = qMax(0, cells);
    invalidate();
}

void LedLabel::setScrollSpeed(int ms)
{
    scrollTimer_.setInterval(ms);
}

void LedLabel::setText(const QString& text)
{
    // An unchanged text returns early and keeps the step, so setting the same text again repaints
    // nothing.
    if (text == text_)
        return;
    text_ = text;
    cellsChanged();
}

void LedLabel::setAlignment(Alignment alignment)
{
    alignment_ = alignment;
    cellsChanged();
}

void LedLabel::setStep(int step)
{
    step_ = qMax(0, step);
    cellsChanged();
}

void LedLabel::setAutoScroll(bool on)
{
    scrollTimer_.setEnabled(on);
}

void LedLabel::setColor(const QColor& c)
{
    color_ = c;
    invalidate();
}

void LedLabel::setUnlitColor(const QColor& c)
{
    unlitColor_ = c;
    invalidate();
}

void LedLabel::setBackgroundColor(const QColor& c)
{
    background_ = c;
    invalidate();
}

QString LedLabel::cellText() const
{
    const qsizetype n = numChars_;
    const qsizetype len = text_.size();
    if (alignment_ == Alignment::Center) {
        if (len >= n)
            return text_.mid((len - n) / 2, n);
        const qsizetype pad = (n - len) / 2;
        return QString(pad, QChar(' ')) + text_ + QString(n - len - pad, QChar(' '));
    }
    // A step past the end is clamped to the length, so mid() returns nothing and the padding gives
    // all blanks; centred text ignores the step.
    QString shown = text_.mid(qMin<qsizetype>(step_, len), n);
    return shown + QString(n - shown.size(), QChar(' '));
}

QSize LedLabel::sizeHint() const
{
    return QSize(numChars_ * kCellWidth + 4, kCellHeight + 4);
}

void LedLabel::tick()
{
    // The step may equal the length, showing only blanks, for one tick; the next tick wraps it.
    // With 101 characters, ticks 1 to 101 raise it and the 102nd resets it, updating the cells
    // before passEnded is emitted.
    if (step_ >= text_.size()) {
        step_ = 0;
        cellsChanged();
        emit passEnded();
        return;
    }
    ++step_;
    cellsChanged();
}

void LedLabel::invalidate()
{
    pictureValid_ = false;
    update();
}

void LedLabel::resizeEvent(QResizeEvent*)
{
    invalidate();
}

void LedLabel::cellsChanged()
{
    // Unseen (the window hidden to the tray), nothing is drawn: showing it paints it whole.
    if (!isVisible())
        pictureValid_ = false;
    // A missing, invalid or wrongly sized picture cannot be patched cell by cell.
    if (!pictureValid_ || picture_.size() != size()) {
        update();  // the next paint draws everything
        return;
    }
    const QString cells = cellText();
    QRegion dirty;
    for (int i = 0; i < cells.size(); ++i) {
        // Cells past the end of drawnCells_ have no recorded character, so they are always drawn.
        if (i < drawnCells_.size() && cells[i] == drawnCells_[i])
            continue;
        drawCell(i, cells[i]);
        dirty += cellRect(i);
    }
    drawnCells_ = cells;
    if (!dirty.isEmpty())
        update(dirty);
}

QRect LedLabel::cellRect(int cell) const
{
    // Cells are centred: 3 cells in a 37 x 17 label start at ((37 - 33) / 2, (17 - 13) / 2) = (2,
    // 2). The rectangle is clipped to the widget, so a narrow label gives partial or empty cells.
    const int x0 = (width() - numChars_ * kCellWidth) / 2;
    const int y0 = (height() - kCellHeight) / 2;
    return QRect(x0 + cell * kCellWidth, y0, kCellWidth, kCellHeight) & rect();
}

// Drawn pixel by pixel: the dots are single pixels, so no scaling or antialiasing may touch them.
void LedLabel::drawCell(int cell, QChar ch)
{
    const QRect area = cellRect(cell);
    if (area.isEmpty())
        return;
    const QRgb back = background_.rgb();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture_.scanLine(y));
        std::fill(line + area.left(), line + area.right() + 1, back);
    }
    const QRgb lit = color_.rgb();
    const QRgb unlit = unlitColor_.rgb();
    const int x0 = (width() - numChars_ * kCellWidth) / 2 + cell * kCellWidth;
    const int y0 = (height() - kCellHeight) / 2;
    const ledfont::Glyph g = ledfont::glyph(ch);
    for (int r = 0; r < ledfont::kRows; ++r) {
        const int y = y0 + 2 * r;
        // Dots sit two pixels apart with one-pixel gaps; x0 and y0 are not clipped, so each dot is
        // checked against the picture's bounds.
        if (y < 0 || y >= picture_.height())
            continue;
        auto* line = reinterpret_cast<QRgb*>(picture_.scanLine(y));
        for (int c = 0; c < ledfont::kColumns; ++c) {
            const int x = x0 + 2 * c;
            if (x < 0 || x >= picture_.width())
                continue;
            // Column 0 tests bit 4, the leftmost dot in the font's row byte.
            const bool on = g[size_t(r)] & (1u << (ledfont::kColumns - 1 - c));
            line[x] = on ? lit : unlit;
        }
    }
}

void LedLabel::redrawAll()
{
    if (picture_.size() != size())
        picture_ = QImage(size(), QImage::Format_RGB32);
    picture_.fill(background_);
    // The characters recorded here are what later calls to cellsChanged compare against.
    drawnCells_ = cellText();
    for (int i = 0; i < drawnCells_.size(); ++i)
        drawCell(i, drawnCells_[i]);
    pictureValid_ = true;
}

void LedLabel::paintEvent(QPaintEvent* event)
{
    if (!pictureValid_ || picture_.size() != size())
        redrawAll();
    const QRect area = event->rect();
    QPainter(this).drawImage(area.topLeft(), picture_, area);
}
