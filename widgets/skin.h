#pragma once
// Skin of a frameless window: a child widget that shows a skin picture and gives its window an
// outline (mask) made of the picture's pixels that are not the transparent colour (fuchsia,
// RGB 255, 0, 255, by default). While draggable, pressing the left button anywhere on the window
// that no child takes for itself and moving the mouse drags the window.
//
// The skin sits at its own position in the window (it may stand partly outside, e.g. at (2, -1))
// and takes the picture's size; setSkinHeight() cuts it to a height, and the window's outline
// follows: the opaque pixels of the picture's top skinHeight() rows, placed where the skin is.
//
// Main thread only. The skin is a child of its window and lives as long as the window does.
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRegion>
#include <QWidget>

class Skin : public QWidget {
    Q_OBJECT
public:
    // Makes window frameless and puts the skin into it at position (lowered below the window's
    // other children).
    Skin(QWidget* window, const QImage& picture, QPoint position = QPoint(0, 0));

    static constexpr QRgb kFuchsia = 0xFFFF00FF;

    // The pixels of picture that are not transparentColor (alpha ignored), as a region.
    static QRegion opaqueRegion(const QImage& picture, QRgb transparentColor = kFuchsia);

    QImage picture() const { return picture_; }
    void setPicture(const QImage& picture);  // takes the picture's size and outline
    QRgb transparentColor() const { return transparent_; }
    void setTransparentColor(QRgb color);

    int skinHeight() const { return height(); }
    // Cuts the skin (and the window's outline) to h rows of the picture; more than the picture
    // has shows nothing more below it.
    void setSkinHeight(int h);

    bool isDraggable() const { return draggable_; }
    void setDraggable(bool on) { draggable_ = on; }

    // The outline the window gets, in window coordinates.
    QRegion windowOutline() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyOutline();

    QWidget* window_;
    QImage picture_;
    QRgb transparent_ = kFuchsia;
    QRegion opaque_;
    bool draggable_ = true;
    bool dragging_ = false;
    QPoint grabOffset_;  // press position relative to the window's top-left, in screen pixels
};
