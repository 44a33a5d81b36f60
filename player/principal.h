#pragma once
// TfrmPrincipal: the player's main window. It holds all player state and handles every event;
// its methods live in one source file per concern (principal_<concern>.cpp).
//
// Threads: everything here runs on the main thread, except DownloadProc and SyncProc, which the
// audio library calls on its own threads; the FREE syncs of a channel that streamFree() or free()
// releases run on the main thread instead, inside that call. Both read only the three source
// flags (atomics) and post WmAviso() to the main thread, SyncProc with the channel that ended.
//
// Re-entrancy: ParaCanal's fade wait, PlayBASS's pre-buffer wait, ExibeStatus, every AlternaArea
// step and message boxes let the event loop run, so any handler may run inside them. Transfers
// never wait on the main thread: their results come back as events that continue the step.
// Hold row numbers, not row references, across such calls, and treat audio handles as values.
//
// Each concern adds its declarations inside its own section below.
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <array>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "audio_library.h"
#include "download_queue.h"
#include "package_install.h"
#include "records.h"
#include "services.h"
#include "spectrum_vis_about.h"
#include "timer.h"

class QAction;
namespace platform {
class TempLeftoverSweep;
}
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QSpinBox;
class QSystemTrayIcon;
class QTableView;
class LedLabel;
class LinkLabel;
class MemTable;
class MemTableModel;
class MinuteClock;
class ScrollingText;
class Skin;
class TPNGButton;
class TfrmPrincipal;

// The private window message and its codes.
constexpr int WM_AVISO = 1024 + 101;
constexpr int AVISO_SEM_CONEXAO = 3;
constexpr int AVISO_FIM_ARQUIVO = 15;
constexpr int AVISO_CONSULTA = 17;

// Source flags: which source plays. Written on the main thread only; read also by the audio
// callbacks on the library's threads, hence atomic.
extern std::atomic<bool> blnStreaming;
extern std::atomic<bool> blnContingencia;
extern std::atomic<bool> blnComercial;
// The main window, receiver of WmAviso; set early in FormCreate, cleared when it is destroyed.
extern std::atomic<TfrmPrincipal*> hJanelaPrincipal;
// The one main window of the program (ProgramMain), null in tests.
extern TfrmPrincipal* frmPrincipal;

// Audio-library callbacks (library threads, or the main thread inside streamFree() for a FREE
// sync). They only test the flags and post WmAviso.
void DownloadProc(const void* buffer, uint32_t length);
void SyncProc(audio::Handle handle, audio::Handle channel, uint32_t data);

// The application title: the caption of most message boxes. Main thread only.
QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

class TfrmPrincipal : public QWidget {
    Q_OBJECT
public:
    // Builds the window from its control table and runs FormCreate. A fatal start-up failure
    // calls services.endProcess; when that returns (tests), the rest of start-up is skipped.
    explicit TfrmPrincipal(PlayerServices services, QWidget* parent = nullptr);
    ~TfrmPrincipal() override;

    PlayerServices& services() { return svc; }
    // Runs an event handler as the platform did: a SilentAbort ends it quietly; any other error
    // reaches the default error message.
    void RunEvent(const std::function<void()>& handler);
    // Runs method later on the main thread (defer), unless the window has gone by then.
    void DeferCall(void (TfrmPrincipal::*method)());
    // Playback is on exactly while the stop button shows (its own visibility flag, so this also
    // holds while the window is hidden).
    bool PlaybackOn() const;

    // ==== section: start-up ====
    void FormCreate();
    void TimerInicioTimer();
    void BSairClick();
    void FormClose();
    void FormDestroy();
    // The exit's first act, run once by the close or, when the loop ended without one, by the
    // destruction: the station goes silent, and from then on no box opens and nothing waits.
    void EnterExit();
    void MostraErroBASS(const QString& Mensagem);
    // The server root: "http://" and the host part of an address (first seven characters dropped,
    // text before the first ":"; "http://" alone when there is no ":").
    static QString ServerRootFrom(const QString& address);
    bool formCreated = false;    // FormCreate ran to its end
    bool formDestroyed = false;  // FormDestroy ran
    bool startupFailed = false;  // a fatal start-up failure was reported

    // State fields, in their declared order.
    int iConfOpen = 0;
    QString sAutoPlay;
    QString sAutoPlayTemp;
    QString sMinimized;
    QString sMinimizedTemp;
    QString sCreditos;
    QString sURLCreditos;
    QString sIdFilial;
    int iPlayerAtual = 0;
    int iTimerContingencia = 0;
    int iTimerContingenciaTemp = 0;
    bool blnValidar = false;
    uint8_t iControleTrayIcone = 0;
    int FCont = 0;
    bool SemInternet = false;
    uint32_t iBytesToTransfer = 0;
    int OrdemContingencia = 0;
    QString UrlServidor;

    // Audio folders, no trailing separator.
    QString sPastaAudios;
    QString sPastaHoras;
    QString sPastaComerciais;
    // Sweeps what killed downloads and unpacks left in them, from the start on, on a thread of
    // its own (temp_files.h).
    std::unique_ptr<platform::TempLeftoverSweep> tempSweep;

    Timer TimerInicio{1000, false, this};

