// The window's layout, the animated switch between its heights and the panel buttons.
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QSpinBox>

#include "layout_fixture.h"
#include "led_label.h"
#include "link_label.h"
#include "memtable.h"
#include "pngbutton.h"
#include "scrolling_text.h"
#include "skin.h"

using Layout = LayoutFixture;

namespace {
// The heights go in steps of 6, starting at from and stopping before passing to. For example, 274
// to 556 gives 274, 280, and so on up to 556: 48 values. 558 down to 276 is also 48.
std::vector<int> expectedSteps(int from, int to)
{
    std::vector<int> v;
    if (from < to)
        for (int h = from; h <= to; h += 6)
            v.push_back(h);
    else
        for (int h = from; h >= to; h -= 6)
            v.push_back(h);
    return v;
}
}  // namespace

// Every control has the same geometry at the compact and the expanded height, so the table is
// checked at both.
TEST_F(Layout, ControlsSitWhereTheTablePutsThemAtBothHeights)
{
    TfrmPrincipal& w = open();
    struct Place { const char* name; QWidget* control; QRect geometry; };
    const std::vector<Place> table = {
        {"BSobre", w.BSobre, {518, 8, 22, 22}},
        {"BMinimizar", w.BMinimizar, {538, 8, 22, 22}},
        {"BOcultar", w.BOcultar, {558, 8, 22, 22}},
        {"BSair", w.BSair, {578, 8, 22, 22}},
        {"BVoltarStreaming", w.BVoltarStreaming, {76, 36, 16, 18}},
        {"LabelNomeStreaming", w.LabelNomeStreaming, {92, 36, 433, 17}},
        {"BAvancarStreaming", w.BAvancarStreaming, {524, 36, 16, 18}},
        {"BContingencia", w.BContingencia, {34, 48, 34, 34}},
        {"BComercial", w.BComercial, {544, 46, 36, 36}},
        {"PDisplay", w.PDisplay, {74, 54, 466, 171}},
        {"PSobre", w.PSobre, {74, 54, 466, 170}},
        {"BAtivar", w.BAtivar, {28, 186, 46, 46}},
        {"BDesativar", w.BDesativar, {28, 186, 46, 46}},
        {"BConfigArq", w.BConfigArq, {546, 200, 34, 34}},
        {"LabelStatus", w.LabelStatus, {80, 226, 455, 17}},
        {"LCreditos", w.LCreditos, {30, 252, 555, 16}},
        {"PConfigArq", w.PConfigArq, {52, 287, 511, 262}},
        {"PContingencia", w.PContingencia, {52, 287, 511, 262}},
        {"PComercial", w.PComercial, {52, 287, 511, 262}},
        {"BRetrairArea1", w.BRetrairArea1, {30, 526, 16, 20}},
        {"BRetrairArea2", w.BRetrairArea2, {570, 526, 16, 20}},
        {"imgRodape", w.imgRodape, {26, 541, 565, 15}},
    };
    // AlternaArea(false, nullptr) switches to the other height without animating.
    for (int altura : {TfrmPrincipal::kCompactHeight, TfrmPrincipal::kExpandedHeight}) {
        if (w.height() != altura)
            w.AlternaArea(false, nullptr);
        ASSERT_EQ(w.height(), altura);
        EXPECT_EQ(w.width(), 616);
        EXPECT_EQ(w.skin->skinHeight(), altura);
        EXPECT_EQ(w.skin->pos(), QPoint(2, -1));
        for (const Place& p : table)
            EXPECT_EQ(p.control->geometry(), p.geometry) << p.name << " at " << altura;
        EXPECT_EQ(w.ImgLogo->pos(), QPoint(10, 4));
        EXPECT_EQ(w.ImageLogo->pos(), QPoint(8, 240));
        // The message labels sit at or beyond the right edge, outside the visible window.
        EXPECT_GE(w.lblOcultar->x(), 616);  // message labels stay beyond the window
        EXPECT_EQ(w.pnSpectrumPBox->geometry(), QRect(6, 2, 455, 167));
    }
}

