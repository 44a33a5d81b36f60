#include "spectrum_vis_about.h"

#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

constexpr int W = 455;
constexpr int H = 167;
constexpr QRgb Black = 0xff000000;
constexpr QRgb White = 0xffffffff;
constexpr QRgb Green = 0xff00ff64; // RGB(0, 255, 100)
constexpr QRgb Red = 0xffff0000;

// Magnitude that gives exactly h pixels (kept clear of rounding at the truncation).
float magnitudeFor(int h)
{
    return (h + 0.5f) / 500.0f;
}

TFFTData filled(float value)
{
    TFFTData d;
    d.fill(value);
    return d;
}

// The display as the player configures it at start-up.
class PlayerSpectrum : public ::testing::Test
{
protected:
    void SetUp() override
    {
        spec.setBackColor(0);
        spec.SetCorR(190);
        spec.SetCorG(70);
        spec.SetCorB(100);
        spec.SetLimite(20);
        spec.SetCorPico(255);
    }

    void draw(const TFFTData& data) { spec.Draw(target, data, 1, 1); }

    TSpectrumAbout spec{W, H};
    QImage target{W, H, QImage::Format_RGB32};
};

TEST(SpectrumGradient, WalkAfterEachSetterOfThePlayerSequence)
{
    TSpectrumAbout spec(W, H);
    EXPECT_EQ(spec.R(), 125);
    EXPECT_EQ(spec.G(), 255);

    struct Step { const char* name; void (*apply)(TSpectrumAbout&); int r; int g; };
    const Step steps[] = {
        {"R 190", [](TSpectrumAbout& s) { s.SetCorR(190); }, 60, 255},
        {"G 70", [](TSpectrumAbout& s) { s.SetCorG(70); }, 0, 255},
        {"B 100", [](TSpectrumAbout& s) { s.SetCorB(100); }, 0, 255},
        {"Limite 20", [](TSpectrumAbout& s) { s.SetLimite(20); }, 0, 255},
        {"Pico 255", [](TSpectrumAbout& s) { s.SetCorPico(255); }, 0, 255},
    };
    for (const Step& step : steps) {
        step.apply(spec);
        EXPECT_EQ(spec.R(), step.r) << step.name;
        EXPECT_EQ(spec.G(), step.g) << step.name;
    }
    EXPECT_EQ(spec.B(), 100);
    EXPECT_EQ(spec.Limite(), 20);
    EXPECT_EQ(spec.Pico(), 255u);
}

TEST_F(PlayerSpectrum, GradientRowsAreOneColourAndTheRestStaysWhite)
{
    const QImage& g = spec.gradientBuffer();
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < 5; ++x)
            ASSERT_EQ(g.pixel(x, y), y < 128 ? Green : White) << x << "," << y;
        ASSERT_EQ(g.pixel(5, y), White) << y;
    }
}

TEST_F(PlayerSpectrum, FullFramePicture)
{
    draw(filled(0.18f));
    ASSERT_EQ(target, spec.backBuffer());

    // Bars 0..64 are whole at x = 1, 8, ..., 449; the others fall outside.
    for (int bar : {0, 1, 32, 64}) {
        const int x = 1 + bar * 7;
        for (int c = 0; c < 6; ++c)
            EXPECT_EQ(target.pixel(x + c, 78), Red) << "peak line of bar " << bar;
        for (int y : {79, 120, 166}) {
            for (int c = 0; c < 5; ++c)
                EXPECT_EQ(target.pixel(x + c, y), Green) << bar << "," << c << "," << y;
            EXPECT_EQ(target.pixel(x + 5, y), White) << "sixth column of bar " << bar;
            if (x + 6 < W) {
                EXPECT_EQ(target.pixel(x + 6, y), Black) << "gap after bar " << bar;
            }
        }
        EXPECT_EQ(target.pixel(x, 77), Black);
    }
    EXPECT_EQ(target.pixel(0, 166), Black);
    EXPECT_EQ(spec.barHeight(128), 90) << "clipped bars still move";
    EXPECT_EQ(spec.peakHeight(128), 90);
}