    // ==== section: settings ====
    void CarregaConfiguracao();
    void CriaConfiguracaoPadrao();
    void SalvaConfiguracao();
    QString SettingsFilePath() const;  // the settings file's path
    // What a settings file may ask for: the delay as the panel's up-down allows it, and at most
    // this many stream entries (the rest of a damaged count is ignored).
    static constexpr int kDelayMinSeconds = 10;
    static constexpr int kDelayMaxSeconds = 3600;
    static constexpr int kMaxStreamEntries = 1000;
    // A settings file that could not be read or written: the platform's error message, once
    // per run. now (exit): a box, shown at once; otherwise a notice that holds nothing up,
    // shown once what was under way has gone on.
    void ReportSettingsWriteFailure(const std::exception& e, bool now);
    void ReportSettingsFailure(const QString& text, bool now);
    bool settingsFailureReported = false;
    // The file exists but could not be read at start-up: it is not written in this run.
    bool settingsUnreadable = false;
    static const QString kDefaultCredits;
    static const QString kDefaultCreditsUrl;
    std::unique_ptr<MemTable> cdsListaUrl;
    std::unique_ptr<MemTable> cdsListaUrlTemp;
    LinkLabel* LCreditos = nullptr;

    // ==== section: playback ====
    // Why a stream start was asked for. A start that fails after a switch leaves silence, so it
    // arms the loss checks; one asked for by the reconnect check leaves the local item playing.
    enum class StartCause { Switch, Reconnect };
    // A network address starts asynchronously: the open and the pre-buffer wait run as steps of
    // streamStartStep, never as a loop inside the caller, and the stream goes on air from that
    // step. A local file starts at once.
    void PlayBASS(const QString& AStreamName, StartCause cause = StartCause::Switch);
    void ParaCanal(audio::Handle Canal);
    bool IsStreamOnline();
    static bool IsALAC(const QString& Arquivo);
    static bool IsNetworkAddress(const QString& sourceName);
    // The window message WM_AVISO (main thread): returns the message's result. channel: the
    // channel whose end the message reports (the loss of hCanal, the end of hMixer); 0: the
    // current one. A notice for any other channel is stale and ignored.
    int WmAviso(int code, audio::Handle channel = 0);
    audio::Handle hCanal = 0;
    audio::Handle hMixer = 0;
    // Bounds of the start steps: the open, then the pre-buffer, each gets this long.
    static constexpr int kPreBufferLimitMs = 10000;
    static constexpr int kFadeWaitLimitMs = 2000;    // a slide still reported running is left
    static constexpr int kWaitStepMs = 10;
    // The one stream start under way: a newer request (switch, stop, block, exit) replaces it or
    // gives it up, so what goes on air is always what was asked for last.
    struct StreamStart {
        QString address;
        StartCause cause = StartCause::Switch;
        unsigned generation = 0;      // requestGeneration when it was asked for
        audio::OpenId open = 0;       // the open, until it has answered
        audio::Handle stream = 0;     // the opened stream while it pre-buffers
        int64_t phaseStartMs = 0;     // when the open, then the pre-buffer, began
        int64_t askedAtMs = 0;        // when it was asked for
        std::shared_ptr<std::atomic<bool>> downloadEnded;  // set by the stream's download callback
    };
    std::optional<StreamStart> streamStart;
    Timer streamStartStep{kWaitStepMs, false, this};
    // One step of the start: polls the open, then the buffer; takes the air when it is full.
    void StepStreamStart();
    // Gives the start up without a word (a newer request owns the air).
    void AbandonStreamStart();
    bool StreamStartPending() const { return streamStart.has_value(); }
    // Bumped by every request that decides what should play (switch, stop, block start, exit): a
    // start or a take that sees it move has been overtaken.
    unsigned requestGeneration = 0;
    void NewPlaybackRequest() { ++requestGeneration; }
    // Fades and the status line let events run; a stream ready meanwhile waits for them to
    // return, so no start ever runs nested inside another wait.
    int shortWaitDepth = 0;
    // Raises a flag for a scope and puts back what it was.
    struct RaisedFlag {
        explicit RaisedFlag(bool& f) : flag(f), before(f) { flag = true; }
        ~RaisedFlag() { flag = before; }
        RaisedFlag(const RaisedFlag&) = delete;
        RaisedFlag& operator=(const RaisedFlag&) = delete;
        bool& flag;
        const bool before;
    };
    struct ShortWaitScope {
        explicit ShortWaitScope(TfrmPrincipal& w) : window(w) { ++window.shortWaitDepth; }
        ~ShortWaitScope()
        {
            if (--window.shortWaitDepth == 0)
                window.RunWorkHeldByShortWaits();
        }
        ShortWaitScope(const ShortWaitScope&) = delete;
        ShortWaitScope& operator=(const ShortWaitScope&) = delete;
        TfrmPrincipal& window;
    };
    // Runs work that would wait for the operator (a modal dialog) now, or, inside a fade or the
    // status line, as a later event once they have returned (errors then reach the default
    // error message).
    void RunWhenNoShortWait(std::function<void()> work);
    void RunWorkHeldByShortWaits();
    std::vector<std::function<void()>> heldByShortWaits;
    // An item's end, tied to the mixer that ended: the step to the next item (TimerMixa) runs
    // only while that mixer is still the one on air, so an item that started meanwhile (a block,
    // a switch) is never stepped past, and a stream taken meanwhile is never followed by one.
    void ItemEnded(audio::Handle mixer);
    void ItemEndStep();  // TimerMixa's handler
    audio::Handle itemEndMixer = 0;
    QString localSourcePlaying;    // the file the last local start handed over
    // Set by the download callback once the download of hCanal has ended; a notice that came
    // before the stream was taken is acted on when it is.
    std::shared_ptr<std::atomic<bool>> downloadEndedOnAir;
    // A download that ended with the whole length its server declared is no loss: the stream
    // plays on to its end, and that end is the loss.
    bool DownloadComplete(audio::Handle stream);

