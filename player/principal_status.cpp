// Status line, loss detection and reconnection: the scrolling LED line, the connection question
// at the end of each pass, and the 10-second reconnect check.
#include "principal.h"

#include <QPointer>

#include "clock.h"
#include "defer.h"
#include "funcoes.h"
#include "led_label.h"
#include "memtable.h"

QString TfrmPrincipal::LedText(const QString& text)
{
    QString result = RemoveAcentos(text);
    for (QChar& c : result)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - (u'a' - u'A'));
    return result;
}

void TfrmPrincipal::ExibeStatus(const QString& Texto, bool Rolar)
{
    const QString shown = LedText(Texto);
    if (Rolar) {
        // The text enters from the right edge: one blank more than the label has cells.
        const int cells = LabelStatus->numChars();
        LabelStatus->setText(QString(cells < 0 ? 0 : cells + 1, u' ') + shown);
        LabelStatus->setAlignment(LedLabel::Alignment::Left);
    } else {
        LabelStatus->setText(shown);
        LabelStatus->setAlignment(LedLabel::Alignment::Center);
    }
    LabelStatus->setStep(0);
    LabelStatus->setAutoScroll(Rolar);
    LabelStatus->repaint();
    const ShortWaitScope wait(*this);
    processMessages();
}

void TfrmPrincipal::ArmLossChecks()
{
    TimerVerifica.setEnabled(true);
    TimerContingencia.setEnabled(true);
}

void TfrmPrincipal::DisarmLossChecks()
{
    TimerVerifica.setEnabled(false);
    TimerContingencia.setEnabled(false);
    delayRest.setEnabled(false);
    handoverWait.setEnabled(false);
}

void TfrmPrincipal::ArmDelayFromSilence()
{
    const int64_t now = platform::monotonicMs();
    if (silenceSinceMs < 0)
        silenceSinceMs = now;
    TimerVerifica.setEnabled(true);
    const int delay = TimerContingencia.interval();
    const int64_t left = delay - (now - silenceSinceMs);
    // The silence begins now, or an item plays or is starting (the delay only re-arms): its own
    // countdown.
    if (delay <= 0 || left >= delay || blnContingencia || localStarting) {
        delayRest.setEnabled(false);
        TimerContingencia.setEnabled(true);
        return;
    }
    if (left > 0) {
        TimerContingencia.setEnabled(true);
        delayRest.setEnabled(false);
        delayRest.setInterval(int(left));
        delayRest.setEnabled(true);
        return;
    }
    // The delay ran out in this silence already: contingency now, while any start goes on.
    TimerContingencia.setEnabled(false);
    delayRest.setEnabled(false);
    QPointer<TfrmPrincipal> self(this);
    defer([self] {
        if (self)
            self->RunEvent([&] { self->ContingencyAfterSilence(); });
    });
}

void TfrmPrincipal::ContingencyAfterSilence()
{
    if (silenceSinceMs < 0 || blnStreaming || blnContingencia || BlockOnAir() || stopInProgress || windowClosing
        || localStarting || takingStream)
        return;
    TimerContingencia.setEnabled(false);
    delayRest.setEnabled(false);
    if (cdsContingencia->RecordCount() == 0)
        return;
    // A start under way (a switch's, a block end's) gets its moment to play first.
    if (HoldContingencyForHandover(false))
        return;
    StartContingencyList();
}

void TfrmPrincipal::LabelStatusEnd()
{
    // Each pass doubles as the periodic connection check, whatever plays.
    if (IsConectado(svc.connectivity))
        return;
    if (SemInternet)
        return;
    // A commercial block's end looks at the connection itself; arming the delay meanwhile would
    // cut the commercial under way with a contingency item.
    if (blnComercial)
        return;
    SemInternet = true;
    silenceFromLoss = true;
    ArmDelayFromSilence();
}

void TfrmPrincipal::TimerVerificaTimer()
{
    QPointer<TfrmPrincipal> self(this);
    const unsigned stops = stopCount;
    const unsigned takes = streamTakes;
    defer([self, stops, takes] {
        // During a commercial block, or its start's fades, the check waits for the block's end,
        // which looks at the connection itself. A stop since the tick (or under way) wants silence.
        if (!self || self->BlockOnAir() || self->stopCount != stops || self->stopInProgress)
            return;
        try {
            // The entry current when the body runs, not when the timer fired.
            const QString address = self->CurrentEntryAddress();
            if (blnContingencia && address == self->localSourcePlaying)
                return;
            // Its stream is being taken, or was taken after this tick: one start per address.
            if ((self->takingStream || self->streamTakes != takes) && address == self->takenAddress)
                return;
            if (self->IsStreamOnline())
                self->PlayBASS(address, StartCause::Reconnect);
        } catch (...) {
            // the next tick tries again
        }
    });
}
