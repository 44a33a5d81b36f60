// Spectrum feed: the display's start-up configuration and the 30 ms frame.
#include "principal.h"

#include <QFrame>

void TfrmPrincipal::SetUpSpectrum()
{
    SpectrumAbout = std::make_unique<TSpectrumAbout>(SpectrumPBox->width(), SpectrumPBox->height());
    SpectrumAbout->setBackColor(0);
    // Each setter repaints the gradient from what the one before left: the order gives the colours.
    SpectrumAbout->SetCorR(190);
    SpectrumAbout->SetCorG(70);
    SpectrumAbout->SetCorB(100);
    SpectrumAbout->SetLimite(20);
    SpectrumAbout->SetCorPico(255);
    pnSpectrumPBox->show();
}

void TfrmPrincipal::TimerSpectrumTimer()
{
    try {
        if (blnStreaming)
            svc.audio.fftData512(hCanal, FFTBuffer.data());
        else if (blnContingencia || blnComercial)
            svc.audio.fftData512(hMixer, FFTBuffer.data());
        DrawSpectrum();
    } catch (...) {
        // the next tick draws again
    }
}

void TfrmPrincipal::DrawSpectrum()
{
    if (!SpectrumAbout)
        return;
    if (spectrumFrame.size() != SpectrumPBox->size()) {
        spectrumFrame = QImage(SpectrumPBox->size(), QImage::Format_RGB32);
        spectrumFrame.fill(Qt::black);
    }
    SpectrumAbout->Draw(spectrumFrame, FFTBuffer, 1, 1);
    // Only the bars that moved are painted and flushed; a frame that changed nothing costs no
    // paint at all. Hidden, the paint box ignores this and paints whole when shown again.
    const QRect changed = SpectrumAbout->changedRect();
    if (!changed.isEmpty())
        SpectrumPBox->update(changed);
}
