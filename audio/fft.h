#pragma once
// Magnitude spectrum of a 512-sample window: Hann window, real FFT (libavutil), 256 bins scaled
// so a full-scale sine reads about 1.0 at its bin. One instance per calling thread.
#include "ffmpeg_util.h"

#include <array>

namespace audio {

class Spectrum512 {
public:
    static constexpr int kSize = 512;
    Spectrum512();
    bool valid() const { return tx_ != nullptr; }
    // in: kSize samples, oldest first; out: kSize / 2 magnitudes.
    void compute(const float* in, float* out);

private:
    ff::TxPtr tx_;
    av_tx_fn fn_ = nullptr;
    std::array<float, kSize> window_{};
    alignas(32) std::array<float, kSize + 2> input_{};
    alignas(32) std::array<AVComplexFloat, kSize / 2 + 1> output_{};
};

}  // namespace audio
