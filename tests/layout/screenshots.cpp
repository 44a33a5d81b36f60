// Shoots the main window and its panels as the operator sees them, for docs/screenshots. Runs on a
// real display (scripts/screenshots starts one under Xvfb) with the scripted audio library, so no
// sound card or network is needed: zorvo_screenshots OUTPUT_FOLDER
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <QTableView>
#include <QTimer>
#include <cstdio>

#include "connectivity.h"
#include "defer.h"
#include "dialogs.h"
#include "fake_audio.h"
#include "led_label.h"
#include "principal.h"
#include "scrolling_text.h"

#if __has_include("selecionar_filiacao.h")
#include "selecionar_filiacao.h"
#define HAVE_AFFILIATE_DIALOG 1
#endif

namespace {

// The widget as drawn, with what lies outside its outline (mask) left transparent.
QImage shot(QWidget& w)
{
    processMessages();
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

bool save(QWidget& w, const QString& folder, const char* name)
{
    const QString path = folder + u'/' + QString::fromLatin1(name) + QStringLiteral(".png");
    const bool ok = shot(w).save(path);
    std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(path));
    return ok;
}

const char* kSettings =
    "[Configuracao]\niConfOpen=0\niTimerContingencia=30\nsAutoPlay=N\nsMinimized=N\n"
    "sCreditos=Zorvo Streaming Player - Zorvo Mídia Ltda. © 2026 - Todos os direitos reservados\n"
    "sURLCreditos=https://www.zorvo.com.br/\niPlayerAtual=0\nsIdFilial=\n"
    "[URL]\nnoStreaming=3\n"
    "sDescricao0=Rede Zorvo FM\nsUrl0=http://127.0.0.1:8000/live\nsContingencia0=S\nsComerciais0=S\n"
    "sDescricao1=Zorvo Notícias\nsUrl1=http://127.0.0.1:8000/news\nsContingencia1=N\nsComerciais1=N\n"
    "sDescricao2=Zorvo Sertanejo\nsUrl2=http://127.0.0.1:8000/sertanejo\nsContingencia2=S\nsComerciais2=N\n";

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    QDir().mkpath(out);

    QTemporaryDir folder;
    {
        QFile ini(folder.filePath(QStringLiteral("ZorvoStreamingPlayer.ini")));
        if (!ini.open(QIODevice::WriteOnly))
            return 1;
        ini.write(kSettings);
    }
    FakeAudio audio;
    ScriptedDialogs dialogs;
    FakeConnectivity connectivity(false);
    PlayerServices services{audio, dialogs, connectivity, folder.path() + QStringLiteral("/"),
                            folder.filePath(QStringLiteral("ZorvoStreamingPlayer.ini")), folder.path(),
                            [](int) {}, [] {}, {}};
    int failures = 0;
    {
        TfrmPrincipal w(std::move(services));
        w.PreparaLayout();  // no-op when start-up did it
        w.TimerInicio.setEnabled(false);
        w.move(40, 40);
        w.show();
        w.LabelNomeStreaming->setText(QStringLiteral("REDE ZORVO FM"));
        w.LabelStatus->setText(QStringLiteral("CONECTANDO A REDE ZORVO FM"));
        failures += !save(w, out, "compact");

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
        w.BContingenciaClick();
        failures += !save(w, out, "expanded_contingency");
        w.BComercialClick();
        failures += !save(w, out, "expanded_commercials");
        w.BRetrairArea1Click();

        w.BSobreClick();
        w.Scroll->setPosition(w.Scroll->steps() / 3);
        failures += !save(w, out, "about");
        w.BSobreClick();

#ifdef HAVE_AFFILIATE_DIALOG
        {
            TfrmSelecionarFiliacao dialog(&w);
            dialog.show();
            failures += !save(dialog, out, "affiliate_dialog");
        }
#else
        std::printf("skipped affiliate_dialog: the dialog is not built yet\n");
#endif
        w.TrayRemove();
    }
    return failures == 0 ? 0 : 1;
}
