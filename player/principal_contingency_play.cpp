// Contingency playback: the delay after a loss and where the list resumes, the player of the
// list's current row with its skip of missing files, the step to the next item and the delay's
// save button.
#include "principal.h"

#include <QFileInfo>
#include <QSpinBox>

#include "clock.h"
#include "dialogs.h"
#include "memtable.h"
#include "silent_abort.h"

void TfrmPrincipal::TimerContingenciaTimer()
{
    TimerContingencia.setEnabled(false);
    delayRest.setEnabled(false);
    if (blnContingencia || cdsContingencia->RecordCount() == 0)
        return;
    // A block about to begin, or a stream start about to play, goes on air first.
    if (HoldContingencyForHandover(true))
        return;
    StartContingencyList();
}

void TfrmPrincipal::StartContingencyList()
{
    handoverWait.setEnabled(false);
    cdsContingencia->First();
    if (OrdemContingencia > 0) {
        LocateOptions parcial;
        parcial.partialKey = true;
        // Not found: the first row stays current, so the list resumes at its second row.
        cdsContingencia->Locate(QStringLiteral("PreIteOrdem"), QString::number(OrdemContingencia), parcial);
        NextContingencyRow();
    }
    TocaAudio();
}

void TfrmPrincipal::ItemEnded(audio::Handle mixer)
{
    itemEndMixer = mixer;
    TimerMixa.setEnabled(true);
}

void TfrmPrincipal::ItemEndStep()
{
    // The item that ended is no longer on air: whatever replaced it has its own end.
    if (itemEndMixer != hMixer || !(blnContingencia || blnComercial)) {
        TimerMixa.setEnabled(false);
        return;
    }
    TimerMixaTimer();
}

void TfrmPrincipal::TimerMixaTimer()
{
    TimerMixa.setEnabled(false);
    if (blnComercial) {
        NextCommercialStep();
        return;
    }
    // The list repeats without end; this wrap is not a skip and does not count in FCont.
    NextContingencyRow();
    TocaAudio();
}

QString TfrmPrincipal::CurrentContingencyFile(const QString& longTime) const
{
    if (cdsContingencia->RecordCount() == 0)
        return QString();
    if (cdsContingencia->value(QStringLiteral("PreIteTipo")) == QLatin1String("H"))
        return sPastaHoras + QStringLiteral("/H") + longTime.mid(0, 2) + QStringLiteral("M") + longTime.mid(3, 2)
            + QStringLiteral(".mp3");
    // The very name the file check downloads to.
    return LocalFilePath(taContingencia);
}

bool TfrmPrincipal::NextContingencyRow()
{
    cdsContingencia->Next();
    if (!cdsContingencia->Eof())
        return false;
    cdsContingencia->First();
    return true;
}

void TfrmPrincipal::TocaAudio()
{
    // The system code page is UTF-8 here, so the name needs no round trip through it.
    for (;;) {
        const QString localFile = CurrentContingencyFile(platform::now().toString(QStringLiteral("HH:mm:ss")));
        if (!localFile.isEmpty() && QFileInfo(localFile).isFile()) {
            // A refused file leaves hCanal as it was (no message runs before the decoder
            // answers); any handed-over item replaces it with a fresh handle.
            const audio::Handle previous = hCanal;
            PlayBASS(localFile);
            if (hCanal != previous) {
                FCont = 0;
                return;
            }
            // A damaged file is skipped like a missing one, so one bad file never silences
            // the list.
        }
        if (NextContingencyRow()) {
            ++FCont;
            if (FCont > 1)
                throw SilentAbort();  // nothing playable: end the whole event quietly
        }
    }
}

void TfrmPrincipal::BSalvaContingenciaClick()
{
    // Takes a value still being typed; the up-down keeps it within 10 to 3600.
    UpContingencia->interpretText();
    iTimerContingenciaTemp = UpContingencia->value();
    TimerContingencia.setInterval(iTimerContingenciaTemp * 1000);
    svc.dialogs.messageBox(ApplicationTitle(), QStringLiteral("Configuração salva com sucesso."),
                           DialogIcon::Information, DialogButtons::Ok);
}
