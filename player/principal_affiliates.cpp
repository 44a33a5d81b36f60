// Affiliate selection: the "Comerciais Exclusivos" check box, the affiliate request and its
// reading, and the choice in TfrmSelecionarFiliacao.
#include "principal.h"

#include <QComboBox>
#include <QPointer>
#include <memory>
#include <stdexcept>
#include <utility>

#include "dialogs.h"
#include "funcoes.h"
#include "json_list_reader.h"
#include "principal_requests_reply.h"
#include "selecionar_filiacao.h"

namespace {

const ListKey<TFilial> kAffiliateKeys[] = {
    {"CliCodigo", &TFilial::CliCodigo},
    {"CliNome", &TFilial::CliNome},
    {"Filiacao", &TFilial::Filiacao},
};

}  // namespace

void TfrmPrincipal::grdCadCaminhosDadosComerciaisPropertiesEditValueChanged(const QString& Valor)
{
    // The newest tick is the operator's word: the reply an earlier one still waits for (and the
    // commercial step after it) is given up.
    CancelListRequest(std::exchange(affiliateRequest, 0));
    if (Valor != QLatin1String("S")) {
        AtualizarIDFilialINI(QString());
        return;
    }
    // The commercial step follows the affiliate step, once its request has answered; an
    // unreadable reply leaves that step with an error, so this one does not run.
    QPointer<TfrmPrincipal> self(this);
    CarregaListaFilias([self] {
        // A dialog closed by the exit leads to no refresh on a closing window.
        if (self && !self->windowClosing && PastaVazia(self->sPastaComerciais))
            self->AtualizaComerciais();
    });
}

void TfrmPrincipal::CarregaListaFilias(std::function<void()> whenDone)
{
    if (!IsConectado(svc.connectivity)) {
        if (whenDone)
            whenDone();
        return;
    }

    // The current running entry's port, whichever row of the edited list was ticked.
    QPointer<TfrmPrincipal> self(this);
    CancelListRequest(affiliateRequest);
    const QString address = UrlServidor + QStringLiteral("/RecuperaFiliais.aspx?porta=") + porta();
    affiliateRequest = RetornaJSON(address, [self, whenDone](const QString& replyText) {
        if (!self)
            return;
        self->affiliateRequest = 0;
        // The choice is a modal dialog: never inside a fade or the status line, which it would
        // hold until the operator answers.
        self->RunWhenNoShortWait([self, whenDone, replyText] {
            if (!self || self->windowClosing)
                return;
            self->ReadAffiliateList(replyText);
            if (whenDone)
                whenDone();
        });
    });
}

void TfrmPrincipal::ReadAffiliateList(const QString& replyText)
{
    if (JsonListReader::isNothingToDo(replyText))
        return;

    ListaFiliais.clear();
    const JsonListReader::Result r = JsonListReader::read(
        replyText,
        [this](const QString& name, const JsonValue& value) { return ApplyListPair(ItemFilial, kAffiliateKeys, name, value); },
        [this] {
            ListaFiliais.push_back(ItemFilial);
            return true;
        });
    if (!r.ok())
        throw std::runtime_error(("Lista de afiliadas inválida: " + r.message).toStdString());

    if (ListaFiliais.empty()) {
        AtualizarIDFilialINI(QString());
        svc.dialogs.messageBox(QStringLiteral("Atenção!"), QStringLiteral("Não há afiliadas para este ponto!"),
                               DialogIcon::Warning, DialogButtons::Ok);
        return;
    }

    auto affiliateDialog = std::make_unique<TfrmSelecionarFiliacao>(this);
    frmSelecionarFiliacao = affiliateDialog.get();
    struct ForgetDialog {
        ~ForgetDialog() { frmSelecionarFiliacao = nullptr; }
    } forget;
    affiliateDialog->cbAfiliadas->clear();
    for (const TFilial& listedAffiliate : ListaFiliais)
        affiliateDialog->AddItem(listedAffiliate.CliNome, listedAffiliate.CliCodigo);
    affiliateDialog->cbAfiliadas->setCurrentIndex(0);
    affiliateDialog->ShowModal();
    AtualizarIDFilialINI(affiliateDialog->FIdFilial);
    // The modal loop has returned, so the dialog is no longer on the stack of any event.
}

void TfrmPrincipal::AtualizarIDFilialINI(const QString& AIdFilial)
{
    sIdFilial = AIdFilial;
}
