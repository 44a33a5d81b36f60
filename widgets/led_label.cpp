#include "led_label.h"

#include <QImage>
#include <QPainter>

#include "led_font.h"

LedLabel::LedLabel(QWidget* parent) : QWidget(parent)
{
    connect(&scrollTimer_, &Timer::timeout, this, &LedLabel::tick);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QColor LedLabel::fromTColor(uint32_t tcolor)
{
    return QColor(int(tcolor & 0xFF), int((tcolor >> 8) & 0xFF), int((tcolor >> 16) & 0xFF));
}

void LedLabel::setNumChars(int cells)
{
    numChars_ = qMax(0, cells);
    update();
}

void LedLabel::setScrollSpeed(int ms)
{
    scrollTimer_.setInterval(ms);
}

void LedLabel::setText(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    update();
}

void LedLabel::setAlignment(Alignment alignment)
{
    alignment_ = alignment;
    update();
}

void LedLabel::setStep(int step)
{
    step_ = qMax(0, step);
    update();
}

void LedLabel::setAutoScroll(bool on)
{
    scrollTimer_.setEnabled(on);
}

void LedLabel::setColor(const QColor& c)
{
    color_ = c;
    update();
}

void LedLabel::setUnlitColor(const QColor& c)
{
    unlitColor_ = c;
    update();
}

void LedLabel::setBackgroundColor(const QColor& c)
{
    background_ = c;
    update();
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
    QString shown = text_.mid(qMin<qsizetype>(step_, len), n);
    return shown + QString(n - shown.size(), QChar(' '));
}

QSize LedLabel::sizeHint() const
{
    return QSize(numChars_ * kCellWidth + 4, kCellHeight + 4);
}

void LedLabel::tick()
{
    if (step_ >= text_.size()) {
        step_ = 0;
        update();
        emit passEnded();
        return;
    }
    ++step_;
    update();
}

void LedLabel::paintEvent(QPaintEvent*)
{
    // Drawn pixel by pixel into an image: the dots are single pixels, so no scaling or
    // antialiasing may touch them.
    QImage img(size(), QImage::Format_RGB32);
    img.fill(background_);
    const QRgb lit = color_.rgb();
    const QRgb unlit = unlitColor_.rgb();
    const int x0 = (width() - numChars_ * kCellWidth) / 2;
    const int y0 = (height() - kCellHeight) / 2;
    const QString cells = cellText();
    for (int i = 0; i < cells.size(); ++i) {
        const ledfont::Glyph g = ledfont::glyph(cells[i]);
        for (int r = 0; r < ledfont::kRows; ++r) {
            const int y = y0 + 2 * r;
            if (y < 0 || y >= img.height())
                continue;
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int c = 0; c < ledfont::kColumns; ++c) {
                const int x = x0 + i * kCellWidth + 2 * c;
                if (x < 0 || x >= img.width())
                    continue;
                const bool on = g[size_t(r)] & (1u << (ledfont::kColumns - 1 - c));
                line[x] = on ? lit : unlit;
            }
        }
    }
    QPainter(this).drawImage(0, 0, img);
}
