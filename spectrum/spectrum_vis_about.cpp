#include "spectrum_vis_about.h"

#include <QCoreApplication>
#include <QPainter>
#include <QThread>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <tuple>

std::unique_ptr<TSpectrumAbout> SpectrumAbout;

namespace {

constexpr QImage::Format BufferFormat = QImage::Format_RGB32;

QRgb toRgb(TColor c)
{
    return qRgb(int(c & 0xff), int((c >> 8) & 0xff), int((c >> 16) & 0xff));
}

// The walk may be written with any integer; wrap like the original 32-bit arithmetic instead of
// overflowing.
int wrappingAdd(int a, int b)
{
    return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}

int clampHeight(long long h)
{
    return static_cast<int>(std::clamp<long long>(h, 0, INT_MAX));
}

// Rectangle copy from src to dst, clipped by both images (pixels outside either are skipped).
void blockCopy(QImage& dst, long long dx, long long dy, long long w, long long h, const QImage& src,
               long long sx, long long sy)
{
    if (dx < 0) { sx -= dx; w += dx; dx = 0; }
    if (dy < 0) { sy -= dy; h += dy; dy = 0; }
    if (sx < 0) { dx -= sx; w += sx; sx = 0; }
    if (sy < 0) { dy -= sy; h += sy; sy = 0; }
    w = std::min({w, dst.width() - dx, src.width() - sx});
    h = std::min({h, dst.height() - dy, src.height() - sy});
    if (w <= 0 || h <= 0)
        return;
    const size_t bytes = size_t(w) * sizeof(QRgb);
    for (long long r = 0; r < h; ++r) {
        auto* to = reinterpret_cast<QRgb*>(dst.scanLine(int(dy + r))) + dx;
        const auto* from = reinterpret_cast<const QRgb*>(src.constScanLine(int(sy + r))) + sx;
        std::memcpy(to, from, bytes);
    }
}

// Pixels x0 .. x1 of one row, the end point excluded, clipped to the image.
void horizontalLine(QImage& img, long long x0, long long x1, long long y, QRgb colour)
{
    if (y < 0 || y >= img.height() || x0 == x1)
        return;
    long long from = x0 < x1 ? x0 : x1 + 1;
    long long to = x0 < x1 ? x1 : x0 + 1; // exclusive
    from = std::max<long long>(from, 0);
    to = std::min<long long>(to, img.width());
    if (from >= to)
        return;
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(int(y)));
    std::fill(line + from, line + to, colour);
}

