#pragma once
// LED-style label: a row of character cells drawn in a dot-matrix font, each cell 11 x 13
// pixels (5 x 7 dots, one pixel each with one-pixel gaps). Lit dots take color(), unlit dots
// unlitColor(), everything else the background.
//
// Left-aligned, the cells show the text from index step() on, blank past its end. Centred, the
// text stands still in the middle of the cells; a text longer than the cells shows its middle.
// With autoScroll on, every scrollSpeed() ms the step grows by one; at the tick after the step
// has reached the text's length the step returns to 0 and passEnded() fires.
//
// The cells are kept drawn in a picture of the label; a change redraws and repaints only the
// cells whose character changed (a scroll step over blanks repaints nothing); while the label
// cannot be seen nothing is drawn until it is shown.
//
// Main thread only. The ticks come from the platform Timer, so they follow virtual time.
#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

#include "timer.h"

class LedLabel : public QWidget {
    Q_OBJECT
public:
    enum class Alignment { Left, Center };

    static constexpr int kCellWidth = 11;
    static constexpr int kCellHeight = 13;

    explicit LedLabel(QWidget* parent = nullptr);

    // A Windows colour value (0x00BBGGRR: red in the low byte) as a QColor.
    static QColor fromTColor(uint32_t tcolor);

    int numChars() const { return numChars_; }
    void setNumChars(int cells);  // negative counts as 0 cells
    int scrollSpeed() const { return scrollTimer_.interval(); }
    void setScrollSpeed(int ms);  // on a running scroll the countdown restarts

    QString text() const { return text_; }
    void setText(const QString& text);  // leaves the step alone
    Alignment alignment() const { return alignment_; }
    void setAlignment(Alignment alignment);
    int step() const { return step_; }
    void setStep(int step);  // negative counts as 0
    bool autoScroll() const { return scrollTimer_.enabled(); }
    // Switching on starts the ticks (the first one scrollSpeed() ms later); switching on while
    // on keeps the running countdown; switching off stops them.
    void setAutoScroll(bool on);

    QColor color() const { return color_; }
    void setColor(const QColor& c);
    QColor unlitColor() const { return unlitColor_; }
    void setUnlitColor(const QColor& c);
    QColor backgroundColor() const { return background_; }
    void setBackgroundColor(const QColor& c);

    // The numChars() characters the cells show now, blanks included.
    QString cellText() const;

    QSize sizeHint() const override;

signals:
    // End of a scroll pass; the next pass has already begun at step 0.
    void passEnded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void tick();
    // The cells may show other characters: redraw those that do and repaint only them.
    void cellsChanged();
    // Colours, size or cell count changed: everything is drawn again at the next paint.
    void invalidate();
    void redrawAll();
    QRect cellRect(int cell) const;
    void drawCell(int cell, QChar ch);

    Timer scrollTimer_{300, false, this};
    int numChars_ = 41;
    QString text_;
    Alignment alignment_ = Alignment::Left;
    int step_ = 0;
    QColor color_{0x00, 0xFF, 0x00};
    QColor unlitColor_ = fromTColor(1973790);
    QColor background_{Qt::black};

    QImage picture_;       // the whole label as the cells show it
    QString drawnCells_;   // the characters picture_ holds
    bool pictureValid_ = false;
};
