/*
 * Drives TPNGButton inside a shown host widget, under a palette whose light, dark, shadow, face
 * and text colours are all distinct. Each check renders the button onto a white image and compares
 * pixels with the solid colours of the pictures or with those palette entries. Mouse, enter and
 * leave events are sent straight to the button, so the real pointer plays no part. The fixture
 * sets the palette before it builds the first button and restores it after the host is destroyed.
 * Table tests call makeButton again for each row, which replaces the host and, with it, the
 * button.
 */
#include "png_fixtures.h"
#include "pngbutton.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPalette>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using B = TPNGButton;

// shot() fills with this colour, so any pixel the button does not paint reads as white.
const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kRed = qRgb(255, 0, 0);
const QRgb kGreen = qRgb(0, 255, 0);
const QRgb kBlue = qRgb(0, 0, 255);
// System colours, distinct so each frame edge can be told apart.
const QRgb kLight = qRgb(250, 250, 10);
const QRgb kDark = qRgb(90, 10, 90);
const QRgb kShadow = qRgb(10, 10, 10);
const QRgb kFace = qRgb(10, 160, 160);
const QRgb kGreyText = qRgb(0, 200, 0);
const QRgb kText = qRgb(0, 0, 220);

const QSize kPic(8, 8);

// Compares only red, green and blue, each within 1, for places where blending can round. Alpha is
// ignored.
bool near(QRgb a, QRgb b)
{
    const int tolerance = 1;
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Shown in failure messages and compared as strings, so a mismatch prints the channels rather than
// a raw integer.
std::string rgb(QRgb c)
{
    return QStringLiteral("(%1,%2,%3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)).toStdString();
}

// Counts the paints the button receives.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // Returning false lets the paint event still reach the button.
        return false;
    }
};

class PngButtonTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Only the Active group is changed, except the disabled text colour, which
        // disabled-caption checks tell apart from kText by its green.
        m_savedPalette = QGuiApplication::palette();
        QPalette system = m_savedPalette;
        system.setColor(QPalette::Active, QPalette::Light, kLight);
        system.setColor(QPalette::Active, QPalette::Dark, kDark);
        system.setColor(QPalette::Active, QPalette::Shadow, kShadow);
        system.setColor(QPalette::Active, QPalette::Midlight, kLight);
        system.setColor(QPalette::Active, QPalette::Button, kFace);
        system.setColor(QPalette::Active, QPalette::WindowText, kText);
        system.setColor(QPalette::Disabled, QPalette::WindowText, kGreyText);
        QApplication::setPalette(system);
        makeButton();
    }

    // A fresh shown button without pictures; table tests take one per row.
    void makeButton()
    {
        // Replacing the host deletes the previous one and, as its child, the previous button, so
        // button is never left pointing at a widget still in use.
        host = std::make_unique<QWidget>();
        // Away from the pointer, so no real enter event reaches the button.
        host->setGeometry(400, 400, 300, 100);
        button = new TPNGButton(host.get());
        button->move(100, 40);
        // With no frame, the pixels around a picture stay white, which expectPictureAt relies on.
        button->setButtonStyle(B::pbsNoFrame);
        host->show();
        // Lets the show and its queued events finish before the test sends its own.
        QCoreApplication::processEvents();
    }

    void TearDown() override
    {
        // The button is destroyed before the palette changes back, so it never sees the restored
        // palette.
        host.reset();
        QApplication::setPalette(m_savedPalette);
    }

    // The normal picture is always red. The over (green) and down (blue) pictures are optional so
    // fallback cases can leave them out.
    void giveAllPictures(bool down = true, bool over = true)
    {
        button->setImageNormal(rgbaPng(kPic, kRed));
        if (over)
            button->setImageOver(rgbaPng(kPic, kGreen));
        if (down)
            button->setImageDown(rgbaPng(kPic, kBlue));
    }

    QImage shot()
    {
        QImage image(button->size(), QImage::Format_ARGB32);
        image.fill(kWhite);
        // DrawChildren without DrawWindowBackground leaves the white fill wherever the button
        // paints nothing.
        button->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }

    void mouse(QEvent::Type type, QPoint pos, Qt::MouseButton which, Qt::MouseButtons held)
    {
        // The global position comes from mapToGlobal, so it agrees with the local one wherever the
        // host sits.
        QMouseEvent event(type, QPointF(pos), QPointF(button->mapToGlobal(pos)), which, held,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(button, &event);
    }
    void press(QPoint pos = {5, 5}, Qt::MouseButton which = Qt::LeftButton)
    {
        // The pressed button is also reported as held, as a real press would report it.
        mouse(QEvent::MouseButtonPress, pos, which, which);
    }
    void release(QPoint pos = {5, 5}, Qt::MouseButton which = Qt::LeftButton)
    {
        mouse(QEvent::MouseButtonRelease, pos, which, Qt::NoButton);
    }
    void move(QPoint pos) { mouse(QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton); }
    void enter()
    {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(button->mapToGlobal(QPoint(5, 5))));
        QCoreApplication::sendEvent(button, &event);
    }
    void leave()
    {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(button, &event);
    }

    // The picture is a solid square of kPic size: check its corners and the pixels just outside.
    static void expectPictureAt(const QImage& image, QPoint origin, QRgb colour)
    {
        // Opposite corner of the square: origin + (7, 7) for an 8x8 picture.
        const QPoint far = origin + QPoint(kPic.width() - 1, kPic.height() - 1);
        EXPECT_PRED2(near, image.pixel(origin), colour) << rgb(image.pixel(origin));
        EXPECT_PRED2(near, image.pixel(far), colour) << rgb(image.pixel(far));
        // Outside pixels are checked only when they fall inside the shot, so a picture at the
        // widget edge still passes.
        if (image.rect().contains(origin - QPoint(1, 1))) {
            EXPECT_EQ(image.pixel(origin - QPoint(1, 1)), kWhite);
        }
        if (image.rect().contains(far + QPoint(1, 1))) {
            EXPECT_EQ(image.pixel(far + QPoint(1, 1)), kWhite);
        }
    }

    std::unique_ptr<QWidget> host;
    TPNGButton* button = nullptr;

private:
    QPalette m_savedPalette;
};

TEST_F(PngButtonTest, StartsAsA23By23NormalButton)
{
    TPNGButton fresh;
    // 23x23 with no pictures, which the centring examples below start from.
    EXPECT_EQ(fresh.size(), QSize(23, 23));
    EXPECT_EQ(fresh.buttonLayout(), B::pbsImageAbove);
    EXPECT_EQ(fresh.buttonState(), B::pbsNormal);
    EXPECT_EQ(fresh.buttonStyle(), B::pbsDefault);
    EXPECT_EQ(fresh.spacing(), 0);
    EXPECT_FALSE(fresh.isMouseOver());
    EXPECT_TRUE(fresh.imageNormal().isEmpty());
}

