// Shoots the main window and its panels as the operator sees them in use, for docs/screenshots:
// a stream playing (status line, stream name, spectrum), the contingency list, a commercial block,
// the stream list, the about panel and the affiliate dialog with its list open. Runs on a real
// display (scripts/screenshots starts one under Xvfb) on virtual time with the scripted audio
// library, so the pictures come out the same on every run and no sound card is needed:
//   zorvo_screenshots OUTPUT_FOLDER
// Nothing here asks the network's server for anything; the sample lists are put in place here.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTableView>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "connectivity.h"
#include "defer.h"
#include "dialogs.h"
#include "fake_audio.h"
#include "memtable.h"
#include "principal.h"
#include "scrolling_text.h"
#include "selecionar_filiacao.h"
#include "virtual_time.h"

namespace {

// The scripted library, with FFT data shaped like music: strong bass falling off towards the
// treble, a few louder bands, and some movement from frame to frame. Like the real library it
// fills 256 values.
class ShowcaseAudio final : public audio::AudioLibrary {
public:
    bool free() override { return a_.free(); }
    uint32_t version() const override { return a_.version(); }
    bool init(int device, int frequency) override { return a_.init(device, frequency); }
    int errorCode() const override { return a_.errorCode(); }
    bool pluginLoad(const std::string& name) override { return a_.pluginLoad(name); }
    bool setConfig(audio::ConfigOption option, int value) override { return a_.setConfig(option, value); }
    audio::Handle streamCreateUrl(const std::string& url, audio::DownloadCallback cb) override
    {
        return a_.streamCreateUrl(url, std::move(cb));
    }
    audio::Handle hlsStreamCreateUrl(const std::string& url, audio::DownloadCallback cb) override
    {
        return a_.hlsStreamCreateUrl(url, std::move(cb));
    }
    uint64_t streamFilePosition(audio::Handle s, audio::FilePos which) override { return a_.streamFilePosition(s, which); }
    audio::Handle streamCreateFile(audio::DecoderKind kind, const std::string& path) override
    {
        return a_.streamCreateFile(kind, path);
    }
    audio::Handle mixerCreate(int frequency, int channels) override { return a_.mixerCreate(frequency, channels); }
    bool mixerAddChannel(audio::Handle mixer, audio::Handle decoder) override
    {
        return a_.mixerAddChannel(mixer, decoder);
    }
    audio::Handle setSync(audio::Handle ch, audio::SyncType type, audio::SyncCallback cb) override
    {
        return a_.setSync(ch, type, std::move(cb));
    }
    bool setVolume(audio::Handle ch, float v) override { return a_.setVolume(ch, v); }
    bool slideVolume(audio::Handle ch, float v, int ms) override { return a_.slideVolume(ch, v, ms); }
    bool isSliding(audio::Handle ch) override { return a_.isSliding(ch); }
    bool play(audio::Handle ch, bool restart) override { return a_.play(ch, restart); }
    bool stop(audio::Handle ch) override { return a_.stop(ch); }
    bool setPosition(audio::Handle ch, uint64_t pos) override { return a_.setPosition(ch, pos); }
    bool streamFree(audio::Handle ch) override { return a_.streamFree(ch); }

    int fftData512(audio::Handle ch, float* out) override
    {
        float scratch[512];
        if (a_.fftData512(ch, scratch) < 0)
            return -1;
        ++frame_;
        for (int k = 0; k < 256; ++k) {
            const double x = k;
            // Pink-ish fall-off from the lowest bin the display reads (5), a kick low down, voices
            // around 1.5-3 kHz and a little air near 8 kHz (one bin is about 86 Hz).
            double level = 0.15 / std::pow(1.0 + std::max(x - 5.0, 0.0) / 25.0, 0.8);
            level += 0.03 * std::exp(-std::pow((x - 7.0) / 2.5, 2));
            level += 0.025 * std::exp(-std::pow((x - 26.0) / 9.0, 2));
            level += 0.01 * std::exp(-std::pow((x - 95.0) / 18.0, 2));
            // Movement: a slow swell per band and a fast flicker, both repeatable.
            const double swell = 0.7 + 0.3 * std::sin(frame_ * 0.21 + x * 0.37);
            const double flicker = 0.75 + 0.5 * noise(frame_ * 257u + unsigned(k));
            out[k] = float(level * swell * flicker);
        }
        return 256 * int(sizeof(float));
    }

private:
    // A repeatable value in [0, 1).
    static double noise(unsigned n)
    {
        n = (n << 13) ^ n;
        n = n * (n * n * 15731u + 789221u) + 1376312589u;
        return double(n & 0x7fffffffu) / 2147483648.0;
    }

