// The main window's life: construction, FormCreate's steps in their order, the deferred start,
// and the shutdown.
#include "principal.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QSpinBox>
#include <QCheckBox>
#include <QTableView>
#include <algorithm>

#include "clock.h"
#include "defer.h"
#include "dialogs.h"
#include "memtable.h"
#include "pngbutton.h"
#include "silent_abort.h"
#include "temp_files.h"
#include "time_check_set.h"

std::atomic<bool> blnStreaming{false};
std::atomic<bool> blnContingencia{false};
std::atomic<bool> blnComercial{false};
std::atomic<TfrmPrincipal*> hJanelaPrincipal{nullptr};
TfrmPrincipal* frmPrincipal = nullptr;

namespace {
QString& applicationTitle()
{
    static QString titleText;
    return titleText;
}
}  // namespace

QString ApplicationTitle()
{
    return applicationTitle();
}

void SetApplicationTitle(const QString& titleText)
{
    applicationTitle() = titleText;
    QGuiApplication::setApplicationDisplayName(titleText);
}

TfrmPrincipal::TfrmPrincipal(PlayerServices services, QWidget* parent)
    : QWidget(parent), svc(std::move(services))
{
    svc.dialogs.reopen();  // shut by the exit of a window that had them before
    setWindowTitle(QStringLiteral("Zorvo Streaming Player"));
    CreateControls();
    ConnectTimers();
    FormCreate();
}

TfrmPrincipal::~TfrmPrincipal()
{
    if (formCreated && !formDestroyed)
        FormDestroy();
    AbandonStreamStart();
    TfrmPrincipal* self = this;
    hJanelaPrincipal.compare_exchange_strong(self, nullptr);
    if (frmPrincipal == this)
        frmPrincipal = nullptr;
}

void TfrmPrincipal::RunEvent(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const SilentAbort&) {
        // ends the whole event quietly
    } catch (const std::exception& e) {
        // A box would hold up an exit that is under way, on a window nobody sees any more.
        if (!windowClosing)
            svc.dialogs.showError(QString::fromUtf8(e.what()));
    }
}

void TfrmPrincipal::DeferCall(void (TfrmPrincipal::*method)())
{
    QPointer<TfrmPrincipal> self(this);
    defer([self, method] {
        if (self)
            (self.data()->*method)();
    });
}

bool TfrmPrincipal::PlaybackOn() const
{
    return BDesativar && !BDesativar->isHidden() && BAtivar && BAtivar->isHidden();
}

QString TfrmPrincipal::ServerRootFrom(const QString& entryAddress)
{
    const QString resto = entryAddress.mid(7);
    const int doisPontos = resto.indexOf(u':');
    return QStringLiteral("http://") + (doisPontos < 0 ? QString() : resto.left(doisPontos));
}

