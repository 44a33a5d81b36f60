#include "fft.h"

#include <cmath>

namespace audio {

Spectrum512::Spectrum512()
{
    AVTXContext* raw = nullptr;
    const float scale = 1.0f;
    if (av_tx_init(&raw, &fn_, AV_TX_FLOAT_RDFT, 0, kSize, &scale, 0) == 0)
        tx_.reset(raw);
    for (int i = 0; i < kSize; ++i)
        window_[size_t(i)] = 0.5f - 0.5f * std::cos(2.0f * float(M_PI) * float(i) / float(kSize));
}

void Spectrum512::compute(const float* in, float* out)
{
    for (int i = 0; i < kSize; ++i)
        input_[size_t(i)] = in[i] * window_[size_t(i)];
    output_[kSize / 2].im = 0.0f;  // FFmpeg 5.1's float RDFT leaves it unwritten
    fn_(tx_.get(), output_.data(), input_.data(), sizeof(AVComplexFloat));
    // A sine of amplitude A gives |X[k]| = A * N / 4 under a Hann window.
    const float norm = 4.0f / float(kSize);
    for (int k = 0; k < kSize / 2; ++k)
        out[k] = std::hypot(output_[size_t(k)].re, output_[size_t(k)].im) * norm;
}

}  // namespace audio