void runOnMainThread(const std::function<void()>& fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        app,
        [&] {
            try {
                fn();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

TSpectrumAbout::TSpectrumAbout(int width, int height)
    : VisBuff(std::max(width, 0), std::max(height, 0), BufferFormat),
      VisBuff2(std::max(width, 0), std::max(height, 0), BufferFormat)
{
    // A newly sized bitmap of the original toolkit is white.
    VisBuff.fill(Qt::white);
    VisBuff2.fill(Qt::white);
    ConfigurarGradiente();
}

void TSpectrumAbout::SetLimite(int value)
{
    if (value == FLimite)
        return;
    FLimite = value;
    ConfigurarGradiente();
}

void TSpectrumAbout::SetCorR(int value)
{
    if (value == FR)
        return;
    FR = value;
    ConfigurarGradiente();
}

void TSpectrumAbout::SetCorG(int value)
{
    if (value == FG)
        return;
    FG = value;
    ConfigurarGradiente();
}

void TSpectrumAbout::SetCorB(int value)
{
    if (value == FB)
        return;
    FB = value;
    ConfigurarGradiente();
}

void TSpectrumAbout::SetCorPico(TColor value)
{
    if (value == FCorPico)
        return;
    FCorPico = value;
    // The gradient does not use the peak colour, but the walk runs again all the same.
    ConfigurarGradiente();
}

void TSpectrumAbout::ConfigurarGradiente()
{
    ++gradientSerial;
    if (FLimite <= 0)
        return;
    const int stepR = static_cast<int>(256.0 / FLimite);
    const int stepG = static_cast<int>(768.0 / FLimite);
    const double threshold = FLimite / 2.0 - 2.0;
    const int columns = std::clamp(ColWidth, 0, VisBuff2.width());
    for (int i = 0; i < FLimite; ++i) {
        // Past the bitmap nothing is painted, and with both steps 0 the walk no longer moves.
        if (i >= VisBuff2.height() && stepR == 0 && stepG == 0)
            break;
        if (i > threshold)
            FR = wrappingAdd(FR, -stepR);
        else
            FG = wrappingAdd(FG, stepG);
        if (FR < 0)
            FR = 0;
        if (FG > 255)
            FG = 255;
        if (i < VisBuff2.height() && columns > 0) {
            auto* line = reinterpret_cast<QRgb*>(VisBuff2.scanLine(i));
            std::fill(line, line + columns, qRgb(FR & 0xff, FG & 0xff, FB & 0xff));
        }
    }
}

int TSpectrumAbout::uniformGradientFrom(int depths) const
{
    // The bar copies columns 0 .. ColWidth of the gradient bitmap, its row d at depth d below
    // the bar's top, for the `depths` rows a bar can reach: from the first row of a run of equal
    // rows that lasts to there, a bar's pixels no longer depend on where its top is.
    const int columns = std::clamp(ColWidth + 1, 0, VisBuff2.width());
    const size_t bytes = size_t(columns) * sizeof(QRgb);
    int from = std::clamp(depths, 0, VisBuff2.height());
    while (from > 1 && std::memcmp(VisBuff2.constScanLine(from - 1), VisBuff2.constScanLine(from - 2), bytes) == 0)
        --from;
    return std::max(from - 1, 0);
}

void TSpectrumAbout::composeFrame(const TFFTData& data, int X, int Y)
{
    // Cleared every frame, the picture depends only on the heights and the layout, and each bar
    // owns its columns: then only the bars whose heights moved need drawing again, and of those
    // only the rows between their old and new tops, down to where the gradient stops changing.
    const Layout layout{BkgColor, FCorPico, X, Y, ColWidth, gradientSerial};
    const bool partial = FrmClear && drawnValid && ColWidth >= 0 && layout == drawnLayout;
    drawnValid = false;  // until this frame is complete
    composed = partial ? QRegion() : QRegion(VisBuff.rect());
    if (FrmClear && !partial)
        VisBuff.fill(toRgb(BkgColor));
    // A bar reaches its height less Y rows below its top; no bar is taller than SpecHeight, or
    // than it was drawn last.
    const int tallest = std::max(SpecHeight, *std::max_element(drawnBars.begin(), drawnBars.end()));
    if (uniformFor != std::tuple(gradientSerial, tallest - Y, ColWidth)) {
        uniformFor = std::tuple(gradientSerial, tallest - Y, ColWidth);
        uniformDepth = uniformGradientFrom(tallest - Y);
    }

    const long long H = VisBuff.height();
    const int stride = std::clamp(DrawRes, 0, 3);
    const QRgb peakColour = toRgb(FCorPico);
    const QRgb background = toRgb(BkgColor);
    // Changed bands of neighbouring bars are joined into one rectangle per group: a few
    // rectangles to repaint rather than one per bar.
    constexpr int kGroup = 16;
    QRect groupBand;
    for (int i = 0; i < BarCount; ++i) {
        const double magnitude = std::fabs(static_cast<double>(data[size_t(i * stride + 5)])) * 500.0;
        // Beyond a 64-bit integer (NaN included: the comparison is false) the value cannot be used.
        if (!(magnitude < 9.2233720368547758e18))
            throw std::range_error("spectrum magnitude does not fit an integer");
        const long long wide = static_cast<long long>(magnitude);
        const int v = wide > SpecHeight ? SpecHeight : static_cast<int>(wide);

        FFTPeacks[i] = clampHeight(v < FFTPeacks[i] ? (long long)FFTPeacks[i] - PeakFall : v);
        FFTFallOff[i] = clampHeight(v < FFTFallOff[i] ? (long long)FFTFallOff[i] - LineFall : v);

        const long long x = (long long)i * ((long long)ColWidth + 2) + X;
        long long bandTop = 0, bandEnd = H;  // rows drawn for this bar
        if (partial) {
            if (i % kGroup == 0 && !groupBand.isEmpty()) {
                composed |= groupBand;
                groupBand = QRect();
            }
            if (FFTPeacks[i] != drawnPeaks[i] || FFTFallOff[i] != drawnBars[i]) {
                // Every pixel that differs lies from the highest of the old and new tops down to
                // the lower bar top plus the depth where the gradient turns uniform (or the lower
                // peak line).
                const long long topOld = H + Y - drawnBars[i], topNew = H + Y - FFTFallOff[i];
                const long long peakOld = H + Y - drawnPeaks[i], peakNew = H + Y - FFTPeacks[i];
                bandTop = std::clamp<long long>(std::min({topOld, topNew, peakOld, peakNew}), 0, H);
                // With Y below 0 a bar ends above the bottom edge, and its end moves with its top.
                bandEnd = Y < 0 ? H
                                : std::clamp<long long>(std::max({std::max(topOld, topNew) + uniformDepth,
                                                                  peakOld + 1, peakNew + 1}),
                                                        0, H);
                const long long left = std::clamp<long long>(x, 0, VisBuff.width());
                const long long right = std::clamp<long long>(x + ColWidth + 1, 0, VisBuff.width());
                if (left < right && bandTop < bandEnd) {
                    for (long long r = bandTop; r < bandEnd; ++r) {
                        auto* line = reinterpret_cast<QRgb*>(VisBuff.scanLine(int(r)));
                        std::fill(line + left, line + right, background);
                    }
                    groupBand |= QRect(int(left), int(bandTop), int(right - left), int(bandEnd - bandTop));
                }
            } else {
                continue;
            }
        }
        // The gradient hangs from the top of the bar; the buffer's bottom edge cuts the rest. A
        // partial frame copies only the rows of the band.
        const long long top = H + Y - FFTFallOff[i];
        const long long from = std::max(top, bandTop);
        const long long to = std::min(top + H + Y, bandEnd);
        if (from < to)
            blockCopy(VisBuff, x, from, (long long)ColWidth + 1, to - from, VisBuff2, GaugeRect.Left,
                      GaugeRect.Top + (from - top));
        const long long peakRow = H + Y - FFTPeacks[i];
        if (peakRow >= bandTop && peakRow < bandEnd)
            horizontalLine(VisBuff, x, x + ColWidth + 1, peakRow, peakColour);
        drawnPeaks[i] = FFTPeacks[i];
        drawnBars[i] = FFTFallOff[i];
    }
    composed |= groupBand;
    drawnLayout = layout;
    drawnValid = FrmClear;  // an uncleared frame keeps what earlier frames left under it
}

void TSpectrumAbout::runFrame(const TFFTData& data, int X, int Y,
                              const std::function<void()>& copyOut)
{
    runOnMainThread([&] {
        composeFrame(data, X, Y);
        copyOut();
    });
}

void TSpectrumAbout::Draw(QImage& target, TFFTData FFTData, int X, int Y)
{
    runFrame(FFTData, X, Y, [&] {
        const QRect whole = target.rect() & VisBuff.rect();
        if (target.format() == VisBuff.format()) {
            // A target that still holds the last frame needs only what changed since.
            const bool holdsLast = target.cacheKey() == lastTargetKey && target.size() == VisBuff.size();
            written = holdsLast ? composed : QRegion(whole);
            for (const QRect& r : written)
                blockCopy(target, r.x(), r.y(), r.width(), r.height(), VisBuff, r.x(), r.y());
            lastTargetKey = target.cacheKey();
            return;
        }
        written = whole;
        lastTargetKey = 0;
        QPainter painter(&target);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, VisBuff);
    });
}

void TSpectrumAbout::Draw(QPaintDevice& target, TFFTData FFTData, int X, int Y)
{
    runFrame(FFTData, X, Y, [&] {
        written = QRect(0, 0, target.width(), target.height()) & VisBuff.rect();
        lastTargetKey = 0;  // an image drawn into before has missed this frame
        QPainter painter(&target);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, VisBuff);
    });
}
