#pragma once
// Bar spectrum with falling peak marks (unit spectrum_visAbout).
//
// Contract: create, configure and draw on the main thread. Draw() may also be called from another
// thread: the frame then runs on the main thread and the caller waits for it. The display keeps
// only the bar and peak heights between frames; it owns no timer and never calls back.
// Every frame is composed in the back buffer and reaches the target in one copy. Only the bars
// whose heights moved are drawn again, only in the rows that can differ, and a target image that
// still holds the last frame gets only what changed; changedRegion() tells the caller what to
// repaint.
#include <QImage>
#include <QRect>
#include <QRegion>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <tuple>

class QPaintDevice;

// 512 magnitudes of one FFT window, shared by the player's feed and the display.
using TFFTData = std::array<float, 512>;

// Colour as the original toolkit stores it: red in the low byte, then green, then blue.
using TColor = std::uint32_t;

class TSpectrumAbout
{
public:
    static constexpr int BarCount = 129;

    // width x height is the size of both bitmaps, i.e. of the area drawn into.
    TSpectrumAbout(int width, int height);

    TColor BackColor() const { return BkgColor; }
    void setBackColor(TColor value) { BkgColor = value; }
    // Greatest bar and peak height in pixels; never resizes the bitmaps.
    int Height() const { return SpecHeight; }
    void setHeight(int value) { SpecHeight = value; }
    // Bar width parameter; never resizes the bitmaps.
    int Width() const { return ColWidth; }
    void setWidth(int value) { ColWidth = value; }
    // Stride through the data from one bar to the next; used clamped to 0..3 so that every
    // index read stays inside the 512 values.
    int Res() const { return DrawRes; }
    void setRes(int value) { DrawRes = value; }
    bool FrameClear() const { return FrmClear; }
    void setFrameClear(bool value) { FrmClear = value; }
    int PeakFallOff() const { return PeakFall; }
    void setPeakFallOff(int value) { PeakFall = value; }
    int LineFallOff() const { return LineFall; }
    void setLineFallOff(int value) { LineFall = value; }

    // These repaint the gradient when the value changes; an equal value does nothing.
    // R and G read back where the last gradient walk stopped, not what was written.
    int Limite() const { return FLimite; }
    void SetLimite(int value);
    int R() const { return FR; }
    void SetCorR(int value);
    int G() const { return FG; }
    void SetCorG(int value);
    int B() const { return FB; }
    void SetCorB(int value);
    TColor Pico() const { return FCorPico; }
    void SetCorPico(TColor value);

    // Paints FLimite gradient rows, continuing the red/green walk where the last run stopped.
    void ConfigurarGradiente();

    // Draws one frame and copies the whole back buffer to the target at (0, 0). X and Y shift the
    // bars inside the back buffer. A magnitude whose x500 does not fit a 64-bit integer throws
    // std::range_error; the heights already updated in that frame stay.
    void Draw(QImage& target, TFFTData FFTData, int X, int Y);
    // A widget as target works only inside its paint event; prefer an image the widget paints.
    void Draw(QPaintDevice& target, TFFTData FFTData, int X, int Y);

    // The part of the target that the last Draw changed: empty when the picture stayed the same,
    // the whole target when it was copied whole.
    QRegion changedRegion() const { return written; }
    QRect changedRect() const { return written.boundingRect(); }

    // Read-only views for painting the last frame again and for checks.
    const QImage& backBuffer() const { return VisBuff; }
    const QImage& gradientBuffer() const { return VisBuff2; }
    int barHeight(int bar) const { return FFTFallOff.at(bar); }
    int peakHeight(int bar) const { return FFTPeacks.at(bar); }

private:
    void runFrame(const TFFTData& data, int X, int Y, const std::function<void()>& copyOut);
    void composeFrame(const TFFTData& data, int X, int Y);
    int uniformGradientFrom(int depths) const;

    // What the back buffer was last drawn from, beyond the heights.
    struct Layout {
        TColor background;
        TColor peak;
        int X, Y, columnWidth;
        unsigned gradient;
        bool operator==(const Layout&) const = default;
    };

    QImage VisBuff;
    QImage VisBuff2;
    TColor BkgColor = 0;
    int SpecHeight = 90;
    int DrawRes = 3;
    bool FrmClear = true;
    int PeakFall = 1;
    int LineFall = 3;
    int ColWidth = 5;
    struct { int Left = 0, Top = 0, Right = 0, Bottom = 0; } GaugeRect;
    std::array<int, BarCount> FFTPeacks{};
    std::array<int, BarCount> FFTFallOff{};
    int FLimite = 128;
    int FR = 255;
    int FG = 0;
    int FB = 0;
    TColor FCorPico = 0x000B0B75;

    // Bookkeeping for partial frames: the heights and layout the back buffer shows, the part the
    // last frame changed, and the image that received the last copy (its cache key changes on
    // every write, so an equal key means it still holds that frame).
    unsigned gradientSerial = 0;
    bool drawnValid = false;
    Layout drawnLayout{};
    std::array<int, BarCount> drawnPeaks{};
    std::array<int, BarCount> drawnBars{};
    QRegion composed;
    QRegion written;
    // The depth from which the gradient rows are all alike, for the gradient, bar reach and
    // column width it was found for.
    int uniformDepth = 0;
    std::tuple<unsigned, int, int> uniformFor{0, -1, -1};
    qint64 lastTargetKey = 0;
};

// The player's one display; empty until the player creates it.
extern std::unique_ptr<TSpectrumAbout> SpectrumAbout;