void TfrmPrincipal::FormCreate()
{
    // Qt widgets paint double-buffered already.
    FCont = 0;

    // No source yet.
    svc.audio.free();
    blnStreaming = false;
    blnContingencia = false;
    blnComercial = false;

    // From here on the audio callbacks' notices reach this window.
    hJanelaPrincipal = this;

    // The audio library: its version, the device, the plug-ins and the settings.
    if ((svc.audio.version() >> 16) != 0x0204) {
        svc.dialogs.messageBox(QStringLiteral("Atenção!"),
                               QStringLiteral("Uma versão incorreta do BASS.DLL foi carregado"),
                               DialogIcon::Error, DialogButtons::Ok);
        startupFailed = true;
        if (svc.endProcess)
            svc.endProcess(1);
        return;
    }

    if (!svc.audio.init(-1, 44100)) {
        MostraErroBASS(QStringLiteral("Não é possível inicializar o dispositivo, BASS.DLL não esta presente!"));
        startupFailed = true;
        if (svc.endProcess)
            svc.endProcess(1);
        return;
    }

    // Each refused plug-in gets its box and its own termination request; start-up goes on.
    static const std::pair<const char*, const char*> plugins[] = {
        {"bass_aac.dll", "Não é possível carregar o plug-in AAC, bass_aac.dll não está presente!"},
        {"basswma.dll", "Não é possível carregar o plug-in WMA, basswma.dll não está presente!"},
        {"bassopus.dll", "Não é possível carregar o plug-in OPUS, bassopus.dll não está presente!"},
    };
    for (const auto& [name, mensagem] : plugins) {
        if (!svc.audio.pluginLoad(name)) {
            svc.dialogs.messageBox(QStringLiteral("Atenção!"), QString::fromUtf8(mensagem), DialogIcon::Error,
                                   DialogButtons::Ok);
            if (svc.requestQuit)
                svc.requestQuit();
        }
    }

    svc.audio.setConfig(audio::ConfigOption::FloatDsp, 1);
    svc.audio.setConfig(audio::ConfigOption::NetPlaylist, 1);
    svc.audio.setConfig(audio::ConfigOption::BufferMs, 500);

    SetUpSpectrum();
    ListaFiliais.clear();

    // The audio folders beside the program.
    sPastaAudios = svc.appFolder + QStringLiteral("Audios");
    sPastaHoras = svc.appFolder + QStringLiteral("Horas");
    sPastaComerciais = svc.appFolder + QStringLiteral("Comerciais");
    // What killed runs left: downloads, unpacks (a set left aside goes back), settings saves.
    tempSweep = std::make_unique<platform::TempLeftoverSweep>(
        platform::TempSweepPlaces{svc.appFolder, svc.settingsFile, timeCheckSetWhole});

    // The footer strip paints double-buffered already. The editor's checks and notices stay off
    // until start-up has ended.
    blnValidar = false;

    // The tables, then the artwork and the grids bound to them.
    CreateTables();
    PrepareLayout();

    // Dates are formatted explicitly ("dd/MM/yyyy") where they are shown; Qt has no
    // process-wide short date format to set.

    LoadLogos();

    // The settings, then the entry that played last as the current one.
    try {
        CarregaConfiguracao();
    } catch (...) {
        // start-up goes on with whatever had been read
    }

    if (cdsListaUrl->RecordCount() > 0) {
        try {
            UrlServidor = ServerRootFrom(cdsListaUrl->value(QStringLiteral("Caminho")));
            if (iPlayerAtual < 0 || iPlayerAtual >= cdsListaUrl->RecordCount())
                throw std::out_of_range("iPlayerAtual");
            cdsListaUrl->setRecNo(iPlayerAtual + 1);
        } catch (...) {
            cdsListaUrl->First();
        }
    }

    // The panels show what was loaded.
    cbAutoConectar->setChecked(sAutoPlayTemp == QLatin1String("S"));
    CbMinimizado->setChecked(sMinimizedTemp == QLatin1String("S"));

    // The delay within the up-down's range whatever the load reached, so the panel and the timer
    // agree and the delay always fires.
    iTimerContingenciaTemp = std::clamp(iTimerContingenciaTemp, kDelayMinSeconds, kDelayMaxSeconds);
    UpContingencia->setValue(iTimerContingenciaTemp);
    TimerContingencia.setInterval(iTimerContingenciaTemp * 1000);

    // What the stream-list grid shows while it has no rows.
    grdCadCaminhos->setProperty("noDataText", QStringLiteral("Nenhum endereço cadastrado"));

    // The window icon, the title (the credits' text before its first "-"), and the tray icon in
    // its stopped look.
    setWindowIcon(applicationIcon);
    const int hifen = sCreditos.indexOf(u'-');
    const QString titleText = hifen < 0 ? QString() : sCreditos.left(hifen).trimmed();
    nid.hIcon = windowIcon();
    nid.szTip = titleText.left(127);
    SetApplicationTitle(titleText);
    AddTrayIcon();
    ShowIconFrame(0);

    // The deferred start (auto-play, the list refreshes) runs a second from now.
    TimerInicio.setEnabled(true);
    blnValidar = true;
    formCreated = true;
}

void TfrmPrincipal::TimerInicioTimer()
{
    TimerInicio.setEnabled(false);

    if (sAutoPlay == QLatin1String("S")) {
        BAtivarClick();  // a SilentAbort here ends this handler too
        if (isVisible() && sMinimized == QLatin1String("S"))
            BOcultarClick();
    }

    AtualizaContingencia();

    platform::sleepMs(300);

    if (cdsListaUrl->RecordCount() > 0
        && cdsListaUrl->value(QStringLiteral("Comerciais")) == QLatin1String("S")) {
        AtualizaComerciais();
        TimerAtualizaComercial.setEnabled(true);
    }
}

