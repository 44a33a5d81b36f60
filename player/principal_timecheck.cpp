// Time-check package and first load: the package is fetched and unpacked into "Horas" when the
// set there is not whole, then the contingency list is fetched when no audio file is on disk yet.
#include "principal.h"

#include <QFileInfo>
#include <QPointer>

#include "defer.h"
#include "funcoes.h"
#include "time_check_set.h"

void TfrmPrincipal::BaixarPrimeiraCargaDeHoraCertaEContingencia()
{
    DeferCall(&TfrmPrincipal::RunFirstLoadNow);
}

bool TfrmPrincipal::TimeCheckSetWhole() const
{
    return timeCheckSetWhole(sPastaHoras);
}

void TfrmPrincipal::RunFirstLoadNow()
{
    blnPrimeiraCarga = true;

    // IdHTTP1 carries one transfer at a time: started while a download runs, the first load
    // waits for it to end instead of failing.
    QPointer<TfrmPrincipal> self(this);
    if (downloadQueue.busy()) {
        downloadQueue.run([self](DownloadQueue::Finished finished) {
            // Its turn: the load starts afresh, with IdHTTP1 free.
            finished();
            if (self)
                self->RunFirstLoadNow();
        });
        return;
    }

    auto contingencyList = [self] {
        if (self && PastaVazia(self->sPastaAudios))
            self->AtualizaContingencia();
    };
    // A set that is not whole (a run killed in the middle of an older unpack, a package that
    // lacked minutes) or a package left behind is fetched again; a whole set never is.
    const bool empty = PastaVazia(sPastaHoras);
    if (!empty && TimeCheckSetWhole() && !QFileInfo::exists(sPastaHoras + QStringLiteral("/Horas.zip"))) {
        contingencyList();
        return;
    }
    // The package first; the rest of the load goes on when its download and unpack have ended.
    BaixaArquivo(UrlServidor + QStringLiteral("/horas/horas.zip"), taHoraCerta, [self, contingencyList] {
        if (!self)
            return;
        // A package that could not be fetched or used ends the first load quietly; the hourly
        // refresh fetches the list later.
        self->DescompactarPacoteHoraCerta([contingencyList](bool unpacked) {
            if (unpacked)
                contingencyList();
        });
    });
}

void TfrmPrincipal::DescompactarPacoteHoraCerta(std::function<void(bool)> whenDone)
{
    const QString localFile = sPastaHoras + QStringLiteral("/Horas.zip");
    const bool started = timeCheckUnpack.start(
        localFile, sPastaHoras, [](const QString& name) { return isMinuteFile(name); }, timeCheckLimits(),
        [whenDone](const PackageInstallResult& result) {
            if (whenDone)
                whenDone(result.ok());
        });
    if (!started) {
        // One unpack at a time; the package stays for the one under way.
        defer([whenDone] {
            if (whenDone)
                whenDone(false);
        });
    }
}