    // ==== section: spectrum ====
    void SetUpSpectrum();
    void TimerSpectrumTimer();
    TFFTData FFTBuffer{};
    QFrame* PDisplay = nullptr;
    QFrame* pnSpectrumPBox = nullptr;
    QWidget* SpectrumPBox = nullptr;  // paints spectrumFrame
    QImage spectrumFrame;             // back buffer the last frame was drawn into
    Timer TimerSpectrum{30, false, this};

    // ==== section: transport ====
    void BAtivarClick();
    void BDesativarClick();
    void MenuAtivar_DesativarClick();
    void BVoltarStreamingClick();
    void BAvancarStreamingClick();
    // blockEnd: the switch of a block's end, which goes on counting the silence of an outage
    // that began before the block; any other switch is a new request whose silence counts anew.
    // play: the play button's switch, which goes on with a known outage of the entry.
    void AtualizarNavegacao(bool blockEnd = false, bool play = false);
    // The deferred body of AtualizarNavegacao. A commercial block that it stops ends there
    // (blnComercial cleared, PComercial enabled) whatever starts next. When nothing goes on air
    // at once (a stream start under way, no connection reported, nothing could be opened) it
    // switches on TimerVerifica and the delay counted from the silence (ArmDelayFromSilence), as
    // a loss notice does, unless a stop came while it ran.
    void SwitchToCurrentEntry(bool blockEnd = false, bool play = false);
    // The current running entry's Caminho without blanks and control characters at either end.
    QString CurrentEntryAddress() const;
    unsigned stopCount = 0;  // stops so far; lets a switch see a stop that ran inside it
    bool stopInProgress = false;  // the stop command is fading the sources out
    // The window is closing: the playback waits end at once and nothing more starts, so an exit
    // pressed inside a wait is not held up by it.
    bool windowClosing = false;
    TPNGButton* BAtivar = nullptr;
    TPNGButton* BDesativar = nullptr;
    TPNGButton* BVoltarStreaming = nullptr;
    TPNGButton* BAvancarStreaming = nullptr;
    LedLabel* LabelNomeStreaming = nullptr;

    // ==== section: status line ====
    // A loss: the reconnect check every 10 s and the contingency delay run (switching on a timer
    // that runs keeps its countdown). Disarmed when a source that needs neither goes on air, and
    // by the stop.
    void ArmLossChecks();
    void DisarmLossChecks();
    // Silence is counted from when it began: the moment the station lost its stream (a loss
    // notice, a pass without connection, a switch or a block's end that leaves nothing on air).
    // Cleared when a stream goes on air and by the stop. The delay measures this silence, and
    // runs alongside a start that is under way.
    int64_t silenceSinceMs = -1;
    // Arms the reconnect check and the delay counted from silenceSinceMs (set to now when the
    // silence begins here). A delay that has already run out goes to contingency at once.
    void ArmDelayFromSilence();
    // The delay's handler, run when the delay has already run out, unless something went on air
    // meanwhile or a block or a stop owns the station.
    void ContingencyAfterSilence();
    // What is left of the delay when it counts from an earlier moment than its own countdown.
    Timer delayRest{0, false, this};
    // The silence began with a loss (a lost stream, a failed start, no connection), not with the
    // operator's switch. A block counts a loss's silence through; a switch's start that a block
    // gives up is no loss, and its silence stops counting while the commercials play.
    bool silenceFromLoss = false;
    int64_t silenceBeforeBlockMs = -1;  // a switch's silence, paused by the block on air
    // The delay ran out in this address's outage and no stream has played since; a stop does not
    // end it, so a play meanwhile goes on with it instead of waiting the delay again.
    QString knownOutageAddress;
    // Handovers are clean: contingency does not go on air for a stream about to play. When the
    // delay runs out, a start under way gets this long to play or fail first.
    static constexpr int kHandoverWaitMs = 1500;
    Timer handoverWait{kHandoverWaitMs, false, this};
    // The delay has run out with nothing but silence on air. true: contingency waits, for a block
    // that begins within the second or for a start under way (the wait above). tryStream: the
    // delay's own end, which tries the stream once more as the reconnect check would.
    bool HoldContingencyForHandover(bool tryStream);
    void HandoverWaitOver();  // handoverWait's handler: contingency, if nothing went on air
    // The start under way has failed: a contingency that waited for it need wait no more.
    void StartFailedDuringHandover();
    // A reconnect tick from before the stream of its address was taken (or inside that take) is
    // stale: one start per address.
    bool takingStream = false;
    QString takenAddress;      // the address of the last stream taken
    unsigned streamTakes = 0;  // streams taken so far
    // A local start is fading the previous source out: the flags are clear, yet an item comes.
    bool localStarting = false;
    void ExibeStatus(const QString& Texto, bool Rolar);
    // A text as the LED labels show it (the status line, the stream name): accents removed, then
    // the letters a to z in capitals; every other character unchanged.
    static QString LedText(const QString& text);
    // End of a pass: without a connection, and unless SemInternet is set or a commercial block
    // plays (its end looks at the connection itself), sets SemInternet and switches on
    // TimerVerifica and TimerContingencia.
    void LabelStatusEnd();
    // Defers the reconnect check: with a connection reported, PlayBASS of the current entry. The
    // check does nothing while a commercial block plays, nor while the current entry is a local
    // file that plays already (it would start again from its beginning).
    void TimerVerificaTimer();
    LedLabel* LabelStatus = nullptr;
    Timer TimerVerifica{10000, false, this};