    FakeAudio a_;
    unsigned frame_ = 0;
};

// The widget as drawn, with what lies outside its outline (mask) left transparent.
QImage shot(QWidget& w)
{
    vtime::settle();
    QImage img = w.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QRegion outline = w.mask();
    if (!outline.isEmpty()) {
        QImage clipped(img.size(), QImage::Format_ARGB32);
        clipped.fill(Qt::transparent);
        QPainter p(&clipped);
        p.setClipRegion(outline);
        p.drawImage(0, 0, img);
        p.end();
        img = clipped;
    }
    return img;
}

bool saveImage(const QImage& img, const QString& folder, const char* name)
{
    const QString path = folder + u'/' + QString::fromLatin1(name) + QStringLiteral(".png");
    const bool ok = img.save(path);
    std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(path));
    return ok;
}

bool save(QWidget& w, const QString& folder, const char* name) { return saveImage(shot(w), folder, name); }

// Short enough that the whole status text ("ZORVO FM - HTTP://...") fits the status line's cells.
const char* kSettings =
    "[Configuracao]\niConfOpen=0\niTimerContingencia=30\nsAutoPlay=S\nsMinimized=N\n"
    "sCreditos=Zorvo Streaming Player - Zorvo Mídia Ltda. © 2026 - Todos os direitos reservados\n"
    "sURLCreditos=https://www.zorvo.com.br/\niPlayerAtual=0\nsIdFilial=2041\n"
    "[URL]\nnoStreaming=3\n"
    "sDescricao0=Zorvo FM\nsUrl0=http://radio.zorvo.com.br/fm\nsContingencia0=S\nsComerciais0=S\n"
    "sDescricao1=Zorvo Notícias\nsUrl1=http://radio.zorvo.com.br:8010/noticias\nsContingencia1=N\nsComerciais1=N\n"
    "sDescricao2=Zorvo Sertanejo\nsUrl2=https://radio.zorvo.com.br/sertanejo.m3u8\nsContingencia2=S\n"
    "sComerciais2=N\n";

// The contingency playlist as the server would list it: name, file, type, duration.
struct SampleItem { const char* nome; const char* arquivo; const char* tipo; const char* duracao; };
const SampleItem kPlaylist[] = {
    {"Vinheta de abertura - Zorvo FM", "vinheta_abertura.mp3", "V", "00:12"},
    {"Estrada de Terra", "estrada_de_terra.mp3", "M", "03:42"},
    {"Café com Chuva", "cafe_com_chuva.mp3", "M", "04:05"},
    {"Hora certa", "", "H", "00:08"},
    {"Noite no Cais", "noite_no_cais.mp3", "M", "03:18"},
    {"Vinheta de passagem", "vinheta_passagem.mp3", "V", "00:07"},
    {"Varanda Azul", "varanda_azul.mp3", "M", "03:56"},
    {"Trem das Seis", "trem_das_seis.mp3", "M", "04:27"},
    {"Dois Rios", "dois_rios.mp3", "M", "03:31"},
    {"Vinheta da programação", "vinheta_programacao.mp3", "V", "00:15"},
    {"Canto da Serra", "canto_da_serra.mp3", "M", "03:49"},
    {"Maré Cheia", "mare_cheia.mp3", "M", "04:12"},
};

// One block of three commercials, as the commercial list request answers it.
const char* kCommercials =
    R"([{"BloBloco":630,"DisComCodigo":11,"ComArquivo":"padaria_pao_quente.mp3","ComNome":"Padaria Pão Quente",)"
    R"("ComDuracaoSegundos":"30","ComDuracaoTexto":"00:30","DisComOrdem":1,"AnuID":"12","ComID":"301"},)"
    R"({"BloBloco":630,"DisComCodigo":12,"ComArquivo":"auto_pecas_central.mp3","ComNome":"Auto Peças Central",)"
    R"("ComDuracaoSegundos":"45","ComDuracaoTexto":"00:45","DisComOrdem":2,"AnuID":"17","ComID":"318"},)"
    R"({"BloBloco":630,"DisComCodigo":13,"ComArquivo":"farmacia_boa_saude.mp3","ComNome":"Farmácia Boa Saúde",)"
    R"("ComDuracaoSegundos":"30","ComDuracaoTexto":"00:30","DisComOrdem":3,"AnuID":"23","ComID":"326"}])";

void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("x");
}

void fillPlaylist(TfrmPrincipal& w)
{
    MemTable& t = *w.cdsContingencia;
    int ordem = 0;
    for (const SampleItem& item : kPlaylist) {
        ++ordem;
        t.Append();
        t.setValue(QStringLiteral("PreIteCodigo"), QString::number(500 + ordem));
        t.setValue(QStringLiteral("PreIteNome"), QString::fromUtf8(item.nome));
        t.setValue(QStringLiteral("PreIteArquivo"), QString::fromUtf8(item.arquivo));
        t.setValue(QStringLiteral("PreIteDuracaoExtenso"), QString::fromUtf8(item.duracao));
        t.setValue(QStringLiteral("PreID"), QStringLiteral("7f3a"));
        t.setValue(QStringLiteral("PreIteOrdem"), QString::number(ordem));
        t.setValue(QStringLiteral("PreIteTipo"), QString::fromUtf8(item.tipo));
        t.Post();
    }
    t.First();
}

