// Stream-list editing and start-up options: the five list buttons, the edited list's events with
// their checks and notices, the buttons of the current entry, and the start-up options' Salvar.
// Every edit goes to cdsListaUrlTemp only; the running list and what plays never change here.
#include "principal.h"

#include <QCheckBox>
#include <QLabel>
#include <QTableView>

#include "dialogs.h"
#include "memtable.h"
#include "pngbutton.h"
#include "principal_editor_grid.h"
#include "silent_abort.h"

namespace {

const QString kS = QStringLiteral("S");

// A change to the list takes effect at the next start; the operator is told so.
void noticeRestartNeeded(TfrmPrincipal& w)
{
    w.services().dialogs.messageBox(ApplicationTitle(),
                                    w.lblReinicieAplicativoParaAlteracoesTenhamEfeito->text() + QStringLiteral("."),
                                    DialogIcon::Information, DialogButtons::Ok);
}

bool beingEdited(const MemTable& t)
{
    return t.State() == DataSetState::dsEdit || t.State() == DataSetState::dsInsert;
}

}  // namespace

void TfrmPrincipal::BNovoURLClick()
{
    cdsListaUrlTemp->Append();
    if (grdCadCaminhos->isVisible() && grdCadCaminhos->isEnabled())
        grdCadCaminhos->setFocus();
}

void TfrmPrincipal::BAlterarURLClick()
{
    cdsListaUrlTemp->Edit();  // an empty list has no row to open
    if (grdCadCaminhos->isVisible() && grdCadCaminhos->isEnabled())
        grdCadCaminhos->setFocus();
}

void TfrmPrincipal::BSalvarURLClick()
{
    if (!beingEdited(*cdsListaUrlTemp))
        return;
    finishStreamListCellEdit(*this, true);  // the text still in a cell belongs to the row
    cdsListaUrlTemp->Post();
}

void TfrmPrincipal::BCancelarURLClick()
{
    if (beingEdited(*cdsListaUrlTemp))
        cdsListaUrlTemp->Cancel();
}

void TfrmPrincipal::BExcluirURLClick()
{
    // With no row there is nothing to confirm or remove.
    if (cdsListaUrlTemp->RecordCount() > 0)
        cdsListaUrlTemp->Delete();
}

void TfrmPrincipal::cdsListaUrlTempBeforeInsert(MemTable&)
{
    setStreamListGridEditing(*this, true);
}

void TfrmPrincipal::cdsListaUrlTempBeforeEdit(MemTable& DataSet)
{
    // Saves made while the row is open write it as it was (SalvaConfiguracao).
    streamRowBeforeEdit = {DataSet.value(QStringLiteral("Descricao")), DataSet.value(QStringLiteral("Caminho")),
                           DataSet.value(QStringLiteral("Contingencia")), DataSet.value(QStringLiteral("Comerciais"))};
    setStreamListGridEditing(*this, true);
}

const QLabel* TfrmPrincipal::MissingStreamField(const MemTable& DataSet) const
{
    if (TrimControls(DataSet.value(QStringLiteral("Descricao"))).isEmpty())
        return lblDescricaoEnderecoStreamingDeveSerInformada;
    if (TrimControls(DataSet.value(QStringLiteral("Caminho"))).isEmpty())
        return lblCaminhoStreamingDeveSerInformado;
    return nullptr;
}

void TfrmPrincipal::FinishStreamRowAtExit()
{
    MemTable& t = *cdsListaUrlTemp;
    if (!beingEdited(t))
        return;
    finishStreamListCellEdit(*this, true);  // the text still in a cell belongs to the row
    // The checks are made here, and the restart notice means nothing to a program that ends.
    blnValidar = false;
    try {
        if (t.Modified() && !MissingStreamField(t))
            t.Post();
        else
            t.Cancel();
    } catch (...) {
        t.Cancel();  // whatever the row held, the other settings are still written
    }
}

void TfrmPrincipal::cdsListaUrlTempBeforePost(MemTable& DataSet)
{
    if (!blnValidar)
        return;
    const QLabel* falta = MissingStreamField(DataSet);
    if (!falta)
        return;
    svc.dialogs.messageBox(ApplicationTitle(), falta->text() + QStringLiteral("."), DialogIcon::Warning,
                           DialogButtons::Ok);
    throw SilentAbort();
}

void TfrmPrincipal::cdsListaUrlTempAfterPost(MemTable&)
{
    if (blnValidar)
        noticeRestartNeeded(*this);
    setStreamListGridEditing(*this, false);
}

void TfrmPrincipal::cdsListaUrlTempAfterCancel(MemTable&)
{
    setStreamListGridEditing(*this, false);
}

void TfrmPrincipal::cdsListaUrlTempBeforeDelete(MemTable&)
{
    const DialogAnswer reply =
        svc.dialogs.messageBox(ApplicationTitle(), lblDesejaRealmenteExcluirCaminhoStreaming->text(),
                               DialogIcon::Question, DialogButtons::YesNo);
    if (reply != DialogAnswer::Yes)
        throw SilentAbort();
}

void TfrmPrincipal::cdsListaUrlTempAfterDelete(MemTable&)
{
    if (blnValidar)
        noticeRestartNeeded(*this);
}

void TfrmPrincipal::dtsListaUrlTempStateChange()
{
    const bool editingRow = beingEdited(*cdsListaUrlTemp);
    BSalvarURL->setEnabled(editingRow);
    BCancelarURL->setEnabled(editingRow);
    BNovoURL->setEnabled(!editingRow);
    BAlterarURL->setEnabled(!editingRow);
    BExcluirURL->setEnabled(!editingRow);
}

void TfrmPrincipal::dtsListaUrlDataChange()
{
    BContingencia->setVisible(cdsListaUrl->value(QStringLiteral("Contingencia")) == kS);
    BComercial->setVisible(cdsListaUrl->value(QStringLiteral("Comerciais")) == kS);
}

void TfrmPrincipal::BSalvarArqClick()
{
    sAutoPlayTemp = cbAutoConectar->isChecked() ? kS : QStringLiteral("N");
    sMinimizedTemp = CbMinimizado->isChecked() ? kS : QStringLiteral("N");
    svc.dialogs.messageBox(ApplicationTitle(), QStringLiteral("Configuração salva com sucesso."),
                           DialogIcon::Information, DialogButtons::Ok);
}
