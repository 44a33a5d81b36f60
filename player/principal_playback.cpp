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

// The file name's extension from its last ".", dot included, in lower case; empty without one.
QString extensionOf(const QString& sourceName)
{
    const int dot = sourceName.lastIndexOf(u'.');
    const int sep = std::max(sourceName.lastIndexOf(u'/'), sourceName.lastIndexOf(u'\\'));
    if (dot < 0 || dot < sep)
        return QString();
    return sourceName.mid(dot).toLower();
}

audio::DecoderKind decoderFor(const QString& sourceName)
{
    using audio::DecoderKind;
    const QString ext = extensionOf(sourceName);
    if (ext == u".m4a")
        return TfrmPrincipal::IsALAC(sourceName) ? DecoderKind::Alac : DecoderKind::Mp4Aac;
    static const struct { const char16_t* ext; DecoderKind kind; } kinds[] = {
        {u".aac", DecoderKind::Mp4Aac}, {u".m4b", DecoderKind::Mp4Aac}, {u".flac", DecoderKind::Flac},
        {u".ape", DecoderKind::Ape},    {u".ac3", DecoderKind::Ac3},    {u".wv", DecoderKind::WavPack},
        {u".ofr", DecoderKind::OptimFrog}, {u".spx", DecoderKind::Speex}, {u".tta", DecoderKind::Tta},
        {u".opus", DecoderKind::Opus},
    };
    for (const auto& [extension, kind] : kinds)
        if (ext == extension)
            return kind;
    return DecoderKind::Core;
}

// Posts WmAviso to the main thread. The application object outlives every window, and the
// receiver is looked up there, so a window destroyed meanwhile is never touched.
void postAviso(int code, audio::Handle channel = 0)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [code, channel] {
            if (TfrmPrincipal* window = hJanelaPrincipal.load())
                window->WmAviso(code, channel);
        },
        Qt::QueuedConnection);
}

QString fieldOf(MemTable& table, const char* sourceName)
{
    return table.RecordCount() > 0 ? table.value(QString::fromLatin1(sourceName)) : QString();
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
    if (channel == 0 || data != 0)
        return;
    // The notice names its channel and the main thread judges it by that: flags read here may
    // belong to a step that has not finished yet, and an item's end must never be lost to them.
    // The network stream released while it is the source has played to its end (for a file that
    // downloaded whole, the first word of its loss); a mixer's end is the end of its item.
    if (blnStreaming)
        postAviso(AVISO_SEM_CONEXAO, channel);
    else
        postAviso(AVISO_FIM_ARQUIVO, channel);
}

