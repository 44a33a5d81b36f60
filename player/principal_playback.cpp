// Playback engine: starting a source (network stream or local file through the mixer), stopping
// one with its fade, the connection test, the codec query, the audio callbacks and the window
// message they post.
#include "principal.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QPointer>
#include <utility>

#include "clock.h"
#include "defer.h"
#include "funcoes.h"
#include "ini_file.h"
#include "media_info.h"
#include "memtable.h"
#include "pngbutton.h"
#include "silent_abort.h"

namespace {

bool isNetworkAddress(const QString& nome)
{
    // Exact, case-sensitive prefixes.
    return nome.startsWith(QLatin1String("http://")) || nome.startsWith(QLatin1String("ftp://"))
        || nome.startsWith(QLatin1String("mms://")) || nome.startsWith(QLatin1String("https://"));
}

// The file name's extension from its last ".", dot included, in lower case; empty without one.
QString extensionOf(const QString& nome)
{
    const int dot = nome.lastIndexOf(u'.');
    const int sep = std::max(nome.lastIndexOf(u'/'), nome.lastIndexOf(u'\\'));
    if (dot < 0 || dot < sep)
        return QString();
    return nome.mid(dot).toLower();
}

audio::DecoderKind decoderFor(const QString& nome)
{
    using audio::DecoderKind;
    const QString ext = extensionOf(nome);
    if (ext == u".aac" || ext == u".m4b")
        return DecoderKind::Mp4Aac;
    if (ext == u".m4a")
        return TfrmPrincipal::IsALAC(nome) ? DecoderKind::Alac : DecoderKind::Mp4Aac;
    if (ext == u".flac")
        return DecoderKind::Flac;
    if (ext == u".ape")
        return DecoderKind::Ape;
    if (ext == u".ac3")
        return DecoderKind::Ac3;
    if (ext == u".wv")
        return DecoderKind::WavPack;
    if (ext == u".ofr")
        return DecoderKind::OptimFrog;
    if (ext == u".spx")
        return DecoderKind::Speex;
    if (ext == u".tta")
        return DecoderKind::Tta;
    if (ext == u".opus")
        return DecoderKind::Opus;
    return DecoderKind::Core;
}

// Posts WmAviso to the main thread. The application object outlives every window, and the
// receiver is looked up there, so a window destroyed meanwhile is never touched.
void postAviso(int code)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [code] {
            if (TfrmPrincipal* janela = hJanelaPrincipal.load())
                janela->WmAviso(code);
        },
        Qt::QueuedConnection);
}

QString campo(MemTable& tabela, const char* nome)
{
    return tabela.RecordCount() > 0 ? tabela.value(QString::fromLatin1(nome)) : QString();
}

}  // namespace

void DownloadProc(const void*, uint32_t length)
{
    // The end of the stream's download is reported whatever the connection state: a stream that
    // ends while the system still reports a connection would otherwise leave silence for good.
    if (length == 0 && blnStreaming)
        postAviso(AVISO_SEM_CONEXAO);
}

void SyncProc(audio::Handle, audio::Handle channel, uint32_t data)
{
    if (channel != 0 && data == 0 && (blnContingencia || blnComercial))
        postAviso(AVISO_FIM_ARQUIVO);
    // The network stream released while it is the source (ParaCanal lowers the flag before a
    // release of its own): it has played to its end, which for a file that downloaded whole is
    // the first word of its loss.
    else if (channel != 0 && data == 0 && blnStreaming)
        postAviso(AVISO_SEM_CONEXAO);
}

bool TfrmPrincipal::IsStreamOnline()
{
    return IsConectado(svc.connectivity);
}

bool TfrmPrincipal::IsALAC(const QString& Arquivo)
{
    if (!QFileInfo::exists(Arquivo))
        return false;
    QString codec;
    if (!mediainfo::audioCodec(Arquivo, QStringLiteral("Completo"), QStringLiteral("1"), codec))
        return false;
    return codec.trimmed() == QLatin1String("alac");
}