// The dialog with its list dropped down: the list is a window of its own, drawn in at its place.
QImage affiliateShot(TfrmSelecionarFiliacao& dialog)
{
    QImage base = shot(dialog);
    dialog.cbAfiliadas->showPopup();
    vtime::settle();
    QWidget* popup = dialog.cbAfiliadas->view()->window();
    if (!popup || popup == &dialog || !popup->isVisible())
        return base;
    const QImage list = popup->grab().toImage();
    const QPoint at = popup->geometry().topLeft() - dialog.geometry().topLeft();
    const QRect all = QRect(QPoint(0, 0), base.size()).united(QRect(at, list.size()));
    QImage img(all.size(), QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.drawImage(-all.topLeft(), base);
    p.drawImage(at - all.topLeft(), list);
    p.end();
    dialog.cbAfiliadas->hidePopup();
    return img;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    QDir().mkpath(out);
    vtime::enable();

    QTemporaryDir folder;
    const QString ini = folder.filePath(QStringLiteral("ZorvoStreamingPlayer.ini"));
    {
        QFile f(ini);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(kSettings);
    }
    ShowcaseAudio audio;
    ScriptedDialogs dialogs;
    FakeConnectivity connectivity(true);
    PlayerServices services{audio, dialogs, connectivity, folder.path() + QStringLiteral("/"), ini, folder.path(),
                            [](int) {}, [] {}, {}};
    int failures = 0;
    {
        TfrmPrincipal w(std::move(services));
        w.PrepareLayout();  // no-op when start-up did it
        // The start-up timer would ask the server for the lists; the lists are put in place below.
        w.TimerInicio.setEnabled(false);
        w.UrlServidor = QStringLiteral("http://127.0.0.1:9");  // should anything ask, it stays local
        w.move(40, 40);
        w.show();
        vtime::settle();

        // Playing the first entry; the status text scrolls in from the right.
        w.BAtivarClick();
        vtime::settle();
        vtime::advance(12000);  // two cells short of the left edge
        failures += !save(w, out, "compact");

        fillPlaylist(w);
        w.BContingenciaClick();
        failures += !save(w, out, "expanded_contingency");

        // The files are on disk already, so reading the list downloads nothing.
        for (const char* f : {"301_padaria_pao_quente.mp3", "318_auto_pecas_central.mp3", "326_farmacia_boa_saude.mp3"})
            touch(w.sPastaComerciais + u'/' + QString::fromLatin1(f));
        w.RebuildCommercials(QString::fromUtf8(kCommercials));
        w.cdsBloco->First();
        w.BComercialClick();
        failures += !save(w, out, "expanded_commercials");

        w.BConfigArqClick();
        failures += !save(w, out, "expanded_settings");
        if (qEnvironmentVariableIsSet("ZORVO_SCREENSHOT_EXTRA")) {
            // The flag columns, scrolled into view, with a row open for editing.
            w.BAlterarURLClick();
            w.grdCadCaminhos->scrollTo(w.grdCadCaminhos->model()->index(0, 3));
            failures += !save(w, out, "extra_settings_flags");
            w.BCancelarURLClick();
            // Half way through the fold, with the footer strip on the moving edge.
            w.onAnimationStep = [&](int h) {
                if (h == 420)
                    failures += !save(w, out, "extra_folding");
            };
            w.BConfigArqClick();
            w.onAnimationStep = nullptr;
            w.BConfigArqClick();
        }
        w.BRetrairArea1Click();

        w.BSobreClick();
        w.Scroll->setPosition(w.Scroll->steps() / 3);
        failures += !save(w, out, "about");
        w.BSobreClick();

        {
            TfrmSelecionarFiliacao dialog(&w);
            const std::pair<const char*, const char*> afiliadas[] = {
                {"Zorvo FM Campinas", "2041"},     {"Zorvo FM Ribeirão Preto", "2042"},
                {"Zorvo FM Sorocaba", "2043"},     {"Zorvo FM São José dos Campos", "2044"},
                {"Zorvo FM Bauru", "2045"},        {"Zorvo FM Piracicaba", "2046"},
            };
            for (const auto& [nome, codigo] : afiliadas)
                dialog.AddItem(QString::fromUtf8(nome), QString::fromLatin1(codigo));
            dialog.cbAfiliadas->setCurrentIndex(0);
            dialog.move(w.x() + (w.width() - dialog.width()) / 2, w.y() + 60);
            dialog.show();
            failures += !saveImage(affiliateShot(dialog), out, "affiliate_dialog");
        }
        w.BDesativarClick();
        w.RemoveTrayIcon();
    }
    vtime::settle();
    vtime::disable();
    return failures == 0 ? 0 : 1;
}