TEST_F(PlayerSpectrum, FootOfTheBarIsOneRowBelowTheBuffer)
{
    for (int h : {1, 2, 10, 90}) {
        SCOPED_TRACE(h);
        TSpectrumAbout fresh(W, H);
        fresh.SetCorPico(255);
        TFFTData data{};
        data[5] = magnitudeFor(h);
        fresh.Draw(target, data, 1, 1);
        ASSERT_EQ(fresh.barHeight(0), h);
        // Rows 168 - h .. 166 are covered: the peak line on the top row, the bar below it.
        for (int y = 0; y < H; ++y) {
            const QRgb expected = y < 168 - h ? Black : (y == 168 - h ? Red : fresh.gradientBuffer().pixel(1, y - (168 - h)));
            ASSERT_EQ(target.pixel(1, y), expected) << y;
        }
    }
}

TEST_F(PlayerSpectrum, MagnitudeToHeight)
{
    const struct { float value; int height; } cases[] = {
        {0.0f, 0}, {0.1f, 50}, {magnitudeFor(9), 9}, {-0.05f, 25}, {0.18f, 90}, {0.5f, 90},
        {1e6f, 90}, {std::numeric_limits<float>::denorm_min(), 0},
    };
    for (const auto& c : cases) {
        TSpectrumAbout fresh(W, H);
        TFFTData data{};
        data[5] = c.value;
        fresh.Draw(target, data, 1, 1);
        EXPECT_EQ(fresh.barHeight(0), c.height) << c.value;
        EXPECT_EQ(fresh.peakHeight(0), c.height) << c.value;
    }
}

TEST_F(PlayerSpectrum, StrideSelectsTheIndexAndIsClamped)
{
    TFFTData data{};
    data[5] = magnitudeFor(40);
    data[8] = magnitudeFor(20);
    data[389] = magnitudeFor(30);

    const struct { int res; int bar0; int bar1; int bar128; } cases[] = {
        {3, 40, 20, 30}, {0, 40, 40, 40}, {1, 40, 0, 0}, {10, 40, 20, 30}, {-4, 40, 40, 40},
    };
    for (const auto& c : cases) {
        TSpectrumAbout fresh(W, H);
        fresh.setRes(c.res);
        fresh.Draw(target, data, 1, 1);
        EXPECT_EQ(fresh.barHeight(0), c.bar0) << c.res;
        EXPECT_EQ(fresh.barHeight(1), c.bar1) << c.res;
        EXPECT_EQ(fresh.barHeight(128), c.bar128) << c.res;
        EXPECT_EQ(fresh.Res(), c.res);
    }
}

TEST_F(PlayerSpectrum, BarsAndPeaksFallPerFrame)
{
    draw(filled(0.18f));
    const TFFTData silence{};
    int bar = 90;
    int peak = 90;
    for (int frame = 0; frame < 100; ++frame) {
        draw(silence);
        bar = std::max(bar - 3, 0);
        peak = std::max(peak - 1, 0);
        ASSERT_EQ(spec.barHeight(7), bar) << frame;
        ASSERT_EQ(spec.peakHeight(7), peak) << frame;
    }
}

TEST_F(PlayerSpectrum, BarAboveTheValueFallsTheWholeStepThenReturns)
{
    TFFTData data{};
    data[5] = magnitudeFor(10);
    draw(data);
    data[5] = magnitudeFor(9);
    draw(data);
    EXPECT_EQ(spec.barHeight(0), 7);
    EXPECT_EQ(spec.peakHeight(0), 9);
    draw(data);
    EXPECT_EQ(spec.barHeight(0), 9);
    EXPECT_EQ(spec.peakHeight(0), 9);
}