// Opening settings animates from 274 to 556 and then sets 558. The footer follows 13 pixels above
// each step's height and shows from 286 onward. Opening also resets the checkboxes from the Temp
// values and drops unsaved ticks.
TEST_F(Layout, SettingsButtonGrowsTheWindowInFortyEightStepsWithTheFooterOnTheEdge)
{
    TfrmPrincipal& w = open();
    w.sAutoPlayTemp = "N";
    w.sMinimizedTemp = "S";
    w.cbAutoConectar->setChecked(true);  // an unsaved tick is dropped on opening
    w.CbMinimizado->setChecked(false);
    std::vector<bool> footerShown;
    std::vector<int> footerTop;
    bool panelShownDuringSteps = true;
    w.onAnimationStep = [&](int h) {
        steps.push_back(h);
        footerShown.push_back(!w.imgRodape->isHidden());
        footerTop.push_back(w.imgRodape->y());
        panelShownDuringSteps = panelShownDuringSteps && !w.PConfigArq->isHidden();
        EXPECT_EQ(w.height(), h);
        EXPECT_EQ(w.skin->skinHeight(), h);
    };

    w.BConfigArqClick();

    EXPECT_EQ(steps, expectedSteps(274, 556));
    ASSERT_EQ(steps.size(), 48u);
    for (size_t i = 0; i < steps.size(); ++i) {
        // The first two steps, 274 and 280, keep the footer hidden.
        EXPECT_EQ(footerShown[i], steps[i] >= 286) << steps[i];
        EXPECT_EQ(footerTop[i], steps[i] - 13) << steps[i];
    }
    EXPECT_TRUE(panelShownDuringSteps);
    // The final height is 558, not the last step of 556, and the footer is hidden once the panel
    // is open.
    EXPECT_EQ(w.height(), 558);
    EXPECT_EQ(w.skin->skinHeight(), 558);
    EXPECT_TRUE(w.imgRodape->isHidden());
    EXPECT_EQ(w.iConfOpen, 1);
    EXPECT_FALSE(w.cbAutoConectar->isChecked());
    EXPECT_TRUE(w.CbMinimizado->isChecked());

    steps.clear();
    w.BConfigArqClick();  // its own panel: collapse and hide it
    // The collapse steps from 558 down to 276 and then settles at 274.
    EXPECT_EQ(steps, expectedSteps(558, 276));
    EXPECT_EQ(w.height(), 274);
    EXPECT_TRUE(w.PConfigArq->isHidden());
    EXPECT_EQ(w.iConfOpen, 0);
}

// With one panel open, another panel button collapses in 48 steps and then grows in 48 more,
// showing the new panel while it grows. The panel's spin box takes its value from the Temp field.
TEST_F(Layout, AnotherPanelButtonCollapsesThenExpandsWithItsOwnPanel)
{
    TfrmPrincipal& w = open({"Rádio|http://127.0.0.1:8000/live|S|S"});
    w.BConfigArqClick();
    w.BNovoURLClick();  // a pending insert survives the other panel buttons
    w.iTimerContingenciaTemp = 42;
    recordSteps(w);
    bool settingsHiddenWhileGrowing = true;
    w.onAnimationStep = [&](int h) {
        steps.push_back(h);
        // Steps after the 48th belong to the growing half.
        if (steps.size() > 48)
            settingsHiddenWhileGrowing = settingsHiddenWhileGrowing && w.PConfigArq->isHidden()
                                         && !w.PContingencia->isHidden();
    };

    w.BContingenciaClick();

    std::vector<int> expected = expectedSteps(558, 276);
    const std::vector<int> up = expectedSteps(274, 556);
    expected.insert(expected.end(), up.begin(), up.end());
    EXPECT_EQ(steps, expected);
    EXPECT_TRUE(settingsHiddenWhileGrowing);
    EXPECT_EQ(w.height(), 558);
    EXPECT_TRUE(w.PConfigArq->isHidden());
    EXPECT_FALSE(w.PContingencia->isHidden());
    EXPECT_EQ(w.iConfOpen, 1);
    EXPECT_EQ(w.UpContingencia->value(), 42);
    EXPECT_EQ(w.cdsListaUrlTemp->State(), DataSetState::dsInsert);

    // Switching from one open panel to another ends at the expanded height again, with only the
    // new panel shown.
    w.BComercialClick();
    EXPECT_TRUE(w.PContingencia->isHidden());
    EXPECT_FALSE(w.PComercial->isHidden());
    EXPECT_EQ(w.height(), 558);
    EXPECT_EQ(w.cdsListaUrlTemp->State(), DataSetState::dsInsert);

    w.BConfigArqClick();  // only the settings button cancels the pending row
    EXPECT_FALSE(w.PConfigArq->isHidden());
    EXPECT_TRUE(w.PComercial->isHidden());
    EXPECT_EQ(w.cdsListaUrlTemp->State(), DataSetState::dsBrowse);
    EXPECT_EQ(w.cdsListaUrlTemp->RecordCount(), 1);
}