    // ==== section: contingency ====
    // Contingency list: the refresh returns at once; its work runs deferred on the main thread,
    // and continues when the list request has answered (then its file check follows). The
    // request names the entry it is for (its address): its reply is applied only while that
    // entry is still the current one. A refresh for the entry whose list is on its way, or whose
    // list is held while a download runs, is skipped; one for another entry replaces a request
    // that waits. A reply that comes while an item of the list plays does not cut it (see
    // RebuildContingency).
    void AtualizaContingencia();
    // Skipped while an item plays, unless the current entry's list is not the one held.
    void TimerAtualizaContigenciaTimer();
    // The address the current entry's list is requested at; empty when the entry has none (its
    // Contingencia is not "S" and blnPrimeiraCarga is clear).
    QString ContingencyListAddress() const;
    // The "Lista Contingência" check box of the stream-address grid, with the editor's value as
    // it stands after the change ("S" ticked, anything else unticked).
    void grdCadCaminhosDadosContingenciaPropertiesEditValueChanged(const QString& Valor);
    // Binds cxGrid1 to cdsContingencia (read-only, three columns); runs once, right after the
    // window is built, and is harmless when called again.
    void PrepareContingencyGrid();
    // The refresh's deferred work (tests may call it directly).
    void RefreshContingencyListNow();
    bool contingencyRefreshWaiting = false;  // a refresh waits for its list
    uint64_t contingencyRequest = 0;       // that request, and the address it asked
    QString contingencyRequestAddress;
    // The address whose latest reply was taken: cdsContingencia holds its list, or the one
    // before when that reply was "[]" or unreadable.
    QString contingencyListAddress;
    void CancelContingencyRequest();
    // Rebuilds cdsContingencia from a list reply (the second half of the refresh). Only a reply
    // read whole replaces the list; "", "[]" and an unreadable reply leave it as it was. True
    // when the file check should run: always, an unreadable reply counting as a failed request.
    // While a contingency item plays, its row stays current when the new list holds it (same
    // PreID, PreIteArquivo and PreIteOrdem); else the cursor ends on the last row as after any
    // rebuild, so the next item is the new list's first.
    bool RebuildContingency(const QString& reply);
    // Queues PrepareContingencyGrid to run once construction has finished.
    bool contingencyGridQueued = QueueContingencyGrid();
    bool QueueContingencyGrid();
    // ---- contingency playback ----
    // The delay after a loss: when no contingency item plays, the list starts at the row after
    // the one whose PreIteOrdem begins with OrdemContingencia (the first row for 0 or below).
    void TimerContingenciaTimer();
    // The list from where it resumes: the row after OrdemContingencia, then TocaAudio.
    void StartContingencyList();
    // End of an item (one shot, 50 ms): the commercial branch while blnComercial is set, else
    // the next row of the list (wrapping to the first) through TocaAudio.
    void TimerMixaTimer();
    // Plays the current row of cdsContingencia: a time-check item ("H") the file of the current
    // hour and minute in "Horas", any other the downloaded file in "Audios". A missing file, or
    // one the engine cannot open, is skipped to the next row; the second wrap to the first row
    // since the last item handed over (FCont above 1) ends the whole event with SilentAbort.
    void TocaAudio();
    // Takes the delay from UpContingencia (seconds) into iTimerContingenciaTemp and the timer.
    void BSalvaContingenciaClick();
    // The local file of the current row as TocaAudio opens it; a time-check item takes hour and
    // minute from longTime, a time in the long format "HH:mm:ss". Empty when the row names no
    // file.
    QString CurrentContingencyFile(const QString& longTime) const;
    // Moves to the next row of cdsContingencia, back to the first past the last; true when it
    // went back.
    bool NextContingencyRow();
    std::unique_ptr<MemTable> cdsContingencia;
    MemTableModel* dsContingencia = nullptr;
    TContingencia ItemContingencia;
    QFrame* PContingencia = nullptr;
    QGroupBox* ContingencyGroup = nullptr;
    QTableView* cxGrid1 = nullptr;  // view cxGrid1Musicas
    QGroupBox* DelayGroup = nullptr;
    QLabel* LStatus = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* EdTimerContingencia = nullptr;
    QSpinBox* UpContingencia = nullptr;  // the edit box with its up-down
    TPNGButton* BSalvaContingencia = nullptr;
    Timer TimerContingencia{600000, false, this};
    Timer TimerMixa{50, false, this};
    Timer TimerAtualizaContigencia{3600000, true, this};

