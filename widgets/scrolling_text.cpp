/*
 * Draws a list of lines that a timer moves upward one step per tick. advance() wraps position_
 * modulo steps_, textTop() maps position_ to a vertical offset, and paintEvent() lays the lines
 * out from that offset.
 */
#include "scrolling_text.h"

#include <QPainter>

ScrollingText::ScrollingText(QWidget* parent) : QWidget(parent)
{
    connect(&timer_, &Timer::timeout, this, &ScrollingText::advance);
    QFont f(QStringLiteral("Verdana"));
    f.setPixelSize(11);
    setFont(f);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ScrollingText::setLines(const QStringList& lines)
{
    lines_ = lines;
    update();
}

void ScrollingText::setInterval(int ms)
{
    timer_.setInterval(ms);
}

void ScrollingText::setSteps(int steps)
{
    steps_ = qMax(1, steps);
    // Keeps the position inside the new range. For example, position 450 with 300 steps becomes
    // 150.
    position_ %= steps_;
    update();
}

void ScrollingText::setScrolling(bool on)
{
    timer_.setEnabled(on);
}

void ScrollingText::setPosition(int position)
{
    position_ = qBound(0, position, steps_ - 1);
    update();
}

int ScrollingText::textHeight() const
{
    return int(lines_.size()) * fontMetrics().lineSpacing();
}

int ScrollingText::textTop() const
{
    // The whole travel, from just below the bottom edge to just above the top, split evenly.
    const qint64 travel = qint64(height()) + textHeight();
    // For example, with height 100 and 4 lines of spacing 14, travel is 156. At position 250 of
    // 500 the top is 100 - 78 = 22, and at position 0 it is 100. The qint64 product keeps travel *
    // position_ from overflowing int.
    return height() - int(travel * position_ / steps_);
}

void ScrollingText::setTextColor(const QColor& c)
{
    textColor_ = c;
    update();
}

void ScrollingText::setBackgroundColor(const QColor& c)
{
    background_ = c;
    update();
}

void ScrollingText::advance()
{
    position_ = (position_ + 1) % steps_;
    update();
}

void ScrollingText::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), background_);
    p.setPen(textColor_);
    p.setFont(font());
    const int lineHeight = fontMetrics().lineSpacing();
    int y = textTop();
    for (const QString& line : lines_) {
        // Only lines overlapping the visible rows are drawn, but every line still advances y.
        if (y + lineHeight > 0 && y < height())
            p.drawText(QRect(0, y, width(), lineHeight), Qt::AlignHCenter | Qt::AlignTop, line);
        y += lineHeight;
    }
}