TEST_F(PngButtonTest, ChoosesThePicturePerState)
{
    enum Scenario { Rest, Hover, Pressed };
    struct Case {
        const char* name;
        bool down, over;
        Scenario scenario;
        QRgb colour;
        QPoint origin;
    };
    // 8x8 pictures centred in 23x23: (23 - 8) div 2 = 7, plus 2 each way when pressed.
    const Case cases[] = {
        {"rest shows normal", true, true, Rest, kRed, {7, 7}},
        {"hover shows over", true, true, Hover, kGreen, {7, 7}},
        {"pressed shows down, offset", true, true, Pressed, kBlue, {9, 9}},
        {"pressed without down shows over", false, true, Pressed, kGreen, {9, 9}},
        {"hover without over shows normal", false, false, Hover, kRed, {7, 7}},
        {"pressed with normal only", false, false, Pressed, kRed, {9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeButton();
        giveAllPictures(c.down, c.over);
        // Pressed rows also send enter first, so a press always happens on a hovered button. The
        // fallback seen is down, then over, then normal.
        if (c.scenario != Rest)
            enter();
        if (c.scenario == Pressed)
            press();
        expectPictureAt(shot(), c.origin, c.colour);
    }
}

TEST_F(PngButtonTest, MouseMoveInsideSetsHoverButNotWhilePressed)
{
    giveAllPictures();
    move({30, 5}); // outside: the button still has the mouse captured elsewhere
    EXPECT_FALSE(button->isMouseOver());
    move({3, 3});
    EXPECT_TRUE(button->isMouseOver());
    expectPictureAt(shot(), {7, 7}, kGreen);

    press();
    // The pointer leaves while the button is still held. The later move inside must not bring back
    // hover, and the press stays in effect.
    leave();
    move({3, 3});
    EXPECT_FALSE(button->isMouseOver());
    EXPECT_EQ(button->buttonState(), B::pbsDown);
}

TEST(PngButtonPlacement, FollowsTheLayoutArithmetic)
{
    struct Case {
        const char* name;
        B::TPNGButtonLayout layout;
        QSize button, picture;
        bool hasCaption;
        QSize caption;
        int spacing;
        bool pressed;
        int IX, IY, TX, TY;
    };
    // Worked rows: for image left, IX = (164 - (24 + 40)) / 2 = 50 and TX = IX + 24 + spacing, so
    // spacing 6 gives 80. Image right swaps the order: TX = 50, IX = 50 + 40 + 3 = 93. A press
    // adds 2 to both axes for image above, but only to Y for image left.
    const Case cases[] = {
        {"image left 164x32", B::pbsImageLeft, {164, 32}, {24, 24}, true, {40, 13}, 0, false, 50, 2, 74, 9},
        {"image left pressed moves down only", B::pbsImageLeft, {164, 32}, {24, 24}, true, {40, 13}, 0,
         true, 50, 4, 74, 11},
        {"image left with spacing", B::pbsImageLeft, {164, 32}, {24, 24}, true, {40, 13}, 6, false, 50,
         2, 80, 9},
        {"image right", B::pbsImageRight, {164, 32}, {24, 24}, true, {40, 13}, 3, false, 93, 2, 50, 9},
        {"image above", B::pbsImageAbove, {60, 60}, {24, 24}, true, {20, 10}, 0, false, 18, 11, 20, 39},
        {"image above pressed", B::pbsImageAbove, {60, 60}, {24, 24}, true, {20, 10}, 0, true, 20, 13,
         22, 41},
        {"image below", B::pbsImageBellow, {60, 60}, {24, 24}, true, {20, 10}, 0, false, 18, 21, 20, 11},
        {"no caption ignores its extent", B::pbsImageAbove, {23, 23}, {8, 8}, false, {40, 13}, 0, false,
         7, 7, 11, 15},
        {"picture 3 wider than button", B::pbsImageAbove, {23, 23}, {26, 8}, false, {}, 0, false, -1, 7,
         11, 15},
        {"picture 5 wider and taller", B::pbsImageAbove, {23, 23}, {28, 28}, false, {}, 0, false, -2, -2,
         11, 26},
    };
    // Halves of negative differences truncate toward zero: (23 - 26) / 2 = -1 and (23 - 28) / 2 =
    // -2, not -3.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const B::Placement p = B::computePlacement(c.layout, c.button, c.picture, c.hasCaption,
                                                   c.caption, c.spacing, c.pressed);
        EXPECT_EQ(p.IX, c.IX);
        EXPECT_EQ(p.IY, c.IY);
        EXPECT_EQ(p.TX, c.TX);
        EXPECT_EQ(p.TY, c.TY);
    }
}