    // ==== section: time check ====
    // The first load: returns at once; its work runs deferred on the main thread. It sets
    // blnPrimeiraCarga, downloads and unpacks the time-check package when "Horas" does not hold
    // the whole set or holds a package left behind, then refreshes the contingency list when
    // "Audios" holds no file. A package that cannot be fetched or used ends the work silently
    // before the refresh. Work that starts while a download runs sets the flag and waits for it
    // to end. Neither the package's download nor its unpack holds the event: the load goes on
    // when they have ended.
    void BaixarPrimeiraCargaDeHoraCertaEContingencia();
    // The first load's deferred work (tests may call it directly).
    void RunFirstLoadNow();
    // Unpacks sPastaHoras + "/Horas.zip" on a worker thread and returns at once: only the 1440
    // minute files are taken, within bounds of size, count and free disk, and the new set
    // replaces "Horas" whole. A package that is missing, damaged or breaks a bound leaves the
    // old set as it was. The archive is deleted in every case. whenDone(true when the new set is
    // in place) runs later on the main thread, never after the window is gone.
    void DescompactarPacoteHoraCerta(std::function<void(bool)> whenDone = {});
    // True when "Horas" holds every minute file of the day.
    bool TimeCheckSetWhole() const;
    bool TimeCheckUnpackBusy() const { return timeCheckUnpack.busy(); }
    PackageInstallJob timeCheckUnpack;
    bool blnPrimeiraCarga = false;

    // ==== section: commercials ====
    // Commercial list: the refresh returns at once; CarregaComerciaisFilial runs deferred on the
    // main thread and continues when its list request answers. The request names the affiliate
    // code it asked for: its reply is applied only while that code is still the station's. A
    // refresh that comes due while an earlier one for the same code still runs (its request, its
    // held reply or its download pass) is skipped; one for another code replaces it. A reply
    // that comes while a block plays (or starts) is held and applied when the block ends: at
    // its natural end or a takeover, else at the next minute step.
    void AtualizaComerciais();
    void CarregaComerciaisFilial();
    // Gives the refresh under way up: its request, or its held reply.
    void CancelCommercialRequest();
    // Applies the held reply of refresh number refresh, unless a block plays (blockEnd: the
    // block on air has just ended) or the code that asked is no longer the station's (then it is
    // dropped). True when the tables were rebuilt from it.
    bool ApplyCommercialReply(uint64_t refresh, bool blockEnd = false);
    // The held reply, whatever refresh it belongs to, at a block's end: its natural end, a
    // takeover, or the minute step after a block that a stop or a stream ended. True when the
    // tables were rebuilt from it.
    bool ApplyHeldCommercialReply();
    // Whether the held reply lists a block at this time.
    bool HeldReplyHasBlock(const QString& AHora) const;
    bool BlockOnAir() const;  // a block plays, or its start is fading the source out
    QString commercialRequestCode;  // the code of the refresh under way
    uint64_t commercialRefresh = 0;
    uint64_t commercialRequest = 0;
    std::optional<QString> heldCommercialReply;
    bool blockStarting = false;
    // Rebuilds cdsBloco and cdsComerciais from a list reply and, when the whole reply was read,
    // starts the download pass. "" and "[]" change nothing. (The second half of the refresh.)
    // whenFinished runs when the pass has ended, or at once when there is none. True when the tables were
    // rebuilt.
    bool RebuildCommercials(const QString& reply, std::function<void()> whenFinished = {});
    // The rebuild alone; true when the whole reply was read (the download pass is wanted). Only
    // then are the tables replaced: "", "[]" and an unreadable reply leave them as they were.
    bool ReadCommercialList(const QString& reply);
    // Reads a reply aside: its commercials, and the scratch record as the last one leaves it;
    // nullopt when the reply is not a whole list (nothing to do, or unreadable).
    std::optional<TComercial> ReadCommercialItems(const QString& reply, std::vector<TComercial>& items) const;
    void TimerAtualizaComercialTimer();
    // Blocks: minute step, lookup (arms TimerComercial), block start, the player of the current
    // commercial and the commercial branch of TimerMixaTimer. A commercial that cannot be played
    // is skipped like a missing file; the search only looks forward, and when the block holds
    // nothing more to play it ends as at its natural end (EndCommercialBlock). A block that ends
    // without a connection also switches the reconnect check on, whatever the contingency step
    // finds to play. A block found while another plays takes over when the commercial on air
    // ends: the rest of the block on air is dropped and the new one plays whole.
    void RelogioMinuteChange();
    void TocarBlocoComercial(const QString& AHora);
    void TimerComercialTimer();
    void TocaComercial();
    void NextCommercialStep();
    void EndCommercialBlock();
    // Switches the block navigator and the master-detail link on or off (the end of a download
    // pass switches them on; the pass itself only hides the navigator).
    void HabilitaOpcoesBloco(bool AAtivar);
    // Visits every row of cdsComerciais, of all blocks, by position. The block link is off only
    // while it runs (no event runs then); both cursors are where they were afterwards.
    void VisitAllCommercials(const std::function<void(const MemTable&, int)>& visit);
    // The local files of one block's commercials, in order, selected by its key.
    std::vector<QString> BlockFiles(const QString& block);
    // The block armed by the lookup, and the one that plays: its files, taken at its start so that
    // nothing that moves the tables meanwhile (the navigator, a lookup, a file check) changes
    // what it plays, and the position of the one on air. A block whose minute comes while another
    // plays waits in nextBlock and takes over when the commercial on air ends.
    QString armedBlock;
    QString blockOnAir;
    QString nextBlock;
    std::vector<QString> blockFiles;
    size_t currentCommercial = 0;
    // Binds the commercial grid, the block navigator and the clock's poll; queued once.
    void PrepareCommercialPanel();
    bool commercialPanelQueued = QueueCommercialPanel();
    bool QueueCommercialPanel();
    bool commercialRefreshRunning = false;  // a list refresh (with its download pass) is running
    static constexpr int kClockTickMs = 100;  // the minute change is seen within this
    std::unique_ptr<MemTable> cdsBloco;
    std::unique_ptr<MemTable> cdsComerciais;
    MemTableModel* dsBloco = nullptr;
    MemTableModel* dsComerciais = nullptr;
    TComercial ItemComercial;
    QFrame* PComercial = nullptr;
    QGroupBox* CommercialGroup = nullptr;
    QTableView* cxGrid2 = nullptr;  // view cxGridComerciais
    QFrame* pnBloco = nullptr;
    QLabel* BlockLabel = nullptr;   // "Bloco comercial das: "
    TPNGButton* DBNavigator2 = nullptr;  // previous block
    QLineEdit* DBEdit1 = nullptr;
    TPNGButton* DBNavigator1 = nullptr;  // next block
    QLabel* HoursLabel = nullptr;   // "horas"
    QLabel* LabelStatusComercial = nullptr;
    QFrame* PRelogio = nullptr;
    MinuteClock* Relogio = nullptr;
    Timer TimerComercial{1000, false, this};
    Timer TimerAtualizaComercial{15 * 60 * 1000, false, this};

