// Time-check package and first load: the package is fetched and unpacked into "Horas" once,
// then the contingency list is fetched when no audio file is on disk yet.
#include "principal.h"

#include <QFile>
#include <QPointer>
#include <stdexcept>

#include "funcoes.h"
#include "zip_reader.h"

void TfrmPrincipal::BaixarPrimeiraCargaDeHoraCertaEContingencia()
{
    DeferCall(&TfrmPrincipal::RunFirstLoadNow);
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
    if (!PastaVazia(sPastaHoras)) {
        contingencyList();
        return;
    }
    // The package first; the rest of the load goes on when its download has ended.
    BaixaArquivo(UrlServidor + QStringLiteral("/horas/horas.zip"), taHoraCerta, [self, contingencyList] {
        if (!self)
            return;
        try {
            self->DescompactarPacoteHoraCerta();
        } catch (...) {
            // A package that could not be fetched or read ends the first load quietly; the
            // hourly refresh fetches the list later.
            return;
        }
        contingencyList();
    });
}

void TfrmPrincipal::DescompactarPacoteHoraCerta()
{
    const QString localFile = sPastaHoras + QStringLiteral("/Horas.zip");
    bool falhou = false;
    QString erro;
    {
        ZipReader leitor;
        if (!leitor.open(localFile)) {
            falhou = true;
            erro = leitor.errorString();
        } else {
            // Entries that would leave "Horas" are skipped by the reader and are not an error.
            const ZipReader::ExtractResult r = leitor.extractAll(sPastaHoras);
            falhou = !r.ok;
            erro = r.error;
        }
    }  // the reader is released before the archive goes
    QFile::remove(localFile);
    if (falhou)
        throw std::runtime_error("time-check package: " + erro.toStdString());
}
