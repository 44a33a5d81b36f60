/*
 * Tests ScrollingText under virtual time: with scrolling on, the position grows by one every 50 ms
 * over 500 steps, taking the top of the text from just below the bottom edge to past the top edge
 * before it starts over at 0, and the widget draws only white or grey text on black.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

#include "scrolling_text.h"
#include "virtual_time.h"

namespace {

class ScrollingTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vtime::enable();
        text.resize(466, 170);
        QStringList lines;
        for (int i = 0; i < 20; ++i)
            lines << QStringLiteral("Zorvo Streaming Player line %1").arg(i);
        text.setLines(lines);
    }
    void TearDown() override { vtime::disable(); }

    ScrollingText text;
};

TEST_F(ScrollingTextTest, MovesOneStepPerIntervalOnlyWhileOn)
{
    EXPECT_EQ(text.interval(), 50);
    EXPECT_EQ(text.steps(), 500);
    EXPECT_FALSE(text.isScrolling());
    // Time passing with scrolling off leaves the position at 0.
    vtime::advance(1000);
    EXPECT_EQ(text.position(), 0);

    text.setScrolling(true);
    vtime::advance(10 * 50);
    EXPECT_EQ(text.position(), 10);

    text.setScrolling(false);
    vtime::advance(1000);
    EXPECT_EQ(text.position(), 10);

    // Back on, it goes on from where it stopped.
    text.setScrolling(true);
    vtime::advance(50);
    EXPECT_EQ(text.position(), 11);
}

TEST_F(ScrollingTextTest, TextRisesFromBelowToAboveAndStartsOver)
{
    EXPECT_EQ(text.textTop(), text.height());  // just below the bottom edge
    int previous = text.textTop();
    text.setScrolling(true);
    // Steps 1 to 499 never move the text down; the 500th step, below, wraps to the start.
    for (int i = 1; i < 500; ++i) {
        vtime::advance(50);
        ASSERT_LE(text.textTop(), previous) << i;
        previous = text.textTop();
    }
    // The last step of a pass has the text almost gone above the top edge.
    EXPECT_LT(previous, 0);
    vtime::advance(50);
    EXPECT_EQ(text.position(), 0);
    EXPECT_EQ(text.textTop(), text.height());
}

TEST_F(ScrollingTextTest, WhiteTextOnBlack)
{
    auto whitePixels = [this] {
        const QImage img = text.grab().toImage().convertToFormat(QImage::Format_RGB32);
        int white = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb p = img.pixel(x, y);
                // Near-white pixels count as text; any other pixel must be grey, with red, green
                // and blue equal, so antialiased edges pass but any colour fails.
                if (qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200)
                    ++white;
                else if (qRed(p) != qGreen(p) || qGreen(p) != qBlue(p))
                    ADD_FAILURE() << "colour at " << x << "," << y;
            }
        return white;
    };
    EXPECT_EQ(whitePixels(), 0);  // before the first step the text is still below
    // Position 125 of 500 brings the text into view.
    text.setPosition(125);
    EXPECT_GT(whitePixels(), 0);
    EXPECT_EQ(text.grab().toImage().pixel(0, 0), qRgb(0, 0, 0));
}

}