void TfrmPrincipal::BSairClick()
{
    close();
    if (svc.requestQuit)
        svc.requestQuit();
}

void TfrmPrincipal::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept();
}

void TfrmPrincipal::FormClose()
{
    EnterExit();
}

void TfrmPrincipal::EnterExit()
{
    if (windowClosing)
        return;
    // The playback waits end at once and nothing more starts.
    windowClosing = true;
    // Silence first: the output goes with every channel, whatever wait the exit came in from. The
    // source flags go with them, so the release's notices start nothing.
    blnStreaming = false;
    blnContingencia = false;
    blnComercial = false;
    NewPlaybackRequest();
    AbandonStreamStart();
    svc.audio.free();
    // A box left up would keep the process going after the window has gone: each returns as if
    // cancelled once the handlers running inside it have returned, and none opens from here on.
    svc.dialogs.closeAllForGood();
    DesconectaDownload();
}

void TfrmPrincipal::FormDestroy()
{
    formDestroyed = true;
    EnterExit();
    // A row half-typed in the editor is no reason to lose every other setting. A write that fails
    // here is told on standard error (ReportSettingsFailure): nobody is left to answer a box.
    FinishStreamRowAtExit();
    try {
        SalvaConfiguracao();
    } catch (const std::exception& e) {
        ReportSettingsWriteFailure(e, true);
    }
    // The icon goes also when the settings could not be written: a stale tray icon helps nobody.
    RemoveTrayIcon();
    processMessages();
    if (svc.requestQuit)
        svc.requestQuit();
}

void TfrmPrincipal::MostraErroBASS(const QString& Mensagem)
{
    svc.dialogs.messageBox(QStringLiteral("Código de Erro: %1").arg(svc.audio.errorCode()), Mensagem,
                           DialogIcon::None, DialogButtons::Ok);
}

void TfrmPrincipal::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (!firstPaintSeen) {
        firstPaintSeen = true;
        if (svc.onFirstPaint)
            svc.onFirstPaint();
    }
}

void TfrmPrincipal::ConnectTimers()
{
    auto wireTimer = [this](Timer& timer, void (TfrmPrincipal::*handler)()) {
        timer.onTimer = [this, handler] { RunEvent([this, handler] { (this->*handler)(); }); };
    };
    wireTimer(TimerInicio, &TfrmPrincipal::TimerInicioTimer);
    wireTimer(TimerSpectrum, &TfrmPrincipal::TimerSpectrumTimer);
    wireTimer(TimerVerifica, &TfrmPrincipal::TimerVerificaTimer);
    wireTimer(TimerContingencia, &TfrmPrincipal::TimerContingenciaTimer);
    wireTimer(delayRest, &TfrmPrincipal::TimerContingenciaTimer);  // what is left of the delay
    wireTimer(TimerMixa, &TfrmPrincipal::ItemEndStep);
    wireTimer(TimerAtualizaContigencia, &TfrmPrincipal::TimerAtualizaContigenciaTimer);
    wireTimer(TimerComercial, &TfrmPrincipal::TimerComercialTimer);
    wireTimer(TimerAtualizaComercial, &TfrmPrincipal::TimerAtualizaComercialTimer);
    wireTimer(TimerIcone, &TfrmPrincipal::TimerIconeTimer);
    wireTimer(TimerPopup, &TfrmPrincipal::TimerPopupTimer);
    wireTimer(streamStartStep, &TfrmPrincipal::StepStreamStart);
    wireTimer(handoverWait, &TfrmPrincipal::HandoverWaitOver);
}

void TfrmPrincipal::LoadLogos()
{
    // A logo file that cannot be read as a picture is skipped like a missing one: start-up goes on.
    auto load = [](QLabel* label, const QString& path) {
        const QImage img = QFile::exists(path) ? QImage(path) : QImage();
        if (img.isNull())
            return false;
        label->setPixmap(QPixmap::fromImage(img));
        label->resize(img.size());
        return true;
    };
    load(ImgLogo, svc.currentDir + QStringLiteral("/logo.ico"));
    if (load(ImageLogo, svc.currentDir + QStringLiteral("/logo.png")))
        ImageLogo->show();
}