TEST(SpectrumSetters, EqualValueRepaintsNothingChangedValueWalksAgain)
{
    // After creation a repaint would move red from 125 down to 0, so R tells whether one ran.
    const struct { const char* name; void (*apply)(TSpectrumAbout&); int r; } cases[] = {
        {"Limite equal", [](TSpectrumAbout& s) { s.SetLimite(128); }, 125},
        {"R equal", [](TSpectrumAbout& s) { s.SetCorR(125); }, 125},
        {"G equal", [](TSpectrumAbout& s) { s.SetCorG(255); }, 125},
        {"B equal", [](TSpectrumAbout& s) { s.SetCorB(0); }, 125},
        {"Pico equal", [](TSpectrumAbout& s) { s.SetCorPico(0x000B0B75); }, 125},
        {"Limite changed", [](TSpectrumAbout& s) { s.SetLimite(127); }, 0},
        {"G changed", [](TSpectrumAbout& s) { s.SetCorG(0); }, 0},
        {"B changed", [](TSpectrumAbout& s) { s.SetCorB(1); }, 0},
        {"Pico changed", [](TSpectrumAbout& s) { s.SetCorPico(255); }, 0},
    };
    for (const auto& c : cases) {
        TSpectrumAbout spec(W, H);
        const QImage before = spec.gradientBuffer().copy();
        c.apply(spec);
        EXPECT_EQ(spec.R(), c.r) << c.name;
        if (c.r == 125) {
            EXPECT_EQ(spec.gradientBuffer(), before) << c.name;
        }
    }
}

TEST(SpectrumSetters, LimiteZeroOrNegativePaintsNothing)
{
    for (int limite : {0, -5}) {
        TSpectrumAbout spec(W, H);
        const QImage before = spec.gradientBuffer().copy();
        spec.SetLimite(limite);
        EXPECT_EQ(spec.R(), 125) << limite;
        EXPECT_EQ(spec.G(), 255) << limite;
        EXPECT_EQ(spec.gradientBuffer(), before) << limite;
    }
}

TEST(SpectrumSetters, WalkClampsOnlyRedBelowZeroAndGreenAbove255)
{
    TSpectrumAbout spec(W, H);
    spec.SetLimite(4); // steps: red 64, green 192; rows 0..0 green, rows 1..3 red
    spec.SetCorR(1000);
    // Red falls 3 x 64 from 1000 and is never cut at 255; green stays clamped at 255.
    EXPECT_EQ(spec.R(), 1000 - 192);
    EXPECT_EQ(spec.G(), 255);
    EXPECT_EQ(spec.gradientBuffer().pixel(0, 3), qRgb((1000 - 192) & 0xff, 255, 0));
}

TEST_F(PlayerSpectrum, FrameClearOffKeepsEarlierFrames)
{
    draw(filled(0.18f));
    spec.setFrameClear(false);
    draw(TFFTData{});
    EXPECT_EQ(target.pixel(1, 78), Red) << "old peak line stays";
    EXPECT_EQ(target.pixel(1, 79), Red) << "new peak line";
    EXPECT_EQ(target.pixel(1, 80), Green);

    spec.setFrameClear(true);
    draw(TFFTData{});
    EXPECT_EQ(target.pixel(1, 78), Black);
    EXPECT_EQ(target.pixel(1, 79), Black);
}

TEST_F(PlayerSpectrum, BadValueStopsTheFrameAndKeepsEarlierHeights)
{
    for (float bad : {std::nanf(""), std::numeric_limits<float>::infinity(), 1e30f}) {
        TSpectrumAbout fresh(W, H);
        TFFTData data{};
        data[5] = magnitudeFor(50);
        data[8] = bad;
        data[11] = magnitudeFor(30);
        EXPECT_THROW(fresh.Draw(target, data, 1, 1), std::range_error);
        EXPECT_EQ(fresh.barHeight(0), 50);
        EXPECT_EQ(fresh.barHeight(2), 0);
    }
}

