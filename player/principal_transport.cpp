// Transport and navigation: play, stop, the tray's play/stop item, previous and next entry, and
// the deferred switch to the running list's current entry.
#include "principal.h"

#include <QAction>
#include <QFrame>
#include <QPointer>

#include "clock.h"
#include "defer.h"
#include "dialogs.h"
#include "led_label.h"
#include "memtable.h"
#include "pngbutton.h"
#include "silent_abort.h"

QString TfrmPrincipal::CurrentEntryAddress() const
{
    // Blanks and control characters at either end go, as the address may come from hand edits.
    if (cdsListaUrl->RecordCount() == 0)
        return QString();
    return TrimControls(cdsListaUrl->value(QStringLiteral("Caminho")));
}

void TfrmPrincipal::BAtivarClick()
{
    if (cdsListaUrl->RecordCount() == 0) {
        svc.dialogs.messageBox(ApplicationTitle(),
                               QStringLiteral("Não existe nenhum endereço de streaming configurado.") + QChar(13)
                                   + QStringLiteral("Adicione pelo menos um endereço de streaming."),
                               DialogIcon::None, DialogButtons::Ok);
        // Ends the calling event too (the start timer, the tray item): RunEvent catches it.
        throw SilentAbort();
    }
    AtualizarNavegacao(false, true);
}

void TfrmPrincipal::BDesativarClick()
{
    ++stopCount;
    NewPlaybackRequest();
    AbandonStreamStart();
    // The operator's silence, not a loss. An outage whose delay has run out stays known.
    silenceSinceMs = -1;
    silenceFromLoss = false;
    silenceBeforeBlockMs = -1;
    // A local start that begins inside the fades below (an item end met just before the stop)
    // ends without a source.
    const RaisedFlag stopping(stopInProgress);
    // Flags first: while the fades below let messages run, the callbacks and the window message
    // handler find no source, and ParaCanal records no resume point for a stop.
    blnStreaming = false;
    blnContingencia = false;
    blnComercial = false;
    PComercial->setEnabled(true);
    DisarmLossChecks();
    // The step to the next item of an item that has just ended, and a block armed for the
    // coming second: after a stop nothing starts by itself.
    TimerMixa.setEnabled(false);
    TimerComercial.setEnabled(false);
    TimerSpectrum.setEnabled(false);
    pnSpectrumPBox->hide();
    // Handles are values: each is read when its call starts, whatever ran during the first fade.
    ParaCanal(hCanal);
    ParaCanal(hMixer);
    BDesativar->hide();
    BAtivar->show();

    ShowTrayStopped();
}

void TfrmPrincipal::MenuAtivar_DesativarClick()
{
    if (!BAtivar->isHidden())
        BAtivarClick();
    else
        BDesativarClick();
}

void TfrmPrincipal::BVoltarStreamingClick()
{
    if (cdsListaUrl->Bof())
        return;
    cdsListaUrl->Prior();
    AtualizarNavegacao();
    TimerAtualizaContigenciaTimer();
}

void TfrmPrincipal::BAvancarStreamingClick()
{
    if (cdsListaUrl->Eof())
        return;
    cdsListaUrl->Next();
    AtualizarNavegacao();
    TimerAtualizaContigenciaTimer();
}

void TfrmPrincipal::AtualizarNavegacao(bool blockEnd, bool play)
{
    QPointer<TfrmPrincipal> self(this);
    // A stop pressed before the body runs is the operator's later word: the switch does nothing.
    const unsigned stops = stopCount;
    defer([self, stops, blockEnd, play] {
        if (self && self->stopCount == stops)
            self->SwitchToCurrentEntry(blockEnd, play);
    });
}

void TfrmPrincipal::SwitchToCurrentEntry(bool blockEnd, bool play)
{
    // A switch that comes due inside a stop's fades was asked for before it: the stop wins.
    if (stopInProgress)
        return;
    // The running list is read now, not when the switch was asked for.
    const unsigned stopsBefore = stopCount;
    try {
        iPlayerAtual = cdsListaUrl->RecNo() - 1;
        // A settings file that cannot be written never holds up the switch.
        try {
            SalvaConfiguracao();
        } catch (const std::exception& e) {
            ReportSettingsWriteFailure(e, false);
        }
        BVoltarStreaming->setEnabled(iPlayerAtual > 0);
        BAvancarStreaming->setEnabled(iPlayerAtual < cdsListaUrl->RecordCount() - 1);
        LabelNomeStreaming->setText(LedText(
            cdsListaUrl->RecordCount() > 0 ? cdsListaUrl->value(QStringLiteral("Descricao")) : QString()));
    } catch (...) {
        return;  // an error up to here ends the switch quietly
    }

    // The newest request wins: a start under way for another entry, or a local start whose fade
    // this runs in, is given up.
    NewPlaybackRequest();
    // The operator's switch asks for another entry (or the same again): its silence, and the
    // delay before that entry's contingency list, count from now. A block's end goes on with
    // the outage it met.
    if (!blockEnd) {
        silenceSinceMs = -1;
        silenceFromLoss = false;
        silenceBeforeBlockMs = -1;
        handoverWait.setEnabled(false);
        // A play in an outage whose delay has already run out goes on with it: contingency as
        // soon as the start fails, or after the handover wait, never a new delay.
        if (play && !knownOutageAddress.isEmpty() && knownOutageAddress == CurrentEntryAddress()) {
            silenceSinceMs = platform::monotonicMs() - std::max(0, TimerContingencia.interval());
            silenceFromLoss = true;
        }
    }
    bool started = false;
    try {
        pnSpectrumPBox->hide();
        // A delay counting for the source stopped here (an item re-arms it as it starts) is not
        // this silence's: it counts again below, from when the station lost its stream.
        if (blnStreaming || blnContingencia || blnComercial) {
            TimerContingencia.setEnabled(false);
            delayRest.setEnabled(false);
        }
        if (blnStreaming) {
            ParaCanal(hCanal);
        } else if (blnContingencia || blnComercial) {
            // Leaving a block ends it here, whatever starts next. The flag goes first, so that the
            // end notice of the commercial being faded plays no next one, and a local entry or a
            // later contingency item does not take the commercial role.
            if (blnComercial) {
                blnComercial = false;
                PComercial->setEnabled(true);
            }
            ParaCanal(hMixer);
        }

        const QString address = CurrentEntryAddress();
        if (stopCount != stopsBefore || stopInProgress) {
            // a stop pressed during the fade above is the later word
        } else if (IsStreamOnline()) {
            // PlayBASS replaces hCanal only when it opened something; a local file also needs
            // its mixer to play. A network address goes on air later, from its start's steps,
            // which arm the loss checks themselves if it fails.
            if (streamStart && streamStart->address != address)
                AbandonStreamStart();
            const audio::Handle previous = hCanal;
            PlayBASS(address, StartCause::Switch);
            started = hCanal != previous && (blnStreaming || hMixer != 0);
        } else {
            // Nothing to start with no connection: a start left from an earlier request is not
            // what the window names now.
            AbandonStreamStart();
        }
    } catch (...) {
        // stopping and starting errors are swallowed
    }

    // Nothing on air: the contingency delay and the reconnect check run as after a loss notice,
    // alongside a start under way, the delay counted from when the station lost its stream (so
    // after a block in an outage whose delay ran out, contingency goes on at once). A stop
    // pressed while this switch ran keeps the silence it asked for.
    if (!started && stopCount == stopsBefore && !stopInProgress) {
        ArmDelayFromSilence();
    }
}