// The arrow button folds whichever panel is open and hides all three panels. At the compact height
// it does nothing and records no steps.
TEST_F(Layout, ArrowButtonFoldsTheOpenPanelThroughItsOwnButton)
{
    TfrmPrincipal& w = open();
    w.BComercialClick();
    ASSERT_EQ(w.height(), 558);
    recordSteps(w);
    w.BRetrairArea1Click();
    EXPECT_EQ(steps.size(), 48u);
    EXPECT_EQ(w.height(), 274);
    EXPECT_EQ(w.iConfOpen, 0);
    for (QWidget* p : {w.PConfigArq, w.PContingencia, w.PComercial})
        EXPECT_TRUE(p->isHidden());

    steps.clear();
    w.BRetrairArea1Click();  // compact: nothing to fold
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(w.height(), 274);
    EXPECT_EQ(w.iConfOpen, 0);
}

// Panel clicks made mid-animation are ignored: neither panel shows and the marker value 7 in
// iConfOpen is untouched.
TEST_F(Layout, PanelButtonBetweenTheRestHeightsDoesNothing)
{
    TfrmPrincipal& w = open();
    w.iConfOpen = 7;
    bool clicked = false;
    w.onAnimationStep = [&](int h) {
        // 400 is one of the steps, since 274 + 21 × 6 = 400.
        if (h == 400 && !clicked) {
            clicked = true;
            w.BComercialClick();
            w.BConfigArqClick();
        }
    };
    w.AlternaArea(true, nullptr);
    EXPECT_TRUE(clicked);
    EXPECT_EQ(w.height(), 558);
    EXPECT_TRUE(w.PComercial->isHidden());
    EXPECT_TRUE(w.PConfigArq->isHidden());
    EXPECT_EQ(w.iConfOpen, 7);
}

TEST_F(Layout, AlternaAreaWithoutAnimationJumpsToTheOtherHeight)
{
    TfrmPrincipal& w = open();
    recordSteps(w);
    w.AlternaArea(false, nullptr);
    EXPECT_EQ(w.height(), 558);
    // Any height other than 274 counts as expanded, so the next call collapses to 274, and no
    // steps are recorded without animation.
    w.setFixedHeight(300);  // any height but the compact one collapses
    w.AlternaArea(false, nullptr);
    EXPECT_EQ(w.height(), 274);
    EXPECT_TRUE(steps.empty());
}

// About swaps the display and spectrum for the 20-line credits and starts them scrolling. Pressing
// it again stops the scrolling and restores the display even when nothing is playing.
TEST_F(Layout, AboutButtonSwapsTheDisplayForTheScrollingCredits)
{
    TfrmPrincipal& w = open();
    EXPECT_EQ(w.Scroll->lines().size(), 20);
    EXPECT_EQ(w.Scroll->lines().first(), "Zorvo Streaming Player");
    ASSERT_TRUE(w.PSobre->isHidden());

    w.BSobreClick();
    EXPECT_FALSE(w.PSobre->isHidden());
    EXPECT_TRUE(w.Scroll->isScrolling());
    EXPECT_TRUE(w.PDisplay->isHidden());
    EXPECT_TRUE(w.pnSpectrumPBox->isHidden());
    const int before = w.Scroll->position();
    // Moving the fixture's clock on must move the scroll position.
    advance(500);
    EXPECT_NE(w.Scroll->position(), before);

    w.BSobreClick();  // nothing plays: the display comes back all the same
    EXPECT_TRUE(w.PSobre->isHidden());
    EXPECT_FALSE(w.Scroll->isScrolling());
    EXPECT_FALSE(w.PDisplay->isHidden());
    EXPECT_FALSE(w.pnSpectrumPBox->isHidden());
}

// The logo and the credits link both open the same address. OpenWebAddress passes on only http or
// https addresses, so the ftp address and the file path never reach urlOpener.
TEST_F(Layout, CreditsAddressOpensOnlyAsAWebAddress)
{
    TfrmPrincipal& w = open();
    std::vector<QString> opened;
    w.urlOpener = [&](const QString& a) {
        opened.push_back(a);
        return true;
    };
    w.ImageLogoClick();
    w.LCreditos->openLink();
    w.OpenWebAddress("ftp://127.0.0.1/x");
    w.OpenWebAddress("/etc/passwd");
    w.OpenWebAddress("http://127.0.0.1:8000/");
    EXPECT_EQ(opened, (std::vector<QString>{"https://example.org/", "https://example.org/", "http://127.0.0.1:8000/"}));
}

// The offscreen platform has no tray, so hiding minimises the window instead of making it
// invisible.
TEST_F(Layout, HideWithoutATrayMinimisesSoTheWindowStaysReachable)
{
    TfrmPrincipal& w = open();
    ASSERT_FALSE(w.TrayAvailable());  // the offscreen desktop has no tray
    w.BOcultarClick();
    EXPECT_FALSE(w.isHidden());
    EXPECT_TRUE(w.isMinimized());
}