TEST_F(PlayerSpectrum, OtherTargetsGetTheSameFrame)
{
    draw(filled(0.1f));
    QImage argb(W, H, QImage::Format_ARGB32_Premultiplied);
    spec.Draw(static_cast<QPaintDevice&>(argb), filled(0.1f), 1, 1);
    EXPECT_EQ(argb.convertToFormat(QImage::Format_RGB32), spec.backBuffer());

    // A smaller target shows the top-left part; nothing is written outside it.
    QImage small(100, 50, QImage::Format_RGB32);
    spec.Draw(small, filled(0.1f), 1, 1);
    EXPECT_EQ(small, spec.backBuffer().copy(0, 0, 100, 50));
}

TEST_F(PlayerSpectrum, DrawFromAnotherThreadRunsOnTheMainThread)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        spec.Draw(target, filled(0.18f), 1, 1);
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_EQ(spec.barHeight(0), 90);
    EXPECT_EQ(target.pixel(1, 78), Red);
}

// Partial frames: only moved bars are drawn again and only what changed reaches a target that
// still holds the last frame. The reference display is forced to compose every frame whole by a
// peak-colour round trip, which with the player's settings leaves the gradient as it was.
TEST_F(PlayerSpectrum, PartialFramesDrawTheSamePictureAsWholeFrames)
{
    TSpectrumAbout whole(W, H);
    whole.setBackColor(0);
    whole.SetCorR(190);
    whole.SetCorG(70);
    whole.SetCorB(100);
    whole.SetLimite(20);
    whole.SetCorPico(255);
    QImage wholeTarget(W, H, QImage::Format_RGB32);

    struct Step { const char* what; TFFTData data; int X; int Y; };
    std::vector<Step> steps;
    TFFTData ramp{};
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = float(i % 40) / 200.0f;
    TFFTData spike{};
    spike[5 + 3 * 7] = 0.18f;
    spike[5 + 3 * 64] = -0.1f;  // the last whole bar, by its magnitude
    steps.push_back({"full bars", filled(0.18f), 1, 1});
    for (int f = 0; f < 40; ++f)  // bars and peaks falling at their own speeds
        steps.push_back({"silence", TFFTData{}, 1, 1});
    steps.push_back({"ramp", ramp, 1, 1});
    steps.push_back({"ramp again", ramp, 1, 1});
    steps.push_back({"spikes", spike, 1, 1});
    steps.push_back({"other offsets", spike, 3, -20});
    for (int f = 0; f < 5; ++f)
        steps.push_back({"falling, other offsets", f % 2 ? ramp : spike, 3, -20});
    steps.push_back({"back", ramp, 1, 1});
    for (int f = 0; f < 10; ++f)
        steps.push_back({"falling", spike, 1, 1});

    for (size_t n = 0; n < steps.size(); ++n) {
        const Step& s = steps[n];
        spec.Draw(target, s.data, s.X, s.Y);
        whole.SetCorPico(254);
        whole.SetCorPico(255);
        whole.Draw(wholeTarget, s.data, s.X, s.Y);
        ASSERT_EQ(target, wholeTarget) << "step " << n << ": " << s.what;
        ASSERT_EQ(spec.backBuffer(), whole.backBuffer()) << "step " << n << ": " << s.what;
    }
}

