// Tray icon: tip and title, animation frames, the icon's clicks and the menu.
#include <functional>

#include <QAction>
#include <QLabel>
#include <QMenu>

#include "layout_fixture.h"
#include "pngbutton.h"

using Tray = LayoutFixture;

namespace {
int frameShown(const TfrmPrincipal& w)
{
    for (int i = 0; i < 4; ++i)
        if (w.nid.hIcon.cacheKey() == w.ImgIcone[size_t(i)].cacheKey())
            return i + 1;
    return 0;
}
}  // namespace

TEST_F(Tray, TipIsTheNameBeforeTheFirstDashAndTheTitleKeepsItWhole)
{
    const QString longName(200, u'x');
    const struct { QString credits; QString tip; QString title; } cases[] = {
        {"Rádio Zorvo - Todos os direitos", "Rádio Zorvo", "Rádio Zorvo"},
        {"  Nome\t-a-b", "Nome", "Nome"},
        {"Sem hífen nenhum", "", ""},
        {longName + " - resto", longName.left(127), longName},
    };
    for (const auto& c : cases) {
        QByteArray ini = settingsWith({});
        ini.replace("sCreditos=Zorvo Streaming Player - teste", "sCreditos=" + c.credits.toUtf8());
        writeSettings(ini);
        TfrmPrincipal& w = prepared();
        EXPECT_EQ(w.nid.szTip, c.tip) << c.credits.toStdString();
        EXPECT_EQ(ApplicationTitle(), c.title) << c.credits.toStdString();
        EXPECT_EQ(w.nid.uFlags, 7u);  // added even with an empty tip
        window.reset();
    }
}

TEST_F(Tray, FramesTurnEvery600MsAndAStopReturnsToFrameOne)
{
    TfrmPrincipal& w = open();
    EXPECT_EQ(w.iControleTrayIcone, 0);
    w.TimerInicio.setEnabled(false);  // its pause would shift the clock under the ticks
    w.TimerIcone.setEnabled(true);  // what every source start does
    std::vector<int> frames;
    for (int i = 0; i < 5; ++i) {
        advance(599);
        const int before = frameShown(w);
        advance(1);
        frames.push_back(frameShown(w));
        if (i > 0) {
            EXPECT_EQ(before, frames[size_t(i) - 1]);  // nothing changes between ticks
        }
    }
    EXPECT_EQ(frames, (std::vector<int>{1, 2, 3, 4, 1}));  // before any stop the first tick shows 1

    advance(1200);
    w.ShowTrayStopped();
    EXPECT_FALSE(w.TimerIcone.enabled());
    EXPECT_EQ(w.iControleTrayIcone, 1);
    EXPECT_EQ(frameShown(w), 1);
    EXPECT_EQ(w.MenuAtivar_Desativar->text(), "Tocar");
    EXPECT_EQ(w.MenuAtivar_DesativarImageIndex, 3);
    advance(3000);
    EXPECT_EQ(frameShown(w), 1);

    w.TimerIcone.setEnabled(true);
    advance(600);
    EXPECT_EQ(frameShown(w), 2);  // after a stop the first tick moves on to 2
}

TEST_F(Tray, LeftPressHidesAndShowsRightPressOpensTheMenuLater)
{
    TfrmPrincipal& w = open();
    w.WMIconeBandeja(TfrmPrincipal::WM_LBUTTONDOWN);
    EXPECT_FALSE(w.isVisible());
    w.WMIconeBandeja(TfrmPrincipal::WM_LBUTTONDOWN);
    EXPECT_TRUE(w.isVisible());
    w.WMIconeBandeja(0x0200);  // a mouse move does nothing
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.TimerPopup.enabled());

    for (bool visible : {true, false}) {
        w.setVisible(visible);
        w.WMIconeBandeja(TfrmPrincipal::WM_RBUTTONDOWN);
        advance(199);
        EXPECT_FALSE(w.PopupTrayIcon->isVisible());
        advance(1);
        EXPECT_TRUE(w.PopupTrayIcon->isVisible());
        EXPECT_FALSE(w.TimerPopup.enabled());
        EXPECT_EQ(w.MenuOcultar_Restaurar->text(), visible ? "Ocultar" : "Restaurar");
        EXPECT_EQ(w.MenuOcultar_RestaurarImageIndex, visible ? 1 : 2);
        w.PopupTrayIcon->hide();
    }

    w.MenuOcultar_RestaurarClick();  // hidden: restores
    EXPECT_TRUE(w.isVisible());
}

// Nobody sees the spectrum of a window hidden to the tray, minimised or showing its about panel:
// its frames (the library's FFT call included) stop, the timer stays on, and they come back a
// frame after the window or panel is shown again.
TEST_F(Tray, SpectrumFramesRestWhileNobodyCanSeeThem)
{
    TfrmPrincipal& w = open();
    w.TimerInicio.setEnabled(false);
    blnStreaming = true;
    w.pnSpectrumPBox->show();
    w.TimerSpectrum.setEnabled(true);  // what every source start does
    const auto framesIn = [&](int ms) {
        const size_t before = audio.fftChannels.size();
        advance(ms);
        return audio.fftChannels.size() - before;
    };
    EXPECT_EQ(framesIn(300), 10u);

    const struct {
        const char* name;
        std::function<void()> away, back;
    } cases[] = {
        {"hidden to the tray", [&] { w.hide(); }, [&] { w.show(); }},
        {"minimised", [&] { w.showMinimized(); }, [&] { w.showNormal(); }},
        {"about panel", [&] { w.pnSpectrumPBox->hide(); }, [&] { w.pnSpectrumPBox->show(); }},
    };
    for (const auto& c : cases) {
        c.away();
        EXPECT_EQ(framesIn(600), 0u) << c.name;
        EXPECT_TRUE(w.TimerSpectrum.enabled()) << c.name;
        c.back();
        EXPECT_EQ(framesIn(29), 0u) << c.name;
        EXPECT_EQ(framesIn(1), 1u) << c.name;
    }
    // A stop while hidden switches the timer off; shown again, it stays off.
    w.hide();
    w.TimerSpectrum.setEnabled(false);
    w.show();
    EXPECT_EQ(framesIn(300), 0u);
    blnStreaming = false;
}

TEST_F(Tray, CloseItemEndsTheProgramLikeTheExitButton)
{
    TfrmPrincipal& w = open();
    const int before = quitRequests;
    w.Fechar1Click();
    EXPECT_FALSE(w.isVisible());
    EXPECT_GT(quitRequests, before);
    w.RemoveTrayIcon();
    EXPECT_EQ(w.nid.uFlags, 0u);
}