TEST_F(PngButtonTest, ImageLeftWithCaptionDrawsWhereTheArithmeticSays)
{
    button->resize(164, 32);
    button->setButtonLayout(B::pbsImageLeft);
    button->setCaption("Ouvir");
    button->setImageNormal(rgbaPng({24, 24}, kRed));
    button->setImageOver(rgbaPng({24, 24}, kGreen));
    const QFontMetrics metrics(button->font());
    // The caption extent is measured with the button's own font, so the expected placement follows
    // whatever font the platform gives.
    const QSize text(metrics.horizontalAdvance("Ouvir"), metrics.height());

    // The same arithmetic the button uses, so the assertions hold for any caption size.
    const auto at = [&](bool pressed) {
        return B::computePlacement(B::pbsImageLeft, {164, 32}, {24, 24}, true, text, 0, pressed);
    };
    QImage image = shot();
    EXPECT_EQ(image.pixel(at(false).IX, at(false).IY), kRed);
    EXPECT_EQ(image.pixel(at(false).IX - 1, at(false).IY), kWhite);

    enter();
    press();
    // Hovered and pressed with no down picture set, the over picture (green) is shown at the
    // pressed position.
    image = shot();
    EXPECT_EQ(at(true).IX, at(false).IX);
    EXPECT_EQ(at(true).IY, at(false).IY + 2);
    EXPECT_EQ(image.pixel(at(true).IX, at(true).IY), kGreen);
    EXPECT_EQ(image.pixel(at(true).IX, at(true).IY - 1), kWhite);
}

TEST_F(PngButtonTest, PictureWiderThanTheButtonIsShiftedByTruncatedHalf)
{
    // 26 wide in 23: (23 - 26) div 2 = -1, so widget column 0 shows picture column 1.
    QImage wide = filled({26, 8}, QImage::Format_ARGB32, qRgba(255, 0, 0, 255));
    for (int y = 0; y < 8; ++y) {
        // Columns 0 and 1 get distinct colours, so the colour at widget column 0 shows how far the
        // picture was shifted. Row 7 is picture row 0, since (23 - 8) / 2 = 7.
        wide.setPixel(0, y, qRgba(0, 0, 255, 255));
        wide.setPixel(1, y, qRgba(0, 255, 0, 255));
    }
    button->setImageNormal(pngOf(wide));
    const QImage image = shot();
    EXPECT_EQ(image.pixel(0, 7), kGreen);
    EXPECT_EQ(image.pixel(1, 7), kRed);
}