    // ==== section: server requests ====
    // GET of a list with a client made for that one request. Returns at once, with the request's
    // number; replyContinuation gets the reply as text, "[]" on any failure, in a later event of the
    // main thread (never after CancelListRequest of that number, DesconectaDownload or the
    // window's end).
    uint64_t RetornaJSON(const QString& AURL, std::function<void(const QString&)> continuation);
    // Gives a list request up: its continuation never runs. An unknown number does nothing.
    void CancelListRequest(uint64_t id);
    struct ListRequest {
        uint64_t id = 0;
        std::shared_ptr<class HttpClient> cliente;
    };
    std::vector<ListRequest> listRequests;  // list requests under way
    uint64_t lastListRequest = 0;
    // Request values, computed afresh from the running list's current row / the affiliate code.
    QString porta() const;
    QString cliente() const;
    // Sets up a client for one list request: the three list headers and the time-outs below.
    static void PrepareListClient(class HttpClient& client);
    // Takes a request out of listRequests; its client, or null when it was not there.
    std::shared_ptr<class HttpClient> ForgetListRequest(uint64_t id);
    // A list is small: a server that does not answer soon has failed.
    static constexpr int kListConnectTimeoutMs = 5000;
    static constexpr int kListReadTimeoutMs = 15000;
    // A refresh is skipped while its earlier one waits: a trickling list server must let go.
    static constexpr int kListWholeTransferMs = 60000;

    // ==== section: downloads ====
    // FormClose: ends every transfer at once (the download pass, a single download, the list
    // requests): nothing of theirs runs afterwards and no file is left half written.
    void DesconectaDownload();
    // The file check of the commercial list (true) or the contingency list (false). It returns at
    // once: what to fetch is taken from the table when the pass starts (its cursor and, for
    // commercials, the block link are as before when the event ends), and the files come one
    // after the other, each started by the end of the one before. A pass asked for while another
    // download runs starts after it. whenFinished runs when the pass has ended, also when nothing was
    // fetched; never after DesconectaDownload.
    void AnalisaAudios(bool Comercial, std::function<void()> whenFinished = {});
    // Downloads one file through IdHTTP1 to the local name of its kind, taken from the current
    // rows at the call. Does nothing while SemInternet is set; drops every error. whenDone runs when
    // the download has ended (at once when none started), never after DesconectaDownload.
    void BaixaArquivo(const QString& URLArquivo, TTipoArquivo ATipoArquivo, std::function<void()> whenDone = {});
    // A download pass or a single download runs, or waits for its turn.
    bool DownloadRunning() const;
    // No list request, download or pass runs or waits (tests pump events until then).
    bool TransfersIdle() const;
    // Progress events of IdHTTP1 (main thread, queued events of a transfer).
    void IdHTTP1WorkBegin(qint64 AWorkCountMax);
    void IdHTTP1Work(qint64 AWorkCount);
    void IdHTTP1WorkEnd();
    // The local file of a download of that kind, folder + "/" + name, from the current rows; empty
    // when the name is empty or would leave its folder (such a file is never fetched nor opened).
    QString LocalFilePath(TTipoArquivo ATipoArquivo) const;
    // The same from the two name parts (untrimmed, as a table holds them).
    QString LocalFilePath(TTipoArquivo ATipoArquivo, const QString& id, const QString& fileName) const;
    // Blanks and control characters (code 32 or lower) removed at both ends.
    static QString TrimControls(const QString& text);
    // "0,000.00 KB" of bytes / 1024 with the given locale's separators.
    static QString FormatKilobytes(double bytes, const class QLocale& locale);
    // The window's download client: one transfer at a time.
    std::shared_ptr<class HttpClient> IdHTTP1 = CreateDownloadClient();
    std::shared_ptr<class HttpClient> CreateDownloadClient();
    static constexpr int kDownloadConnectTimeoutMs = 10000;
    static constexpr int kDownloadReadTimeoutMs = 30000;

private:
    struct FileToFetch {
        QString url;
        QString local;
        QString shownName;  // as the progress line shows it
    };
    // A file check under way: its files in table order and the next one to look at.
    struct DownloadPass {
        bool commercial = false;
        std::vector<FileToFetch> items;
        size_t nextIndex = 0;
        DownloadQueue::Finished finished;   // the pass's turn at IdHTTP1 ends
    };
    // Starts the download of url into local; false when none started (no connection, no name).
    bool DownloadTo(const QString& url, const QString& local, const QString& shownName, std::function<void()> whenDone);
    void StartPass(bool Comercial, DownloadQueue::Finished finished);
    void ContinuePass(const std::shared_ptr<DownloadPass>& pass);
    void FinishPass(const std::shared_ptr<DownloadPass>& pass);
    std::vector<FileToFetch> ContingencyFilesToFetch() const;
    std::vector<FileToFetch> CommercialFilesToFetch();
    // Turns at IdHTTP1: the passes (one waiting pass of each kind), the single downloads and the
    // first load that waits for them.
    DownloadQueue downloadQueue;
    static constexpr int kContingencyPass = 0;
    static constexpr int kCommercialPass = 1;
    QString nameInTransfer;   // the name the progress line shows; empty: the current row's

public:
    // ==== section: affiliates ====
    // The "Comerciais Exclusivos" check box of the stream-address grid, with the editor's value
    // after the change ("S" ticked). An unreadable affiliate reply leaves it as an exception.
    void grdCadCaminhosDadosComerciaisPropertiesEditValueChanged(const QString& Valor);
    // Requests the current entry's affiliates and returns at once; when the reply comes,
    // ReadAffiliateList, then whenDone (also at once without a connection; not after an unreadable
    // reply, whose error reaches the default message). A newer tick or untick of the box, or a
    // newer call, gives a request that waits up: its reply and its whenDone never run.
    void CarregaListaFilias(std::function<void()> whenDone = {});
    uint64_t affiliateRequest = 0;  // the affiliate request that waits
    // Reads an affiliate reply: warns when there is none, else lets the operator pick one in
    // TfrmSelecionarFiliacao (modal). Throws std::runtime_error on an unreadable reply.
    void ReadAffiliateList(const QString& reply);
    void AtualizarIDFilialINI(const QString& AIdFilial);
    std::vector<TFilial> ListaFiliais;
    TFilial ItemFilial;

