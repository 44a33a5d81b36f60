// Spectrum feed: the display's start-up configuration and the 30 ms frame.
#include "principal.h"

#include <QEvent>
#include <QFrame>
#include <QPointer>

namespace {

// Pauses the frame timer while nobody can see its picture: the window hidden to the tray or
// minimised, or the paint box's panel put away. The timer keeps its enabled state, so the
// playback code that switches it on and off needs to know nothing of this. A window that was
// never shown nor hidden (built but not yet shown) still draws.
class SpectrumVisibilityWatch : public QObject {
public:
    explicit SpectrumVisibilityWatch(TfrmPrincipal& window)
        : QObject(&window), window_(&window), panel_(window.pnSpectrumPBox), timer_(&window.TimerSpectrum)
    {
        window.installEventFilter(this);
        panel_->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
            // The window hides once more as it is destroyed, after its timers are gone.
            if (timer_ && panel_)
                timer_->setPaused(unseen());
            break;
        default:
            break;
        }
        return false;
    }

private:
    bool unseen() const
    {
        const bool hiddenByHand = window_->testAttribute(Qt::WA_WState_ExplicitShowHide) && window_->isHidden();
        // A child's show and hide reach us only while the window is visible.
        return hiddenByHand || window_->isMinimized() || (window_->isVisible() && panel_->isHidden());
    }

    QWidget* window_;  // our parent: outlives us
    QPointer<QWidget> panel_;
    QPointer<Timer> timer_;
};

}  // namespace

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
    new SpectrumVisibilityWatch(*this);  // owned through the Qt parent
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
    // Painted at once rather than through a posted update: one pass of the event loop a frame.
    const QRegion changed = SpectrumAbout->changedRegion();
    if (!changed.isEmpty())
        SpectrumPBox->repaint(changed);
}
