// Tray icon: tip and title, animation frames, the icon's clicks and the menu.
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