    // ==== section: layout ====
    void AlternaArea(bool Animar, QWidget* Painel);
    void BConfigArqClick();
    void BContingenciaClick();
    void BComercialClick();
    void BRetrairArea1Click();
    void BSobreClick();
    void BOcultarClick();
    void BMinimizarClick();
    void OpenWebAddress(const QString& Endereco);
    void ImageLogoClick();
    // Artwork, the about text, the stream-list grid and its table events. FormCreate calls it once
    // the controls and the tables exist (right after CreateTables); a second call does nothing.
    void PrepareLayout();
    bool layoutReady = false;
    // Hands a web address to the desktop (empty: QDesktopServices); tests put a recorder here.
    std::function<bool(const QString&)> urlOpener;
    // Runs after each animation step of AlternaArea with the step's height (tests, screenshots).
    std::function<void(int)> onAnimationStep;
    static constexpr int kCompactHeight = 274;
    static constexpr int kExpandedHeight = 558;
    Skin* skin = nullptr;
    QLabel* ImgLogo = nullptr;
    QLabel* ImageLogo = nullptr;
    TPNGButton* BSobre = nullptr;
    TPNGButton* BMinimizar = nullptr;
    TPNGButton* BOcultar = nullptr;
    TPNGButton* BSair = nullptr;
    TPNGButton* BContingencia = nullptr;
    TPNGButton* BComercial = nullptr;
    TPNGButton* BConfigArq = nullptr;
    TPNGButton* BRetrairArea1 = nullptr;
    TPNGButton* BRetrairArea2 = nullptr;
    QFrame* PSobre = nullptr;
    ScrollingText* Scroll = nullptr;
    QLabel* imgRodape = nullptr;
    // Hidden message labels (left 624, beyond the window's width).
    QLabel* lblOcultar = nullptr;
    QLabel* lblRestaurar = nullptr;
    QLabel* lblReinicieAplicativoParaAlteracoesTenhamEfeito = nullptr;
    QLabel* lblDesejaRealmenteExcluirCaminhoStreaming = nullptr;
    QLabel* lblDescricaoEnderecoStreamingDeveSerInformada = nullptr;
    QLabel* lblCaminhoStreamingDeveSerInformado = nullptr;

