/*
 * Tests Skin, which takes a picture whose fuchsia pixels (255, 0, 255) are transparent: its opaque
 * region, the mask it puts on the widget it is given, which follows a height and is shifted by an
 * offset, the frameless flag on that widget, and dragging the widget by the skin's surface. The
 * helpers draw a body with a 10 x 20 notch cut at each corner and a 10 x 10 hole in the middle,
 * and expectedOpaque builds the same shape from rectangles.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include "skin.h"

namespace {

// A skin picture like the main window's: fuchsia around a body with cut corners, and a
// fuchsia hole in the middle.
QImage makePicture(QSize size)
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(QColor(255, 0, 255));
    QPainter p(&img);
    p.fillRect(QRect(QPoint(0, 0), size).adjusted(10, 0, -10, 0), QColor(40, 40, 40));
    p.fillRect(QRect(0, 20, size.width(), size.height() - 40), QColor(40, 40, 40));
    p.fillRect(QRect(size.width() / 2 - 5, size.height() / 2 - 5, 10, 10), QColor(255, 0, 255));
    return img;
}

QRegion expectedOpaque(QSize size)
{
    QRegion r(QRect(QPoint(0, 0), size).adjusted(10, 0, -10, 0));
    r += QRect(0, 20, size.width(), size.height() - 40);
    r -= QRect(size.width() / 2 - 5, size.height() / 2 - 5, 10, 10);
    return r;
}

TEST(Skin, OpaqueRegionLeavesOutTheTransparentColour)
{
    // In the 1 x 1 case both body rectangles are invalid and the hole covers the single pixel, so
    // the expected region is empty.
    for (QSize size : {QSize(616, 557), QSize(484, 183), QSize(1, 1)}) {
        SCOPED_TRACE(size.width());
        EXPECT_EQ(Skin::opaqueRegion(makePicture(size)), expectedOpaque(size));
    }
    QImage allFuchsia(8, 8, QImage::Format_ARGB32);
    allFuchsia.fill(qRgba(255, 0, 255, 0));  // alpha does not matter, only the colour
    EXPECT_TRUE(Skin::opaqueRegion(allFuchsia).isEmpty());
    EXPECT_TRUE(Skin::opaqueRegion(QImage()).isEmpty());
}

TEST(Skin, WindowOutlineFollowsTheHeight)
{
    QWidget window;
    window.resize(616, 557);
    const QImage picture = makePicture(QSize(616, 557));
    // The offset (2, -1) moves the outline two pixels right and one pixel up relative to the
    // picture.
    Skin* skin = new Skin(&window, picture, QPoint(2, -1));
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(skin->size(), QSize(616, 557));
    const QRegion full = expectedOpaque(picture.size());

    // The window animates between its two heights in steps of 6; the outline keeps up.
    for (int h : {274, 280, 286, 556, 558, 552, 276, 274}) {
        SCOPED_TRACE(h);
        window.resize(616, h);
        skin->setSkinHeight(h);
        // The outline is the opaque region cut to the first h rows, then moved by the offset.
        const QRegion want = full.intersected(QRect(0, 0, 616, h)).translated(2, -1);
        EXPECT_EQ(skin->windowOutline(), want);
        EXPECT_EQ(window.mask(), want);
    }
    // Compact: nothing below the cut shows, the picture's cut corners stay cut.
    EXPECT_FALSE(window.mask().contains(QPoint(100, 280)));
    // (3, 0) in the window is picture pixel (1, 1), inside the top-left notch.
    EXPECT_FALSE(window.mask().contains(QPoint(3, 0)));
    EXPECT_TRUE(window.mask().contains(QPoint(100, 100)));
}

TEST(Skin, AffiliateDialogTakesThePictureOutline)
{
    QWidget dialog;
    dialog.resize(484, 183);
    const QImage picture = makePicture(QSize(484, 183));
    new Skin(&dialog, picture);
    // With no offset or height given, the mask is the whole opaque region of the picture,
    // unshifted.
    EXPECT_EQ(dialog.mask(), expectedOpaque(picture.size()));
}

class SkinDrag : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(200, 100);
        window.move(300, 200);
        skin = new Skin(&window, makePicture(QSize(200, 100)));
        button = new QPushButton(&window);
        // The window is placed at (300, 200) and is 200 x 100, so on screen the button covers
        // (450, 240) to (480, 260).
        button->setGeometry(150, 40, 30, 20);
    }

    void mouse(QWidget* target, QEvent::Type type, QPoint global)
    {
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButton button =
            type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        // Local position as the window system would give it, from the widget's place.
        const QPointF local = QPointF(global) - QPointF(target->mapToGlobal(QPoint(0, 0)));
        QMouseEvent e(type, local, QPointF(global), button, held, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
    }

    QWidget window;
    Skin* skin = nullptr;
    QPushButton* button = nullptr;
};

TEST_F(SkinDrag, DraggingTheSurfaceMovesTheWindow)
{
    mouse(skin, QEvent::MouseButtonPress, QPoint(320, 210));
    mouse(skin, QEvent::MouseMove, QPoint(370, 230));
    // The window moves by the pointer's offset from the press: (50, 20) takes it from (300, 200)
    // to (350, 220), and then (10, 5) takes it to (310, 205).
    EXPECT_EQ(window.pos(), QPoint(350, 220));
    mouse(skin, QEvent::MouseMove, QPoint(330, 215));
    EXPECT_EQ(window.pos(), QPoint(310, 205));
    mouse(skin, QEvent::MouseButtonRelease, QPoint(330, 215));
    mouse(skin, QEvent::MouseMove, QPoint(500, 500));
    EXPECT_EQ(window.pos(), QPoint(310, 205));
}

TEST_F(SkinDrag, ButtonsKeepTheirPressAndOffMeansStill)
{
    // The press, move and release are sent to the button rather than the skin, and the window
    // stays where it was.
    mouse(button, QEvent::MouseButtonPress, QPoint(455, 245));
    mouse(button, QEvent::MouseMove, QPoint(500, 300));
    mouse(button, QEvent::MouseButtonRelease, QPoint(500, 300));
    EXPECT_EQ(window.pos(), QPoint(300, 200));

    skin->setDraggable(false);
    mouse(skin, QEvent::MouseButtonPress, QPoint(320, 210));
    mouse(skin, QEvent::MouseMove, QPoint(370, 230));
    EXPECT_EQ(window.pos(), QPoint(300, 200));
}

}
