#pragma once
// Scrolling text: lines centred across the widget that rise from below the bottom edge to
// beyond the top edge, in steps() equal moves of one every interval() ms, then start over.
// Black background and white text by default. While scrolling is off the text stays where it
// is; switching it on again goes on from there.
//
// Main thread only. The moves come from the platform Timer, so they follow virtual time.
#include <QColor>
#include <QStringList>
#include <QWidget>

#include "timer.h"

class ScrollingText : public QWidget {
    Q_OBJECT
public:
    explicit ScrollingText(QWidget* parent = nullptr);

    QStringList lines() const { return lines_; }
    void setLines(const QStringList& lines);

    int interval() const { return timer_.interval(); }
    void setInterval(int ms);
    int steps() const { return steps_; }
    void setSteps(int steps);  // at least 1

    bool isScrolling() const { return timer_.enabled(); }
    void setScrolling(bool on);

    // Position in the pass, 0 .. steps() - 1; 0 has the text just below the bottom edge.
    int position() const { return position_; }
    void setPosition(int position);
    // Top of the first line, in widget coordinates, at the current position.
    int textTop() const;

    QColor textColor() const { return textColor_; }
    void setTextColor(const QColor& c);
    QColor backgroundColor() const { return background_; }
    void setBackgroundColor(const QColor& c);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void advance();
    int textHeight() const;

    Timer timer_{50, false, this};
    QStringList lines_;
    int steps_ = 500;
    int position_ = 0;
    QColor textColor_{Qt::white};
    QColor background_{Qt::black};
};