    // ==== section: tray ====
    struct NotifyIconData {
        uint32_t uFlags = 0;   // 7 while the icon exists, 0 once deleted
        QIcon hIcon;
        QString szTip;         // at most 127 characters
    };
    void AddTrayIcon();   // adds the icon (window creation)
    void UpdateTrayIcon();   // shows nid's icon and tip again
    void RemoveTrayIcon();     // deletes the icon (window destruction)
    void TimerIconeTimer();
    // Shows animation frame frame (0 to 3) as the window's and the tray's icon.
    void ShowIconFrame(int frame);
    void TimerPopupTimer();
    void PopupTrayIconPopup();
    void MenuOcultar_RestaurarClick();
    void Fechar1Click();
    // The icon's callback with the mouse message the tray reports; other values do nothing.
    static constexpr int WM_LBUTTONDOWN = 513;
    static constexpr int WM_RBUTTONDOWN = 516;
    void WMIconeBandeja(int LParam);
    // The stopped look (frame 1, first menu item "Tocar"); the stop button runs it.
    void ShowTrayStopped();
    // Whether an icon shows in a tray. Without one (no tray on the desktop) BOcultarClick
    // minimises instead of hiding, so the window stays reachable.
    bool TrayAvailable() const;
    NotifyIconData nid;
    QSystemTrayIcon* TrayIcon = nullptr;
    QMenu* PopupTrayIcon = nullptr;
    QAction* MenuAtivar_Desativar = nullptr;
    QAction* MenuOcultar_Restaurar = nullptr;
    QAction* Fechar1 = nullptr;
    int MenuAtivar_DesativarImageIndex = 3;
    int MenuOcultar_RestaurarImageIndex = 1;
    // 0 close, 1 hide, 2 restore, 3 play, 4 stop.
    std::array<QIcon, 5> ListaImagemTray;
    // Animation frames; ImgIcone1 is also the stopped look.
    std::array<QIcon, 4> ImgIcone;
    QIcon applicationIcon;
    Timer TimerIcone{600, false, this};
    Timer TimerPopup{200, false, this};

    // ==== section: editor ====
    void BNovoURLClick();
    void BAlterarURLClick();
    void BSalvarURLClick();
    void BCancelarURLClick();
    void BExcluirURLClick();
    void BSalvarArqClick();
    // Events of cdsListaUrlTemp; the before-events end a refused operation with SilentAbort.
    void cdsListaUrlTempBeforeInsert(MemTable& DataSet);
    void cdsListaUrlTempBeforeEdit(MemTable& DataSet);
    void cdsListaUrlTempBeforePost(MemTable& DataSet);
    void cdsListaUrlTempAfterPost(MemTable& DataSet);
    void cdsListaUrlTempAfterCancel(MemTable& DataSet);
    void cdsListaUrlTempBeforeDelete(MemTable& DataSet);
    void cdsListaUrlTempAfterDelete(MemTable& DataSet);
    void dtsListaUrlTempStateChange();
    // Data change of cdsListaUrl, cdsBloco and cdsComerciais.
    void dtsListaUrlDataChange();
    // At exit, a row still open in the editor: posted when complete and modified, else dropped,
    // without a word either way, so that the rest is still written.
    void FinishStreamRowAtExit();
    // The label naming what a row still lacks (description first, then address); null when
    // the row is complete.
    const QLabel* MissingStreamField(const MemTable& DataSet) const;
    // The fields of the row being edited as they were before the edit (the saves write these).
    std::array<QString, 4> streamRowBeforeEdit;
    // Whether the grid lets the operator change cells (switched on by insert and edit).
    bool GridEditable() const { return gridEditable; }
    bool gridEditable = false;
    MemTableModel* dtsListaUrl = nullptr;
    MemTableModel* dtsListaUrlTemp = nullptr;
    QFrame* PConfigArq = nullptr;
    QGroupBox* GrupoEnderecoStreaming = nullptr;
    QTableView* grdCadCaminhos = nullptr;  // view grdCadCaminhosDados
    QFrame* Panel2 = nullptr;
    TPNGButton* BNovoURL = nullptr;
    TPNGButton* BAlterarURL = nullptr;
    TPNGButton* BSalvarURL = nullptr;
    TPNGButton* BCancelarURL = nullptr;
    TPNGButton* BExcluirURL = nullptr;
    QGroupBox* GrupoIdioma = nullptr;
    QCheckBox* cbAutoConectar = nullptr;
    QCheckBox* CbMinimizado = nullptr;
    TPNGButton* BSalvarArq = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void CreateControls();           // the control table (principal_window.cpp), by part:
    void CreateSkin();
    void CreateHeader();
    void CreateDisplay();
    void CreatePlayControls();
    void CreateSettingsPanel();
    void CreateContingencyPanel();
    void CreateCommercialPanel();
    void CreateFooter();
    void CreateHiddenLabels();
    void CreateClock();
    void CreateIcons();
    void CreateTrayMenu();
    // The finished look that PrepareLayout gives, by part (principal_layout_art.cpp).
    void DressButtons(const QFont& windowFont);
    void DressFooter();
    void LoadIcons();
    void PrepareAboutPanel();
    void PrepareCreditsLine();
    void DressLowerPanels();
    void CentreOnScreen();
    void CreateTables();             // the five in-memory tables (FormCreate)
    void LoadLogos();            // the two logo files beside the program (FormCreate)
    void ConnectTimers();              // connects every timer to its handler
    void DrawSpectrum();         // draws FFTBuffer into spectrumFrame and repaints
    // Helpers of the playback engine.
    void BeginStreamStart(const QString& address, StartCause cause);
    // The buffer is past the start's threshold (or has nothing to measure against).
    bool PreBufferFull(audio::Handle stream);
    // The start could not be opened or filled within its bounds: it is released, and after a
    // switch the loss checks run, since the previous source has already gone.
    void FailStreamStart();
    // Puts the start's stream on air in the previous source's place. A reconnect start never
    // takes the air from a block that is starting or on air.
    void TakeStream();
    void ShowPlaying();           // buttons, tray item and timers of a source start

    PlayerServices svc;
    bool firstPaintSeen = false;
};
