// Handovers: when the contingency delay runs out, a stream start that is under way, or a block
// about to begin, goes on air before any contingency item does, so that nothing is heard for a
// moment between the silence and the stream.
#include "principal.h"

#include <QPointer>

#include "clock.h"
#include "defer.h"
#include "memtable.h"

bool TfrmPrincipal::HoldContingencyForHandover(bool tryStream)
{
    // blnStreaming is not looked at: it may still name the stream that the loss released.
    // The delay has run out in this silence: from here on the outage is known.
    if (silenceSinceMs >= 0) {
        silenceFromLoss = true;
        knownOutageAddress = CurrentEntryAddress();
    }
    // A block that begins within the second, or is beginning, has the air; its end looks at the
    // outage again.
    if (BlockOnAir() || TimerComercial.enabled()) {
        handoverWait.setEnabled(false);
        return true;
    }
    // The reconnect check may come due in this very moment (both count from the loss): the
    // delay's end tries the stream itself, as that check, whose next try counts from here.
    if (tryStream && !streamStart && silenceSinceMs >= 0 && PlaybackOn() && !stopInProgress && !windowClosing) {
        const QString address = CurrentEntryAddress();
        if (IsNetworkAddress(address) && IsStreamOnline()) {
            if (TimerVerifica.enabled()) {
                TimerVerifica.setEnabled(false);
                TimerVerifica.setEnabled(true);
            }
            const unsigned takes = streamTakes;
            PlayBASS(address, StartCause::Reconnect);
            // An engine that opens in place may have put it on air already.
            if (streamTakes != takes || blnContingencia)
                return true;
        }
    }
    if (!streamStart) {
        handoverWait.setEnabled(false);
        return false;
    }
    handoverWait.setEnabled(true);  // a wait that runs keeps its countdown
    return true;
}

void TfrmPrincipal::HandoverWaitOver()
{
    handoverWait.setEnabled(false);
    if (blnContingencia || BlockOnAir() || TimerComercial.enabled() || stopInProgress
        || windowClosing || localStarting || takingStream || cdsContingencia->RecordCount() == 0)
        return;
    // The start did not play in time: contingency goes on in its place. The start is given up, so
    // that it never cuts the item a moment later; the reconnect check tries again a whole period
    // from now.
    if (streamStart) {
        AbandonStreamStart();
        if (TimerVerifica.enabled()) {
            TimerVerifica.setEnabled(false);
            TimerVerifica.setEnabled(true);
        }
    }
    StartContingencyList();
}

void TfrmPrincipal::StartFailedDuringHandover()
{
    if (!handoverWait.enabled())
        return;
    handoverWait.setEnabled(false);
    // Not inside the failing step: it may run in another start's call.
    QPointer<TfrmPrincipal> self(this);
    const unsigned takes = streamTakes;
    const unsigned generation = requestGeneration;
    defer([self, takes, generation] {
        // A stream taken meanwhile, or a newer request (a switch, a stop, a block), has ended the
        // wait.
        if (self && self->streamTakes == takes && self->requestGeneration == generation)
            self->RunEvent([&] { self->HandoverWaitOver(); });
    });
}