void TfrmPrincipal::MostraTocando()
{
    BAtivar->hide();
    BDesativar->show();
    if (MenuAtivar_Desativar) {
        MenuAtivar_DesativarImageIndex = 4;
        MenuAtivar_Desativar->setIcon(ListaImagemTray[4]);
        MenuAtivar_Desativar->setText(BDesativar->hint());
    }
    TimerIcone.setEnabled(true);
}

audio::Handle TfrmPrincipal::AbreStreamRede(const QString& endereco)
{
    audio::AudioLibrary& a = svc.audio;
    auto fim = std::make_shared<std::atomic<bool>>(false);
    fimDownloadAberto = fim;
    auto onDownload = [fim](const void* buffer, uint32_t length) {
        if (length == 0)
            fim->store(true);
        DownloadProc(buffer, length);
    };
    audio::OpenId abertura = 0;
    try {
        abertura = a.openUrl(endereco.toStdString(), onDownload);
    } catch (...) {
        return 0;
    }
    // The open runs off this thread; the window serves events meanwhile, as in the pre-buffer
    // wait, and gives the open up at the same bound, at a stop or for another address.
    const int64_t inicio = platform::monotonicMs();
    const unsigned paradas = stopCount;
    for (;;) {
        audio::Handle novo = 0;
        if (a.openResult(abertura, novo))
            return novo;
        if (platform::monotonicMs() - inicio >= kPreBufferLimitMs || stopCount != paradas
            || !enderecoPendente.isEmpty() || fechando) {
            a.abandonOpen(abertura);
            return 0;
        }
        platform::sleepMs(kWaitStepMs);
        processMessages();
    }
}

bool TfrmPrincipal::DownloadCompleto(audio::Handle stream)
{
    audio::AudioLibrary& a = svc.audio;
    const uint64_t declarado = a.streamDeclaredLength(stream);
    if (declarado == audio::kPositionError)
        return false;
    const uint64_t baixado = a.streamFilePosition(stream, audio::FilePos::Download);
    return baixado != audio::kPositionError && baixado >= declarado;
}

void TfrmPrincipal::ParaCanalAnterior(unsigned fontesAntes)
{
    // A source whose start ran inside the fade below would play on unseen once hCanal is
    // replaced: it is stopped too, as one that never played (no resume point is taken from it).
    do {
        if (fontesIniciadas != fontesAntes)
            blnContingencia = false;
        fontesAntes = fontesIniciadas;
        ParaCanal(hCanal);
    } while (fontesIniciadas != fontesAntes);
}

bool TfrmPrincipal::EsperaPreBuffer(audio::Handle stream)
{
    audio::AudioLibrary& a = svc.audio;
    const int64_t inicio = platform::monotonicMs();
    const unsigned paradas = stopCount;
    for (;;) {
        const uint64_t e = a.streamFilePosition(stream, audio::FilePos::End);
        const uint32_t fim = static_cast<uint32_t>(e);
        if (fim == 0xFFFFFFFFu)
            return true;  // no size to measure against: start at once
        const int64_t baixado = static_cast<int64_t>(a.streamFilePosition(stream, audio::FilePos::Download));
        const int64_t atual = static_cast<int64_t>(a.streamFilePosition(stream, audio::FilePos::Current));
        // An end position of 0: nothing is left to wait for (a file whose rest is all here).
        if (fim == 0)
            return true;
        const int64_t p = (baixado - atual) * 100 / static_cast<int64_t>(fim);
        if (static_cast<uint32_t>(p) > 75)
            return true;
        if (platform::monotonicMs() - inicio >= kPreBufferLimitMs)
            return false;
        platform::sleepMs(kWaitStepMs);
        processMessages();
        // Overtaken while messages ran (a stop, a request for another address, the exit).
        if (stopCount != paradas || !enderecoPendente.isEmpty() || fechando)
            return false;
    }
}