bool TfrmPrincipal::IsNetworkAddress(const QString& sourceName)
{
    // Exact, case-sensitive prefixes.
    return sourceName.startsWith(QLatin1String("http://")) || sourceName.startsWith(QLatin1String("ftp://"))
        || sourceName.startsWith(QLatin1String("mms://")) || sourceName.startsWith(QLatin1String("https://"));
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

void TfrmPrincipal::ShowPlaying()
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

bool TfrmPrincipal::DownloadComplete(audio::Handle stream)
{
    audio::AudioLibrary& a = svc.audio;
    const uint64_t declaredLength = a.streamDeclaredLength(stream);
    if (declaredLength == audio::kPositionError)
        return false;
    const uint64_t received = a.streamFilePosition(stream, audio::FilePos::Download);
    return received != audio::kPositionError && received >= declaredLength;
}

bool TfrmPrincipal::PreBufferFull(audio::Handle stream)
{
    audio::AudioLibrary& a = svc.audio;
    // Read in this order: END, DOWNLOAD, CURRENT.
    const uint64_t end = a.streamFilePosition(stream, audio::FilePos::End);
    const uint64_t download = a.streamFilePosition(stream, audio::FilePos::Download);
    const uint64_t current = a.streamFilePosition(stream, audio::FilePos::Current);
    return audio::preBufferFilled(end, download, current);
}

void TfrmPrincipal::RunWhenNoShortWait(std::function<void()> work)
{
    if (shortWaitDepth == 0) {
        work();
        return;
    }
    heldByShortWaits.push_back(std::move(work));
}

void TfrmPrincipal::RunWorkHeldByShortWaits()
{
    QPointer<TfrmPrincipal> self(this);
    for (std::function<void()>& work : std::exchange(heldByShortWaits, {})) {
        defer([self, work = std::move(work)] {
            if (self)
                self->RunEvent([&] { self->RunWhenNoShortWait(work); });
        });
    }
}

void TfrmPrincipal::AbandonStreamStart()
{
    if (!streamStart)
        return;
    const StreamStart s = std::move(*streamStart);
    streamStart.reset();
    streamStartStep.setEnabled(false);
    if (s.open != 0)
        svc.audio.abandonOpen(s.open);
    svc.audio.streamFree(s.stream);
}

void TfrmPrincipal::FailStreamStart()
{
    const StartCause cause = streamStart ? streamStart->cause : StartCause::Reconnect;
    AbandonStreamStart();
    if (windowClosing || stopInProgress)
        return;
    // With nothing on air, a start that fails is the station's loss of its stream.
    if (!blnStreaming && !blnContingencia && !BlockOnAir())
        silenceFromLoss = true;
    StartFailedDuringHandover();
    // After a switch the previous source has gone: the station would stay silent with nothing
    // left to retry, so the delay and the reconnect check run as after a loss notice, the delay
    // counted from when the silence began.
    if (cause == StartCause::Switch)
        ArmDelayFromSilence();
}

void TfrmPrincipal::BeginStreamStart(const QString& address, StartCause cause)
{
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto onDownload = [ended](const void* buffer, uint32_t length) {
        if (length == 0)
            ended->store(true);
        DownloadProc(buffer, length);
    };
    StreamStart s;
    s.address = address;
    s.cause = cause;
    s.generation = requestGeneration;
    s.phaseStartMs = platform::monotonicMs();
    s.askedAtMs = s.phaseStartMs;
    s.downloadEnded = ended;
    try {
        s.open = svc.audio.openUrl(address.toStdString(), onDownload);
    } catch (...) {
        s.open = 0;
    }
    streamStart = std::move(s);
    if (streamStart->open == 0) {
        FailStreamStart();  // refused before it began
        return;
    }
    // An engine that opens in place, with a buffer already full, goes on air now.
    StepStreamStart();
    if (streamStart)
        streamStartStep.setEnabled(true);
}

void TfrmPrincipal::StepStreamStart()
{
    if (!streamStart) {
        streamStartStep.setEnabled(false);
        return;
    }
    audio::AudioLibrary& a = svc.audio;
    StreamStart& s = *streamStart;
    const int64_t now = platform::monotonicMs();
    if (s.open != 0) {
        audio::Handle opened = 0;
        if (!a.openResult(s.open, opened)) {
            if (now - s.phaseStartMs >= kPreBufferLimitMs)
                FailStreamStart();
            return;
        }
        s.open = 0;
        if (opened == 0) {
            FailStreamStart();
            return;
        }
        s.stream = opened;
        s.phaseStartMs = now;
    }
    // A download that ended short can never fill the buffer (once it has ended, the engine
    // measures the buffer against what is left, which always reads as full): a start that cannot
    // fill never replaces what plays. Tested after the measure, which the end may have met.
    const bool full = PreBufferFull(s.stream);
    if (s.downloadEnded->load() && !DownloadComplete(s.stream)) {
        FailStreamStart();
        return;
    }
    if (!full) {
        if (now - s.phaseStartMs >= kPreBufferLimitMs)
            FailStreamStart();
        return;
    }
    // Ready. Inside a fade or the status line it waits for them to return (the next step).
    if (shortWaitDepth > 0)
        return;
    TakeStream();
}

void TfrmPrincipal::TakeStream()
{
    audio::AudioLibrary& a = svc.audio;
    const StreamStart s = std::move(*streamStart);
    streamStart.reset();
    streamStartStep.setEnabled(false);
    // Overtaken since it was asked for (a block began, a stop, the exit): it is not wanted. A
    // reconnect start never takes the air from a block, whenever it was asked for.
    if (s.generation != requestGeneration || stopInProgress || windowClosing
        || (s.cause == StartCause::Reconnect && BlockOnAir())) {
        a.streamFree(s.stream);
        return;
    }
    const RaisedFlag taking(takingStream);
    takenAddress = s.address;
    ++streamTakes;
    // The delay and the reconnect check are no longer wanted: the fade below lets timers run,
    // and the delay firing there would start the list again in the stream's place.
    DisarmLossChecks();
    const unsigned generation = requestGeneration;
    audio::Handle faded = hCanal;
    ParaCanal(faded);
    // A local item that started by itself inside that fade would play on unseen once hCanal is
    // replaced: it is stopped too, as one that never played (no resume point from it).
    while (hCanal != faded && generation == requestGeneration && !stopInProgress && !windowClosing) {
        blnContingencia = false;
        faded = hCanal;
        ParaCanal(faded);
    }
    // A request during that fade (stop, switch, block, exit) is the later word.
    if (generation != requestGeneration || stopInProgress || windowClosing
        || (s.cause == StartCause::Reconnect && BlockOnAir())) {
        a.streamFree(s.stream);
        return;
    }
    // The on-air state is set before anything lets events run again.
    hCanal = s.stream;
    a.setVolume(hCanal, 0);
    a.setSync(hCanal, audio::SyncType::Free,
              [](audio::Handle sync, audio::Handle channel) { SyncProc(sync, channel, 0); });
    pnSpectrumPBox->show();
    TimerSpectrum.setEnabled(true);
    blnStreaming = true;
    blnContingencia = false;
    blnComercial = false;
    PComercial->setEnabled(true);
    ShowPlaying();
    a.play(hCanal, false);
    a.slideVolume(hCanal, 1.0f, 1000);
    downloadEndedOnAir = s.downloadEnded;
    SemInternet = false;
    silenceSinceMs = -1;
    silenceFromLoss = false;
    silenceBeforeBlockMs = -1;
    knownOutageAddress.clear();
    DisarmLossChecks();
    const audio::Handle taken = hCanal;
    ExibeStatus(fieldOf(*cdsListaUrl, "Descricao") + QStringLiteral(" - ") + fieldOf(*cdsListaUrl, "Caminho"), true);
    // A download that ended once the buffer was full, before the stream was taken, was not heard
    // as a loss (the flag named another source then): it is now.
    if (hCanal == taken && blnStreaming && downloadEndedOnAir->load() && !DownloadComplete(hCanal))
        WmAviso(AVISO_SEM_CONEXAO, taken);
}

void TfrmPrincipal::PlayBASS(const QString& AStreamName, StartCause cause)
{
    audio::AudioLibrary& a = svc.audio;

    if (IsNetworkAddress(AStreamName)) {
        // Inside a stop's fades or after the exit, a stream start is a start nobody wants.
        if (stopInProgress || windowClosing)
            return;
        if (streamStart && streamStart->address == AStreamName) {
            // Already being tried: a switch to it makes it the switch's start.
            if (cause == StartCause::Switch) {
                streamStart->cause = cause;
                streamStart->generation = requestGeneration;
                return;
            }
            // A reconnect check finds the server holding its attempt for about a whole period
            // (the tick that asked for it came a moment before it began): the attempt is given up
            // for a fresh one, which keeps its cause (one start per address).
            const bool held = streamStart->open != 0
                && platform::monotonicMs() - streamStart->askedAtMs >= TimerVerifica.interval() * 9 / 10;
            if (!held)
                return;
            const StartCause kept = streamStart->cause;
            AbandonStreamStart();
            BeginStreamStart(AStreamName, kept);
            return;
        }
        AbandonStreamStart();  // the newer request wins
        BeginStreamStart(AStreamName, cause);
        return;
    }

    // A stop ends a local start that met it: one asked for inside the stop's fades, or one whose
    // own fade or status line let the stop run. The stop's state stands (a block's start may
    // have raised its flag meanwhile), and the whole event that asked for the start ends there
    // (SilentAbort), so no caller goes on to the next item.
    auto abandon = [this] {
        blnComercial = false;
        PComercial->setEnabled(true);
        throw SilentAbort();
    };
    if (stopInProgress || windowClosing)
        abandon();
    const unsigned stopsBefore = stopCount;
    const unsigned generation = requestGeneration;
    const bool timeCheck = AStreamName.contains(QLatin1String("/Horas"));
    const audio::Handle decoder = a.streamCreateFile(decoderFor(AStreamName), AStreamName.toStdString());
    if (decoder == 0)
        return;

    const RaisedFlag starting(localStarting);
    ParaCanal(hCanal);
    if (stopCount != stopsBefore || windowClosing) {
        a.streamFree(decoder);
        abandon();
    }
    // A newer request (a switch, a block) ran inside that fade and owns the air now: this start
    // and the event that asked for it end here, leaving its state as it is.
    if (requestGeneration != generation) {
        a.streamFree(decoder);
        throw SilentAbort();
    }
    hCanal = decoder;
    a.streamFree(hMixer);
    hMixer = a.mixerCreate(44100, 2);
    a.setSync(hMixer, audio::SyncType::MixTimeEnd,
              [](audio::Handle sync, audio::Handle channel) { SyncProc(sync, channel, 0); });
    a.setVolume(hCanal, timeCheck ? 1.0f : 0.0f);
    a.mixerAddChannel(hMixer, hCanal);
    a.setPosition(hMixer, 0);
    if (hMixer == 0)
        return;

    pnSpectrumPBox->show();
    TimerSpectrum.setEnabled(true);
    ShowPlaying();
    a.play(hMixer, false);
    if (!timeCheck)
        a.slideVolume(hCanal, 1.0f, 750);

    // The on-air state is set before the status line lets events run: an item that ends in it,
    // or a check that runs in it, finds the item as the source.
    localSourcePlaying = AStreamName;
    blnStreaming = false;
    SemInternet = false;
    if (!blnComercial) {
        blnContingencia = true;
        ArmLossChecks();
        ExibeStatus(fieldOf(*cdsListaUrl, "Descricao") + QStringLiteral(" - Executando lista de contingência - ")
                        + fieldOf(*cdsContingencia, "PreIteNome"),
                    true);
    } else {
        blnContingencia = false;
        DisarmLossChecks();
        ExibeStatus(fieldOf(*cdsListaUrl, "Descricao") + QStringLiteral(" - Executando bloco comercial das: ")
                        + fieldOf(*cdsComerciais, "BloBloco") + QStringLiteral(" - ")
                        + fieldOf(*cdsComerciais, "ComNome"),
                    true);
    }
    // A stop inside the status line has stopped this item already.
    if (stopCount != stopsBefore)
        abandon();
}

void TfrmPrincipal::ParaCanal(audio::Handle Canal)
{
    try {
        audio::AudioLibrary& a = svc.audio;
        if (blnContingencia) {
            const QString order = fieldOf(*cdsContingencia, "PreIteOrdem");
            const int n = parseIniInteger(order).value_or(1);
            if (n == OrdemContingencia)
                ++OrdemContingencia;
            else
                OrdemContingencia = n;
        }
        blnStreaming = false;
        blnContingencia = false;

        a.slideVolume(Canal, 0.0f, 250);
        // Bounded: a slide still reported running after this long is not waited for.
        const int64_t startedAt = platform::monotonicMs();
        const ShortWaitScope wait(*this);
        while (a.isSliding(Canal) && platform::monotonicMs() - startedAt < kFadeWaitLimitMs && !windowClosing) {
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

int TfrmPrincipal::WmAviso(int code, audio::Handle channel)
{
    QPointer<TfrmPrincipal> self(this);
    switch (code) {
    case AVISO_SEM_CONEXAO:
        // The loss of a stream that is no longer the source (replaced, or released by a stop).
        if (channel != 0 && channel != hCanal)
            return 0;
        // The end of a download that brought its whole declared length: the stream still plays
        // what it holds, and its release at the end will say so.
        if (blnStreaming && downloadEndedOnAir && downloadEndedOnAir->load() && DownloadComplete(hCanal))
            return 0;
        if (PlaybackOn() && !TimerVerifica.enabled() && blnStreaming) {
            // A stream is called lost seconds after its audio ran dry: the silence began then.
            if (silenceSinceMs < 0 && hCanal != 0)
                silenceSinceMs = platform::monotonicMs() - std::max<int64_t>(0, svc.audio.streamSilentMs(hCanal));
            silenceFromLoss = true;
            DeferCall(&TfrmPrincipal::ArmDelayFromSilence);
        }
        return 0;
    case AVISO_FIM_ARQUIVO:
        // Tied to the mixer that ended: the end of one that has been replaced is stale.
        if (channel != 0 && channel != hMixer)
            return 0;
        if (PlaybackOn() && (blnContingencia || blnComercial)) {
            const audio::Handle mixer = hMixer;
            defer([self, mixer] {
                if (self)
                    self->ItemEnded(mixer);
            });
        }
        return 0;
    case AVISO_CONSULTA:
        return 1;
    default:
        return 0;
    }
}