TEST_F(PlayerSpectrum, ChangedRectCoversOnlyTheBarsThatMoved)
{
    TFFTData one{};
    one[5 + 3 * 2] = magnitudeFor(40);  // bar 2: x 15..20
    draw(one);
    EXPECT_EQ(spec.changedRect(), QRect(0, 0, W, H)) << "a first frame reaches the target whole";

    draw(one);
    EXPECT_TRUE(spec.changedRect().isEmpty()) << "nothing moved, nothing copied";

    // The player's gradient is one colour as deep as any bar reaches: of a bar that moved, only
    // the rows between its old and new tops change.
    one[5 + 3 * 2] = magnitudeFor(45);
    draw(one);
    EXPECT_EQ(spec.changedRect(), QRect(15, 168 - 45, 6, 6));  // the old peak line's row too
    EXPECT_EQ(target.pixel(15, 168 - 45), Red);
    EXPECT_EQ(target, spec.backBuffer());
    // Falling, the bar's old top and its peak line (which falls more slowly) bound the rows.
    one[5 + 3 * 2] = 0.0f;
    draw(one);
    EXPECT_EQ(spec.changedRect(), QRect(15, 168 - 45, 6, 3));
    EXPECT_EQ(target, spec.backBuffer());
    one[5 + 3 * 2] = magnitudeFor(45);
    draw(one);

    // A target that was written meanwhile, or another one, gets the whole frame again.
    target.fill(Qt::white);
    draw(one);
    EXPECT_EQ(spec.changedRect(), QRect(0, 0, W, H));
    EXPECT_EQ(target, spec.backBuffer());
    QImage other(W, H, QImage::Format_RGB32);
    spec.Draw(other, one, 1, 1);
    EXPECT_EQ(other, spec.backBuffer());
    draw(one);
    EXPECT_EQ(spec.changedRect(), QRect(0, 0, W, H));
    // A frame drawn into some other device in between is missed by the image.
    QImage device(W, H, QImage::Format_ARGB32_Premultiplied);
    draw(one);
    one[5 + 3 * 2] = magnitudeFor(60);
    spec.Draw(static_cast<QPaintDevice&>(device), one, 1, 1);
    draw(one);
    EXPECT_EQ(target, spec.backBuffer());

    // A new setting redraws the whole back buffer.
    spec.SetCorPico(0x00ff00);
    draw(one);
    EXPECT_EQ(spec.changedRect(), QRect(0, 0, W, H));
    EXPECT_EQ(target.pixel(15, 168 - 60), qRgb(0, 255, 0));
}

// A gradient whose rows differ (the display's own defaults) colours a bar by its depth: a bar
// that moves changes rows below its old top too, and they are drawn again. Bars that only grow
// cover everything an earlier frame left, so a display that stops clearing after its first
// frame draws the reference.
TEST(SpectrumPartialFrames, ShadedGradientRedrawsTheRowsThatShiftUnderAMovedTop)
{
    TSpectrumAbout partial(W, H), reference(W, H);
    QImage target(W, H, QImage::Format_RGB32), referenceTarget(W, H, QImage::Format_RGB32);
    for (int h : {10, 25, 26, 60, 90}) {
        TFFTData data{};
        for (int bar = 0; bar < TSpectrumAbout::BarCount; ++bar)
            data[size_t(5 + 3 * bar)] = magnitudeFor(std::min(h + bar % 7, 90));
        partial.Draw(target, data, 1, 1);
        reference.Draw(referenceTarget, data, 1, 1);
        reference.setFrameClear(false);
        ASSERT_EQ(target, referenceTarget) << "bars of " << h;
        if (h == 26) {
            EXPECT_GT(partial.changedRect().height(), 2) << "the gradient shifted under the whole bar";
        }
    }
}

TEST_F(PlayerSpectrum, FrameAfterAFailedOneIsWhole)
{
    draw(filled(0.1f));
    TFFTData bad = filled(0.05f);
    bad[5 + 3 * 10] = std::nanf("");
    EXPECT_THROW(draw(bad), std::range_error);
    draw(filled(0.05f));
    EXPECT_EQ(spec.changedRect(), QRect(0, 0, W, H));
    EXPECT_EQ(target, spec.backBuffer());
}

TEST(SpectrumGlobal, EmptyUntilCreated)
{
    EXPECT_EQ(SpectrumAbout, nullptr);
}

} // namespace
