// Window layout and panels: the animated switch between the two heights, the three panel buttons
// and the arrow buttons, the about panel, hide and minimise, and opening the credits address.
#include "principal.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QSpinBox>
#include <QUrl>

#include "defer.h"
#include "link_label.h"
#include "scrolling_text.h"
#include "skin.h"

namespace {
constexpr int kAnimationStep = 6;
constexpr int kFooterVisibleHeight = 286;  // below it the footer would cover the compact area
constexpr int kFooterAboveEdge = 13;

bool visivel(const QWidget* w) { return w && !w->isHidden(); }

void inverte(QWidget* w)
{
    if (w)
        w->setVisible(w->isHidden());
}

// An open lower panel is folded away, animated; true when it was open.
bool foldIfOpen(TfrmPrincipal& w, QWidget* panel)
{
    if (!visivel(panel))
        return false;
    w.AlternaArea(true, panel);
    panel->hide();
    return true;
}

// The drawer is between its two heights: an animation is under way below this click.
bool drawerMoving(const TfrmPrincipal& w)
{
    return w.height() != TfrmPrincipal::kCompactHeight && w.height() != TfrmPrincipal::kExpandedHeight;
}
}  // namespace

void TfrmPrincipal::AlternaArea(bool Animar, QWidget* Painel)
{
    // One step: the footer strip rides on the bottom edge while the drawer moves.
    auto stepHeight = [this](int h) {
        imgRodape->setVisible(h >= kFooterVisibleHeight);
        setFixedHeight(h);
        skin->setSkinHeight(h);
        imgRodape->move(imgRodape->x(), h - kFooterAboveEdge);
        repaint();
        skin->repaint();
        if (onAnimationStep)
            onAnimationStep(h);
        const ShortWaitScope wait(*this);
        processMessages();
    };

    if (height() == kCompactHeight) {
        inverte(Painel);  // in place before the window grows
        if (Animar)
            for (int h = kCompactHeight; h <= kExpandedHeight; h += kAnimationStep)
                stepHeight(h);
        setFixedHeight(kExpandedHeight);
        skin->setSkinHeight(kExpandedHeight);
    } else {
        if (Animar)
            for (int h = kExpandedHeight; h >= kCompactHeight; h -= kAnimationStep)
                stepHeight(h);
        setFixedHeight(kCompactHeight);
        skin->setSkinHeight(kCompactHeight);
        inverte(Painel);  // gone only once the window has shrunk
    }
    imgRodape->hide();
}

void TfrmPrincipal::BConfigArqClick()
{
    foldIfOpen(*this, PContingencia);
    foldIfOpen(*this, PComercial);
    if (drawerMoving(*this))
        return;
    BCancelarURLClick();
    if (height() == kExpandedHeight) {
        iConfOpen = 0;
    } else {
        iConfOpen = 1;
        // Ticks not saved with their button are dropped here.
        cbAutoConectar->setChecked(sAutoPlayTemp == QLatin1String("S"));
        CbMinimizado->setChecked(sMinimizedTemp == QLatin1String("S"));
    }
    AlternaArea(true, PConfigArq);
}

void TfrmPrincipal::BContingenciaClick()
{
    if (!foldIfOpen(*this, PConfigArq))
        foldIfOpen(*this, PComercial);
    if (drawerMoving(*this))
        return;
    if (height() == kExpandedHeight) {
        iConfOpen = 0;
    } else {
        iConfOpen = 1;
        UpContingencia->setValue(iTimerContingenciaTemp);
    }
    AlternaArea(true, PContingencia);
}

void TfrmPrincipal::BComercialClick()
{
    foldIfOpen(*this, PConfigArq);
    foldIfOpen(*this, PContingencia);
    if (drawerMoving(*this))
        return;
    iConfOpen = height() == kExpandedHeight ? 0 : 1;
    AlternaArea(true, PComercial);
}

void TfrmPrincipal::BRetrairArea1Click()
{
    if (visivel(PContingencia))
        BContingenciaClick();
    else if (visivel(PConfigArq))
        BConfigArqClick();
    else if (visivel(PComercial))
        BComercialClick();
    PConfigArq->hide();
    PContingencia->hide();
    PComercial->hide();
}

void TfrmPrincipal::BSobreClick()
{
    pnSpectrumPBox->hide();
    {
        const ShortWaitScope wait(*this);
        processMessages();
    }
    const bool panelOpening = PSobre->isHidden();  // re-read: a handler may have run above
    Scroll->setScrolling(panelOpening);
    PSobre->setVisible(panelOpening);
    PDisplay->setVisible(!panelOpening);
    pnSpectrumPBox->setVisible(!panelOpening);
}

void TfrmPrincipal::BOcultarClick()
{
    // Hidden with no icon in a tray, the window could never be brought back.
    if (TrayAvailable())
        hide();
    else
        showMinimized();
}

void TfrmPrincipal::BMinimizarClick()
{
    showMinimized();
}

void TfrmPrincipal::OpenWebAddress(const QString& Endereco)
{
    // The result is ignored: a refused address simply opens nothing.
    openWebAddress(Endereco, [this, Endereco](const QUrl& url) {
        return urlOpener ? urlOpener(Endereco) : QDesktopServices::openUrl(url);
    });
}

void TfrmPrincipal::ImageLogoClick()
{
    OpenWebAddress(sURLCreditos);
}