void TfrmPrincipal::PlayBASS(const QString& AStreamName)
{
    audio::AudioLibrary& a = svc.audio;

    if (isNetworkAddress(AStreamName)) {
        // Inside a stop's fades or after the exit, a stream start is a start nobody wants.
        if (stopInProgress || fechando)
            return;
        if (esperaEmCurso) {
            // This runs inside an earlier request's wait: waits never nest, or a stalled server
            // would pile one up per reconnect tick.
            if (AStreamName == enderecoEmEspera)
                enderecoPendente.clear();
            else
                enderecoPendente = AStreamName;
            return;
        }
        const unsigned paradas = stopCount;
        QString endereco = AStreamName;
        audio::Handle novo = 0;
        for (;;) {
            esperaEmCurso = true;
            enderecoEmEspera = endereco;
            enderecoPendente.clear();
            bool cheio = false;
            try {
                novo = AbreStreamRede(endereco);
                if (novo != 0 && stopCount == paradas && enderecoPendente.isEmpty())
                    cheio = EsperaPreBuffer(novo);
            } catch (...) {
                esperaEmCurso = false;
                a.streamFree(novo);
                throw;
            }
            esperaEmCurso = false;
            const QString pendente = std::exchange(enderecoPendente, QString());
            if (stopCount != paradas || fechando) {
                a.streamFree(novo);  // the stop's silence stands
                return;
            }
            if (!pendente.isEmpty()) {
                a.streamFree(novo);  // a later request for another address replaces this one
                endereco = pendente;
                continue;
            }
            if (novo == 0)
                return;
            if (!cheio) {
                // Never filled within the bound: treated as a stream that could not be opened.
                a.streamFree(novo);
                return;
            }
            break;
        }

        // The stream is taken from here on. The delay and the reconnect check are no longer
        // wanted: the item's fade and the status line let timers run, and the delay firing there
        // (the item's flag already down) would start the list again in the stream's place.
        TimerVerifica.setEnabled(false);
        TimerContingencia.setEnabled(false);
        // An item that started during the wait has been on air since: it is the source replaced
        // here, and keeps its resume point like any other.
        ParaCanalAnterior(fontesIniciadas);
        if (stopCount != paradas || fechando) {
            a.streamFree(novo);  // a stop (or the exit) pressed during that fade is the later word
            return;
        }
        hCanal = novo;
        ++fontesIniciadas;
        a.setVolume(hCanal, 0);
        a.setSync(hCanal, audio::SyncType::Free,
                  [](audio::Handle sync, audio::Handle channel) { SyncProc(sync, channel, 0); });
        pnSpectrumPBox->show();
        TimerSpectrum.setEnabled(true);
        blnStreaming = true;
        blnContingencia = false;
        blnComercial = false;
        PComercial->setEnabled(true);
        MostraTocando();
        a.play(hCanal, false);
        a.slideVolume(hCanal, 1.0f, 1000);
        fimDownloadCanal = fimDownloadAberto;
        const audio::Handle tomado = hCanal;
        ExibeStatus(campo(*cdsListaUrl, "Descricao") + QStringLiteral(" - ") + campo(*cdsListaUrl, "Caminho"), true);
        SemInternet = false;
        TimerVerifica.setEnabled(false);
        TimerContingencia.setEnabled(false);
        // A download that ended short before the stream was taken was not heard as a loss (the
        // flag named another source then): it is now.
        if (hCanal == tomado && blnStreaming && fimDownloadCanal && fimDownloadCanal->load() && !DownloadCompleto(hCanal))
            WmAviso(AVISO_SEM_CONEXAO);
        return;
    }

    // A stop ends a local start that met it: one asked for inside the stop's fades, or one whose
    // own fades or status line let the stop run. The stop's state stands (a block's start may
    // have raised its flag meanwhile), and the whole event that asked for the start ends there
    // (SilentAbort), so no caller goes on to the next item.
    auto abandona = [this] {
        blnComercial = false;
        PComercial->setEnabled(true);
        throw SilentAbort();
    };
    if (stopInProgress || fechando)
        abandona();
    const unsigned paradas = stopCount;
    const bool horaCerta = AStreamName.contains(QLatin1String("/Horas"));
    const audio::Handle decodificador = a.streamCreateFile(decoderFor(AStreamName), AStreamName.toStdString());
    if (decodificador == 0)
        return;

    ParaCanalAnterior(fontesIniciadas);
    if (stopCount != paradas) {
        a.streamFree(decodificador);
        abandona();
    }
    hCanal = decodificador;
    a.streamFree(hMixer);
    hMixer = a.mixerCreate(44100, 2);
    a.setSync(hMixer, audio::SyncType::MixTimeEnd,
              [](audio::Handle sync, audio::Handle channel) { SyncProc(sync, channel, 0); });
    a.setVolume(hCanal, horaCerta ? 1.0f : 0.0f);
    a.mixerAddChannel(hMixer, hCanal);
    a.setPosition(hMixer, 0);
    if (hMixer == 0)
        return;
    ++fontesIniciadas;

    pnSpectrumPBox->show();
    TimerSpectrum.setEnabled(true);
    MostraTocando();
    a.play(hMixer, false);
    if (!horaCerta)
        a.slideVolume(hCanal, 1.0f, 750);

    if (!blnComercial) {
        ExibeStatus(campo(*cdsListaUrl, "Descricao") + QStringLiteral(" - Executando lista de contingência - ")
                        + campo(*cdsContingencia, "PreIteNome"),
                    true);
        // A stop inside the status line has stopped this item already: no flag, no timer.
        if (stopCount != paradas)
            abandona();
        localSourcePlaying = AStreamName;
        blnStreaming = false;
        blnContingencia = true;
        SemInternet = false;
        TimerVerifica.setEnabled(true);
        TimerContingencia.setEnabled(true);
    } else {
        ExibeStatus(campo(*cdsListaUrl, "Descricao") + QStringLiteral(" - Executando bloco comercial das: ")
                        + campo(*cdsComerciais, "BloBloco") + QStringLiteral(" - ")
                        + campo(*cdsComerciais, "ComNome"),
                    true);
        if (stopCount != paradas)
            abandona();
        localSourcePlaying = AStreamName;
        blnStreaming = false;
        blnContingencia = false;
        SemInternet = false;
        TimerVerifica.setEnabled(false);
        TimerContingencia.setEnabled(false);
    }
}

