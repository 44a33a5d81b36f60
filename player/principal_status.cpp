// Status line, loss detection and reconnection: the scrolling LED line, the connection question
// at the end of each pass, and the 10-second reconnect check.
#include "principal.h"

#include <QPointer>

#include "defer.h"
#include "funcoes.h"
#include "led_label.h"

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
    ArmLossChecks();
}

void TfrmPrincipal::TimerVerificaTimer()
{
    QPointer<TfrmPrincipal> self(this);
    const unsigned stops = stopCount;
    defer([self, stops] {
        // During a commercial block the check waits for the block's end, which looks at the
        // connection itself. A stop since the tick (or under way) wants silence.
        if (!self || blnComercial || self->stopCount != stops || self->stopInProgress)
            return;
        try {
            // The entry current when the body runs, not when the timer fired.
            const QString address = self->CurrentEntryAddress();
            if (blnContingencia && address == self->localSourcePlaying)
                return;
            if (self->IsStreamOnline())
                self->PlayBASS(address, StartCause::Reconnect);
        } catch (...) {
            // the next tick tries again
        }
    });
}
