// Time-check package and first load: the package is fetched and unpacked into "Horas" once,
// then the contingency list is fetched when no audio file is on disk yet.
#include "principal.h"

#include <QFile>
#include <QPointer>
#include <stdexcept>

#include "defer.h"
#include "funcoes.h"
#include "http_client.h"
#include "zip_reader.h"

void TfrmPrincipal::BaixarPrimeiraCargaDeHoraCertaEContingencia()
{
    QPointer<TfrmPrincipal> self(this);
    defer([self] {
        if (self)
            self->PrimeiraCargaAgora();
    });
}

void TfrmPrincipal::PrimeiraCargaAgora()
{
    blnPrimeiraCarga = true;

    // Ticked while a file check downloads (its message loop runs this): IdHTTP1 carries one
    // transfer at a time, so the package waits for the check to end instead of failing.
    if (IdHTTP1 && IdHTTP1->connected()) {
        QPointer<TfrmPrincipal> self(this);
        defer([self] {
            if (self)
                self->PrimeiraCargaAgora();
        });
        return;
    }

    if (PastaVazia(sPastaHoras)) {
        try {
            HttpClient::AntiFreezeScope antiFreeze;
            BaixaArquivo(UrlServidor + QStringLiteral("/horas/horas.zip"), taHoraCerta);
            DescompactarPacoteHoraCerta();
        } catch (...) {
            // A package that could not be fetched or read ends the first load quietly; the
            // hourly refresh fetches the list later.
            return;
        }
    }

    if (PastaVazia(sPastaAudios))
        AtualizaContingencia();
}

void TfrmPrincipal::DescompactarPacoteHoraCerta()
{
    const QString arquivo = sPastaHoras + QStringLiteral("/Horas.zip");
    bool falhou = false;
    QString erro;
    {
        ZipReader leitor;
        if (!leitor.open(arquivo)) {
            falhou = true;
            erro = leitor.errorString();
        } else {
            // Entries that would leave "Horas" are skipped by the reader and are not an error.
            const ZipReader::ExtractResult r = leitor.extractAll(sPastaHoras);
            falhou = !r.ok;
            erro = r.error;
        }
    }  // the reader is released before the archive goes
    QFile::remove(arquivo);
    if (falhou)
        throw std::runtime_error("time-check package: " + erro.toStdString());
}