void TfrmPrincipal::ParaCanal(audio::Handle Canal)
{
    try {
        audio::AudioLibrary& a = svc.audio;
        if (blnContingencia) {
            const QString ordem = campo(*cdsContingencia, "PreIteOrdem");
            const int n = parseIniInteger(ordem).value_or(1);
            if (n == OrdemContingencia)
                ++OrdemContingencia;
            else
                OrdemContingencia = n;
        }
        blnStreaming = false;
        blnContingencia = false;

        a.slideVolume(Canal, 0.0f, 250);
        // Bounded: a slide still reported running after this long is not waited for.
        const int64_t inicio = platform::monotonicMs();
        while (a.isSliding(Canal) && platform::monotonicMs() - inicio < kFadeWaitLimitMs && !fechando) {
            platform::sleepMs(kWaitStepMs);
            processMessages();
        }

        pnSpectrumPBox->hide();
        a.stop(Canal);
        a.streamFree(Canal);
    } catch (...) {
        // never fails towards its caller
    }
}

int TfrmPrincipal::WmAviso(int code)
{
    QPointer<TfrmPrincipal> self(this);
    switch (code) {
    case AVISO_SEM_CONEXAO:
        // The end of a download that brought its whole declared length: the stream still plays
        // what it holds, and its release at the end will say so.
        if (blnStreaming && fimDownloadCanal && fimDownloadCanal->load() && DownloadCompleto(hCanal))
            return 0;
        if (PlaybackOn() && !TimerVerifica.enabled() && blnStreaming) {
            defer([self] {
                if (!self)
                    return;
                self->TimerVerifica.setEnabled(true);
                self->TimerContingencia.setEnabled(true);
            });
        }
        return 0;
    case AVISO_FIM_ARQUIVO:
        if (PlaybackOn() && (blnContingencia || blnComercial)) {
            defer([self] {
                if (self)
                    self->TimerMixa.setEnabled(true);
            });
        }
        return 0;
    case AVISO_CONSULTA:
        return 1;
    default:
        return 0;
    }
}