TEST_F(PngButtonTest, ClicksOnlyOnALeftReleaseInside)
{
    struct Case {
        const char* name;
        Qt::MouseButton which;
        QPoint releaseAt;
        B::TPNGButtonState stateWhileHeld;
        QStringList log;
    };
    // (22, 22) is the last pixel inside the 23x23 button and (23, 5) the first one outside. A
    // right press still emits mouseDown but leaves the state normal.
    const Case cases[] = {
        {"left inside", Qt::LeftButton, {5, 5}, B::pbsDown, {"down", "click 0", "up 0"}},
        {"left on the last pixel", Qt::LeftButton, {22, 22}, B::pbsDown, {"down", "click 0", "up 0"}},
        {"left outside", Qt::LeftButton, {23, 5}, B::pbsDown, {"down", "up 0"}},
        {"left far outside", Qt::LeftButton, {-40, 90}, B::pbsDown, {"down", "up 0"}},
        {"right inside", Qt::RightButton, {5, 5}, B::pbsNormal, {"down", "up 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeButton();
        giveAllPictures();
        QStringList log;
        QObject::connect(button, &B::mouseDown, [&] { log << "down"; });
        QObject::connect(button, &B::clicked,
                         [&] { log << QStringLiteral("click %1").arg(button->buttonState()); });
        QObject::connect(button, &B::mouseUp,
                         [&] { log << QStringLiteral("up %1").arg(button->buttonState()); });
        enter();
        press({5, 5}, c.which);
        EXPECT_EQ(button->buttonState(), c.stateWhileHeld);
        release(c.releaseAt, c.which);
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(button->buttonState(), B::pbsNormal);
    }
}

TEST_F(PngButtonTest, MouseUpOfAnyButtonEndsTheLeftPress)
{
    giveAllPictures();
    press({5, 5}, Qt::LeftButton);
    // A second, right press while the left press is held leaves the button down. The right release
    // then ends it.
    press({5, 5}, Qt::RightButton);
    EXPECT_EQ(button->buttonState(), B::pbsDown);
    release({5, 5}, Qt::RightButton);
    EXPECT_EQ(button->buttonState(), B::pbsNormal);
}

TEST_F(PngButtonTest, MouseLeaveWhilePressedShowsNormalWithRaisedFlatFrame)
{
    button->setButtonStyle(B::pbsFlat);
    giveAllPictures();
    int clicks = 0;
    QObject::connect(button, &B::clicked, [&] { ++clicks; });
    enter();
    press();
    leave();
    EXPECT_FALSE(button->isMouseOver());
    EXPECT_EQ(button->buttonState(), B::pbsDown);
    const QImage image = shot();
    expectPictureAt(image, {7, 7}, kRed);
    // After the pointer leaves during a press, the flat frame is raised (light top-left, dark
    // bottom-right) and the normal picture shows, even though the state is still down.
    EXPECT_EQ(image.pixel(0, 0), kLight);
    EXPECT_EQ(image.pixel(22, 22), kDark);

    // Released outside the button: no click, but the state returns to normal.
    release({40, 40});
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(button->buttonState(), B::pbsNormal);
}

TEST_F(PngButtonTest, FramesPerStyleAndState)
{
    enum Scenario { Rest, Hover, Pressed, Disabled };
    struct Case {
        const char* name;
        B::TPNGButtonStyle style;
        Scenario scenario;
        QRgb topLeft, bottomRight, inside;
    };
    // No pictures are set, so the centre pixel shows either the default style's face fill or the
    // white background. Flat disabled shows no frame even though the pointer is over the button.
    const Case cases[] = {
        {"flat at rest", B::pbsFlat, Rest, kWhite, kWhite, kWhite},
        {"flat hover raised", B::pbsFlat, Hover, kLight, kDark, kWhite},
        {"flat pressed sunken", B::pbsFlat, Pressed, kDark, kLight, kWhite},
        {"flat disabled", B::pbsFlat, Disabled, kWhite, kWhite, kWhite},
        {"no frame hover", B::pbsNoFrame, Hover, kWhite, kWhite, kWhite},
        {"default raised face", B::pbsDefault, Rest, kLight, kShadow, kFace},
        {"default sunken face", B::pbsDefault, Pressed, kShadow, kLight, kFace},
        {"default disabled face", B::pbsDefault, Disabled, kLight, kShadow, kFace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeButton();
        button->setButtonStyle(c.style);
        if (c.scenario != Rest)
            enter();
        if (c.scenario == Pressed)
            press();
        if (c.scenario == Disabled)
            button->setEnabled(false);
        const QImage image = shot();
        EXPECT_EQ(rgb(image.pixel(0, 0)), rgb(c.topLeft));
        EXPECT_EQ(rgb(image.pixel(22, 22)), rgb(c.bottomRight));
        EXPECT_EQ(rgb(image.pixel(11, 11)), rgb(c.inside));
    }
}

// Pixels of the caption box that lean to the disabled (green) or the normal (blue) text colour.
std::pair<int, int> captionInk(const QImage& image, QRect box)
{
    int grey = 0, normal = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            grey += qGreen(c) - qRed(c) > 100;
            normal += qBlue(c) - qRed(c) > 100;
        }
    return {grey, normal};
}

TEST_F(PngButtonTest, DisabledWhileHoveredDimsGreysAndKeepsTheHover)
{
    button->resize(60, 40);
    button->setCaption("Go");
    giveAllPictures();
    int enters = 0, exits = 0;
    QObject::connect(button, &B::mouseEnter, [&] { ++enters; });
    QObject::connect(button, &B::mouseExit, [&] { ++exits; });
    const QFontMetrics metrics(button->font());
    const QSize text(metrics.horizontalAdvance("Go"), metrics.height());
    const B::Placement at = B::computePlacement(B::pbsImageAbove, {60, 40}, kPic, true, text, 0, false);
    const QRect captionBox(QPoint(at.TX, at.TY), text);

    enter();
    QImage image = shot();
    expectPictureAt(image, {at.IX, at.IY}, kGreen);
    EXPECT_EQ(captionInk(image, captionBox).first, 0);
    EXPECT_GT(captionInk(image, captionBox).second, 0);

    button->setEnabled(false);
    EXPECT_EQ(button->buttonState(), B::pbsDisabled);
    image = shot();
    // Opaque green would dim the same way. The red is the normal picture, dimmed to alpha 85 over
    // white, which is the colour the dimming test above works out.
    expectPictureAt(image, {at.IX, at.IY}, qRgb(255, 170, 170));
    EXPECT_GT(captionInk(image, captionBox).first, 0);
    EXPECT_EQ(captionInk(image, captionBox).second, 0);

    // While disabled, leaving keeps the hover flag and emits no mouseExit. After the button is
    // enabled again, the over picture returns, and the next leave emits the single exit.
    leave();
    EXPECT_TRUE(button->isMouseOver());
    EXPECT_EQ(exits, 0);

    button->setEnabled(true);
    EXPECT_EQ(button->buttonState(), B::pbsNormal);
    expectPictureAt(shot(), {at.IX, at.IY}, kGreen);
    leave();
    EXPECT_FALSE(button->isMouseOver());
    expectPictureAt(shot(), {at.IX, at.IY}, kRed);
    EXPECT_EQ(enters, 1);
    EXPECT_EQ(exits, 1);
}

TEST_F(PngButtonTest, DisabledPictureIsDimmedOnceByColourType)
{
    struct Case {
        const char* name;
        QByteArray png;
        QRgb enabled, disabled;
    };
    // Opaque red at alpha 85 over white: 255 - 85 = 170 of white left in green and blue.
    const Case cases[] = {
        {"rgba", rgbaPng(kPic, kRed), kRed, qRgb(255, 170, 170)},
        {"rgb", pngOf(filled(kPic, QImage::Format_RGB32, kRed)), kRed, qRgb(255, 170, 170)},
        {"palette", palettePng(kPic, kBlue), kBlue, kBlue},
        {"greyscale", greyPng(kPic, 128), qRgb(128, 128, 128), qRgb(128, 128, 128)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeButton();
        button->setImageNormal(c.png);
        expectPictureAt(shot(), {7, 7}, c.enabled);
        button->setEnabled(false);
        expectPictureAt(shot(), {7, 7}, c.disabled);
        // The dimmed result is reused: a second paint gives the same colour, and enabling the
        // button brings back the undimmed picture.
        expectPictureAt(shot(), {7, 7}, c.disabled); // painting again dims nothing further
        button->setEnabled(true);
        expectPictureAt(shot(), {7, 7}, c.enabled);
    }
}

TEST_F(PngButtonTest, NewNormalPictureOnADisabledButtonShowsDimmed)
{
    giveAllPictures();
    button->setEnabled(false);
    button->setImageNormal(rgbaPng(kPic, kBlue));
    // Opaque blue at alpha 85 over white: 255 - 85 = 170 of white remains in red and green.
    expectPictureAt(shot(), {7, 7}, qRgb(170, 170, 255));
}

TEST_F(PngButtonTest, LayoutLoadedPicturesAreCachedOnFirstUse)
{
    PaintCounter counter;
    button->installEventFilter(&counter);
    // Writing the holders directly paints nothing at once. The pictures are decoded when they are
    // first drawn.
    button->imageNormalHolder().setData(rgbaPng(kPic, kRed));
    button->imageOverHolder().setData(rgbaPng(kPic, kGreen));
    EXPECT_EQ(counter.paints, 0);
    expectPictureAt(shot(), {7, 7}, kRed);
    enter();
    expectPictureAt(shot(), {7, 7}, kGreen);

    TPNGButton fresh(host.get());
    fresh.setButtonStyle(B::pbsNoFrame);
    fresh.show();
    fresh.imageNormalHolder().setData(rgbaPng(kPic, kRed));
    // The fresh button is disabled straight after its holder is written, before any paint, and the
    // render still shows the dimmed red.
    fresh.setEnabled(false);
    QImage image(fresh.size(), QImage::Format_ARGB32);
    image.fill(kWhite);
    fresh.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_PRED2(near, image.pixel(7, 7), qRgb(255, 170, 170)) << rgb(image.pixel(7, 7));
}

TEST_F(PngButtonTest, InvalidPictureRaisesFromTheOperationThatDecodes)
{
    const QByteArray garbage("definitely not a PNG file, just text");
    int reported = 0;
    QObject::connect(button, &B::pictureError, [&] { ++reported; });

    // Decoding happens inside the setter, so the setter throws and the error never waits for a
    // paint.
    EXPECT_THROW(button->setImageNormal(garbage), PngError);
    EXPECT_THROW(button->loadImageOver("/nonexistent/zorvo/over.png"), PngError);

    // The bad bytes stay in the cache: a paint hits them again and reports instead of throwing.
    shot();
    QCoreApplication::processEvents();
    // The count is taken after pending events are processed, and only at least one report is
    // required.
    EXPECT_GE(reported, 1);

    button->setImageNormal(rgbaPng(kPic, kRed));
    expectPictureAt(shot(), {7, 7}, kRed);

    enter();
    EXPECT_THROW(button->setImageOver(garbage), PngError);
    // With the pointer over the button, setting the state decodes the over picture, which now
    // holds the bad bytes, so this throws even though the state is unchanged.
    EXPECT_THROW(button->setButtonState(B::pbsNormal), PngError);
    leave();
    expectPictureAt(shot(), {7, 7}, kRed);

    // Pictures written straight into the holders are decoded inside the enabled change.
    TPNGButton loaded(host.get());
    loaded.show();
    int loadedReports = 0;
    QObject::connect(&loaded, &B::pictureError, [&] { ++loadedReports; });
    loaded.imageNormalHolder().setData(garbage);
    // Each enabled change decodes the bad bytes and reports through pictureError instead of
    // throwing, so two changes give at least two reports.
    EXPECT_NO_THROW(loaded.setEnabled(false));
    EXPECT_NO_THROW(loaded.setEnabled(true));
    QCoreApplication::processEvents();
    EXPECT_GE(loadedReports, 2);
}

TEST_F(PngButtonTest, EqualWritesRepaintOnlyWhereTheyShould)
{
    giveAllPictures();
    button->setSpacing(3);
    button->setCaption("Go");
    // Flushes the paints queued by the setup, so each row starts with none pending.
    QCoreApplication::processEvents();
    struct Case {
        const char* name;
        std::function<void()> write;
        bool paintsAtOnce;
        bool paintsLater;
    };
    // An equal spacing is ignored and a new one only schedules a paint. An equal caption, state,
    // layout or style still paints at once.
    const Case cases[] = {
        {"same spacing", [&] { button->setSpacing(3); }, false, false},
        {"new spacing", [&] { button->setSpacing(4); }, false, true},
        {"same caption", [&] { button->setCaption("Go"); }, true, false},
        {"same state", [&] { button->setButtonState(B::pbsNormal); }, true, false},
        {"same layout", [&] { button->setButtonLayout(B::pbsImageAbove); }, true, false},
        {"same style", [&] { button->setButtonStyle(B::pbsNoFrame); }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaintCounter counter;
        // The filter is installed per row and removed afterwards, so each row counts only its own
        // paints.
        button->installEventFilter(&counter);
        c.write();
        EXPECT_EQ(counter.paints > 0, c.paintsAtOnce);
        counter.paints = 0;
        QCoreApplication::processEvents();
        EXPECT_EQ(counter.paints > 0, c.paintsLater);
        button->removeEventFilter(&counter);
    }
}

} // namespace
