// Cost of one spectrum frame as the player draws it: 129 bars into 455 x 167 and the copy to the
// target, over many frames of varying data. The peer, in the same run, paints the same bars pixel
// by pixel out of the same gradient.
#include "spectrum_vis_about.h"

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr int W = 455;
constexpr int H = 167;

void configureAsPlayer(TSpectrumAbout& s)
{
    s.setBackColor(0);
    s.SetCorR(190);
    s.SetCorG(70);
    s.SetCorB(100);
    s.SetLimite(20);
    s.SetCorPico(255);
}

// Frames that look like music: a falling slope with noise, so bars rise and fall.
std::vector<TFFTData> makeFrames(int count)
{
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> noise(0.0f, 1.0f);
    std::vector<TFFTData> frames(static_cast<size_t>(count));
    for (int f = 0; f < count; ++f) {
        const float level = 0.5f + 0.5f * std::sin(f * 0.21f);
        for (int i = 0; i < 512; ++i)
            frames[size_t(f)][size_t(i)] = level * 0.25f * noise(rng) / (1.0f + i / 40.0f);
    }
    return frames;
}

// The same frame drawn the slow way: every bar and peak pixel set one by one.
class NaiveSpectrum
{
public:
    explicit NaiveSpectrum(const QImage& gradient) : gradient_(gradient), buffer_(W, H, QImage::Format_RGB32) {}

    void draw(QImage& target, const TFFTData& data, int X, int Y)
    {
        buffer_.fill(qRgb(0, 0, 0));
        for (int i = 0; i < TSpectrumAbout::BarCount; ++i) {
            const int v = std::min(int(std::fabs(double(data[size_t(i * 3 + 5)])) * 500.0), 90);
            peaks_[i] = std::max(v < peaks_[i] ? peaks_[i] - 1 : v, 0);
            bars_[i] = std::max(v < bars_[i] ? bars_[i] - 3 : v, 0);
            const int x = i * 7 + X;
            const int top = H + Y - bars_[i];
            for (int y = std::max(top, 0); y < H; ++y)
                for (int c = 0; c < 6; ++c)
                    if (x + c >= 0 && x + c < W)
                        buffer_.setPixel(x + c, y, gradient_.pixel(c, y - top));
            const int py = H + Y - peaks_[i];
            if (py >= 0 && py < H)
                for (int c = 0; c < 6; ++c)
                    if (x + c >= 0 && x + c < W)
                        buffer_.setPixel(x + c, py, qRgb(255, 0, 0));
        }
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                target.setPixel(x, y, buffer_.pixel(x, y));
    }

private:
    QImage gradient_;
    QImage buffer_;
    int peaks_[TSpectrumAbout::BarCount] = {};
    int bars_[TSpectrumAbout::BarCount] = {};
};

template <typename Fn>
double averageMicroseconds(int frames, Fn&& drawFrame)
{
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f)
        drawFrame(f);
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(end - start).count() / frames;
}

} // namespace

int main()
{
    const std::vector<TFFTData> data = makeFrames(257);
    const int frames = 20000;

    TSpectrumAbout spectrum(W, H);
    configureAsPlayer(spectrum);
    NaiveSpectrum naive(spectrum.gradientBuffer());
    QImage target(W, H, QImage::Format_RGB32);
    QImage naiveTarget(W, H, QImage::Format_RGB32);

    // Both ways must draw the same picture, or the comparison means nothing.
    bool same = true;
    for (int f = 0; f < 300; ++f) {
        spectrum.Draw(target, data[size_t(f) % data.size()], 1, 1);
        naive.draw(naiveTarget, data[size_t(f) % data.size()], 1, 1);
        same = same && target == naiveTarget;
    }

    const double frameUs = averageMicroseconds(frames, [&](int f) {
        spectrum.Draw(target, data[size_t(f) % data.size()], 1, 1);
    });
    const double naiveUs = averageMicroseconds(frames / 10, [&](int f) {
        naive.draw(naiveTarget, data[size_t(f) % data.size()], 1, 1);
    });

    std::printf("frames=%d size=%dx%d bars=%d same_picture=%d\n", frames, W, H,
                TSpectrumAbout::BarCount, same ? 1 : 0);
    std::printf("frame_us=%.2f naive_us=%.2f speedup=%.1f\n", frameUs, naiveUs, naiveUs / frameUs);
    return same ? 0 : 1;
}
