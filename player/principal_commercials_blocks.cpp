// Commercial blocks: the minute step and block lookup, the block start one second later, the
// player of the current commercial, the step to the next one and the block's end.
#include "principal.h"

#include <QFileInfo>
#include <QFrame>
#include <QPointer>
#include <utility>

#include "clock.h"
#include "defer.h"
#include "memtable.h"
#include "pngbutton.h"

void TfrmPrincipal::RelogioMinuteChange()
{
    // A list that came during a block that a stop or a stream ended is taken now, before any
    // lookup.
    if (!BlockOnAir())
        ApplyHeldCommercialReply();
    if (cdsListaUrl->RecordCount() == 0 || cdsListaUrl->value(QStringLiteral("Comerciais")) != QLatin1String("S"))
        return;
    QPointer<TfrmPrincipal> self(this);
    defer([self] {
        if (!self)
            return;
        // The time when this step runs, not the event's: "hh:mm" of the long time format.
        const QString hourMinute = platform::now().toString(QStringLiteral("HH:mm:ss")).left(5);
        if (self->cdsBloco->RecordCount() > 0)
            self->TocarBlocoComercial(hourMinute);
    });
}

void TfrmPrincipal::TocarBlocoComercial(const QString& AHora)
{
    if (!cdsBloco->Locate(QStringLiteral("BloBloco"), AHora)) {
        // A block that only the list held for the end of the block on air knows takes over
        // all the same; the list is applied then.
        if (blnComercial && HeldReplyHasBlock(AHora))
            nextBlock = AHora;
        return;
    }
    // The block's row is current now (the grid shows it) whatever follows, even during a block.
    if (cdsComerciais->RecordCount() > 0 && BAtivar->isHidden()) {
        cdsComerciais->First();
        // A block on air: this one takes over when the commercial on air ends.
        if (blnComercial) {
            nextBlock = AHora;
            return;
        }
        armedBlock = AHora;
        TimerComercial.setEnabled(true);
    }
}

void TfrmPrincipal::TimerComercialTimer()
{
    TimerComercial.setEnabled(false);
    // The armed block by its key, whichever block the navigator shows by now.
    QString blockKey = std::exchange(armedBlock, QString());
    if (blockKey.isEmpty())
        blockKey = cdsBloco->value(QStringLiteral("BloBloco"));
    // A block on air: the armed one takes over when the commercial on air ends.
    if (blnComercial) {
        nextBlock = blockKey;
        return;
    }
    std::vector<QString> blockFileList = BlockFiles(blockKey);
    if (blockFileList.empty()) {
        // A delay that ran out for this block's second goes on now.
        if (silenceSinceMs >= 0 && !blnStreaming && !blnContingencia && PlaybackOn())
            ArmDelayFromSilence();
        return;
    }
    // A switch's start that the block gives up is no loss: its silence pauses while the
    // commercials play.
    if (streamStart && streamStart->cause == StartCause::Switch && !silenceFromLoss && silenceSinceMs >= 0) {
        silenceBeforeBlockMs = platform::monotonicMs() - silenceSinceMs;
        silenceSinceMs = -1;
    }
    // The block is the newest word: a stream start under way is given up (the block's end starts
    // the stream again), and a local start whose fade this runs in ends there.
    NewPlaybackRequest();
    AbandonStreamStart();
    // Each read of a handle happens when its call starts: the first fade lets messages run, and
    // a list reply that comes meanwhile waits for the block's end.
    {
        const RaisedFlag starting(blockStarting);
        ParaCanal(hCanal);
        ParaCanal(hMixer);
    }
    cdsComerciais->First();
    blockOnAir = blockKey;
    blockFiles = std::move(blockFileList);
    currentCommercial = 0;
    nextBlock.clear();  // one left by a block that a stop or a stream ended
    blnComercial = true;
    PComercial->setEnabled(false);
    TocaComercial();
}

void TfrmPrincipal::TocaComercial()
{
    // Forward only, from the current commercial: a block start tries each commercial once, and
    // a block whose remaining files are missing or unplayable ends instead of replaying or
    // leaving silence.
    while (currentCommercial < blockFiles.size()) {
        // The grid follows while it shows this block.
        if (cdsBloco->value(QStringLiteral("BloBloco")) == blockOnAir)
            cdsComerciais->setRecNo(int(currentCommercial) + 1);
        const QString file = blockFiles[currentCommercial];
        if (!file.isEmpty() && QFileInfo(file).isFile()) {
            const audio::Handle previous = hCanal;
            PlayBASS(file);
            if (hCanal != previous && hMixer != 0)
                return;
            // PlayBASS lets messages run: a stop or a stream started meanwhile owns the station now.
            if (!blnComercial)
                return;
        }
        ++currentCommercial;
    }
    if (blnComercial)
        EndCommercialBlock();
}

void TfrmPrincipal::NextCommercialStep()
{
    if (!nextBlock.isEmpty()) {
        // The block whose minute came during this one: the rest of this one is dropped, and the
        // new one plays whole, from its first commercial.
        blockOnAir = std::exchange(nextBlock, QString());
        // The block on air has ended: a list held for its end is taken before the new block's
        // commercials are.
        if (ApplyHeldCommercialReply())
            cdsBloco->Locate(QStringLiteral("BloBloco"), blockOnAir);
        blockFiles = BlockFiles(blockOnAir);
        currentCommercial = 0;
        TocaComercial();
        return;
    }
    ++currentCommercial;
    if (currentCommercial >= blockFiles.size()) {
        EndCommercialBlock();
        return;
    }
    TocaComercial();
}

void TfrmPrincipal::EndCommercialBlock()
{
    blnComercial = false;
    nextBlock.clear();
    PComercial->setEnabled(true);
    // A list held for the block's end is taken now; the navigator goes on from the block that
    // ended, wherever the new list holds it.
    if (ApplyHeldCommercialReply())
        cdsBloco->Locate(QStringLiteral("BloBloco"), blockOnAir);
    cdsBloco->Next();
    // A switch's silence that the block paused counts on from here.
    if (silenceBeforeBlockMs >= 0) {
        silenceSinceMs = platform::monotonicMs() - silenceBeforeBlockMs;
        silenceBeforeBlockMs = -1;
    }
    // With a connection the switch starts the stream. In an outage whose delay ran out before the
    // block, contingency goes back on at once while that start and the reconnect check try it
    // (the delay counts from the loss, not from the block's end).
    if (IsStreamOnline()) {
        AtualizarNavegacao(true);
        return;
    }
    // The reconnect check runs even when the contingency step finds nothing to play: else a
    // connection back before the status line notices its loss would leave the station silent.
    TimerVerifica.setEnabled(true);
    // With the flag clear the end-of-item handler takes its contingency step: the row after
    // the current one.
    TimerMixaTimer();
}
