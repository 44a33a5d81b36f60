// Tray icon: added once at window creation, animated while something plays, a left press hides
// or shows the window, a right press opens the menu 200 ms later at the cursor. nid keeps what
// the icon shows, so the logic runs (and is tested) also where the desktop has no tray; then no
// icon is created and BOcultarClick minimises instead of hiding.
#include "principal.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>

#include "pngbutton.h"

namespace {
// Shown again, out of its minimised state too.
void showRestored(QWidget* w)
{
    w->show();
    if (w->isMinimized())
        w->showNormal();
}
}  // namespace

void TfrmPrincipal::AddTrayIcon()
{
    nid.uFlags = 7;
    if (!TrayIcon && QSystemTrayIcon::isSystemTrayAvailable()) {
        TrayIcon = new QSystemTrayIcon(this);
        connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason motivo) {
            // The tray reports clicks, not presses; a left click stands for the left press and
            // the context request for the right press.
            if (motivo == QSystemTrayIcon::Trigger)
                RunEvent([this] { WMIconeBandeja(WM_LBUTTONDOWN); });
            else if (motivo == QSystemTrayIcon::Context)
                RunEvent([this] { WMIconeBandeja(WM_RBUTTONDOWN); });
        });
    }
    if (TrayIcon) {
        TrayIcon->setIcon(nid.hIcon);
        TrayIcon->setToolTip(nid.szTip);
        TrayIcon->show();
    }
}

void TfrmPrincipal::UpdateTrayIcon()
{
    if (nid.uFlags == 0 || !TrayIcon)
        return;
    TrayIcon->setIcon(nid.hIcon);
    TrayIcon->setToolTip(nid.szTip);
}

void TfrmPrincipal::RemoveTrayIcon()
{
    nid.uFlags = 0;
    if (TrayIcon)
        TrayIcon->hide();  // the window owns it; it goes with the window
}

bool TfrmPrincipal::TrayAvailable() const
{
    return TrayIcon && nid.uFlags != 0 && TrayIcon->isVisible();
}

void TfrmPrincipal::TimerIconeTimer()
{
    ++iControleTrayIcone;
    if (iControleTrayIcone > 4)
        iControleTrayIcone = 1;
    ShowIconFrame(iControleTrayIcone - 1);
}

void TfrmPrincipal::ShowIconFrame(int frame)
{
    applicationIcon = ImgIcone[size_t(frame)];
    QGuiApplication::setWindowIcon(applicationIcon);
    nid.hIcon = applicationIcon;
    UpdateTrayIcon();
}

void TfrmPrincipal::ShowTrayStopped()
{
    MenuAtivar_DesativarImageIndex = 3;
    MenuAtivar_Desativar->setIcon(ListaImagemTray[3]);
    MenuAtivar_Desativar->setText(BAtivar->hint());
    TimerIcone.setEnabled(false);
    iControleTrayIcone = 1;
    ShowIconFrame(0);
}

void TfrmPrincipal::WMIconeBandeja(int LParam)
{
    if (LParam == WM_LBUTTONDOWN) {
        if (isVisible()) {
            hide();
        } else {
            showRestored(this);
            raise();
            activateWindow();
        }
    } else if (LParam == WM_RBUTTONDOWN) {
        TimerPopup.setEnabled(true);
    }
}

void TfrmPrincipal::TimerPopupTimer()
{
    TimerPopup.setEnabled(false);
    PopupTrayIcon->popup(QCursor::pos());
}

void TfrmPrincipal::PopupTrayIconPopup()
{
    if (isVisible()) {
        MenuOcultar_RestaurarImageIndex = 1;
        MenuOcultar_Restaurar->setText(lblOcultar->text());
    } else {
        MenuOcultar_RestaurarImageIndex = 2;
        MenuOcultar_Restaurar->setText(lblRestaurar->text());
    }
    MenuOcultar_Restaurar->setIcon(ListaImagemTray[size_t(MenuOcultar_RestaurarImageIndex)]);
}

void TfrmPrincipal::MenuOcultar_RestaurarClick()
{
    if (isVisible()) {
        BOcultarClick();
    } else {
        showRestored(this);
    }
}

void TfrmPrincipal::Fechar1Click()
{
    BSairClick();
}
