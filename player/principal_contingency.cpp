// Contingency list: the hourly and on-demand refresh from the server, the grid that shows it and
// the "Lista Contingência" check box of the stream-address grid.
#include "principal.h"

#include <QHeaderView>
#include <QPointer>
#include <QTableView>
#include <vector>

#include "defer.h"
#include "http_client.h"
#include "memtable.h"
#include "memtable_model.h"
#include "pngbutton.h"
#include "principal_requests_reply.h"

namespace {

const ListKey<TContingencia> kChavesContingencia[] = {
    {"PreIteCodigo", nullptr, &TContingencia::PreIteCodigo},
    {"PreIteNome", &TContingencia::PreIteNome},
    {"PreIteArquivo", &TContingencia::PreIteArquivo},
    {"CodigoExterno", nullptr, &TContingencia::CodigoExterno},
    {"PreCodigo", nullptr, &TContingencia::PreCodigo},
    {"PreIteDuracao", nullptr, &TContingencia::PreIteDuracao},
    {"PreIteDuracaoExtenso", &TContingencia::PreIteDuracaoExtenso},
    {"EmpCodigo", nullptr, &TContingencia::EmpCodigo},
    {"CliCodigo", nullptr, &TContingencia::CliCodigo},
    {"PreID", &TContingencia::PreID},
    {"PreIteOrdem", nullptr, &TContingencia::PreIteOrdem},
    {"PreIteTipo", &TContingencia::PreIteTipo},
};

}  // namespace

bool TfrmPrincipal::QueueContingencyGrid()
{
    QMetaObject::invokeMethod(this, [this] { PreparaGradeContingencia(); }, Qt::QueuedConnection);
    return true;
}

void TfrmPrincipal::PreparaGradeContingencia()
{
    if (dsContingencia || !cxGrid1 || !cdsContingencia)
        return;
    dsContingencia = new MemTableModel(cdsContingencia.get(),
                                       {{QStringLiteral("PreIteNome"), QStringLiteral("Música"), false, true},
                                        {QStringLiteral("PreIteArquivo"), QStringLiteral("Arquivo"), false, true},
                                        {QStringLiteral("PreIteDuracaoExtenso"), QStringLiteral("Duração"), false, true}},
                                       this);
    cxGrid1->setModel(dsContingencia);
    cxGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    cxGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    cxGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    cxGrid1->setSortingEnabled(false);
    cxGrid1->setDragEnabled(false);
    cxGrid1->verticalHeader()->hide();
    cxGrid1->horizontalHeader()->setSectionsMovable(false);
    cxGrid1->horizontalHeader()->setSectionsClickable(false);
    cxGrid1->setColumnWidth(0, 231);
    cxGrid1->setColumnWidth(1, 177);
    cxGrid1->setColumnWidth(2, 53);
    cxGrid1->setProperty("noDataText", QStringLiteral(" "));
    dsContingencia->followSelection(cxGrid1->selectionModel());
}

void TfrmPrincipal::TimerAtualizaContigenciaTimer()
{
    if (blnContingencia)
        return;
    QPointer<TfrmPrincipal> janela(this);
    defer([janela] {
        if (janela)
            janela->RefreshContingencyListNow(true);
    });
}

void TfrmPrincipal::AtualizaContingencia()
{
    QPointer<TfrmPrincipal> janela(this);
    defer([janela] {
        if (janela)
            janela->RefreshContingencyListNow();
    });
}

void TfrmPrincipal::RefreshContingencyListNow(bool doTimer)
{
    PreparaGradeContingencia();

    // 1.
    if (cdsListaUrl->value(QStringLiteral("Contingencia")) != QLatin1String("S") && !blnPrimeiraCarga) {
        if (cdsContingencia->RecordCount() > 0) {
            cdsContingencia->EmptyDataSet();
            BContingenciaClick();
        }
        return;
    }

    // 2. A download under way: a refresh now would rebuild the list being fetched. An earlier
    // refresh still waiting for its list brings the same list.
    if (DownloadEmCurso() || atualizandoContingencia)
        return;

    // 3. From here on every error ends the refresh silently (deferred work).
    // 4.
    atualizandoContingencia = true;
    QPointer<TfrmPrincipal> janela(this);
    RetornaJSON(UrlServidor + QStringLiteral("/RecuperaContingencia.aspx?porta=") + porta(),
                [janela, doTimer](const QString& resposta) {
                    if (!janela)
                        return;
                    janela->atualizandoContingencia = false;
                    // The hourly refresh is not for a list that plays: a reply that finds one
                    // playing is dropped, as the tick itself would have been.
                    if (doTimer && blnContingencia)
                        return;
                    try {
                        // 5. and 6. Also after "[]": the files of the list already held are
                        // checked again.
                        if (janela->ReconstroiContingencia(resposta))
                            janela->AnalisaAudios(false);
                    } catch (...) {
                        // the refresh ends silently
                    }
                });
}

bool TfrmPrincipal::ReconstroiContingencia(const QString& resposta)
{
    // Read aside first: the scratch record and the list change only with a readable reply.
    TContingencia item = ItemContingencia;
    std::vector<TContingencia> itens;
    ReadListReply(
        resposta,
        [&item](const QString& nome, const JsonValue& valor) {
            return ApplyListPair(item, kChavesContingencia, nome, valor);
        },
        [&] {
            itens.push_back(item);
            return true;
        },
        [&] {
            ItemContingencia = item;
            MemTable& t = *cdsContingencia;
            t.DisableControls();
            struct Enable {
                MemTable& t;
                ~Enable() { t.EnableControls(); }
            } enable{t};
            t.EmptyDataSet();
            for (const TContingencia& i : itens) {
                t.Append();
                t.setValue(QStringLiteral("PreIteCodigo"), QString::number(i.PreIteCodigo));
                t.setValue(QStringLiteral("PreIteNome"), i.PreIteNome);
                t.setValue(QStringLiteral("PreIteArquivo"), i.PreIteArquivo);
                t.setValue(QStringLiteral("CodigoExterno"), QString::number(i.CodigoExterno));
                t.setValue(QStringLiteral("PreCodigo"), QString::number(i.PreCodigo));
                t.setValue(QStringLiteral("PreIteDuracao"), QString::number(i.PreIteDuracao));
                t.setValue(QStringLiteral("PreIteDuracaoExtenso"), i.PreIteDuracaoExtenso);
                t.setValue(QStringLiteral("EmpCodigo"), QString::number(i.EmpCodigo));
                t.setValue(QStringLiteral("CliCodigo"), QString::number(i.CliCodigo));
                t.setValue(QStringLiteral("PreID"), i.PreID);
                t.setValue(QStringLiteral("PreIteOrdem"), QString::number(i.PreIteOrdem));
                t.setValue(QStringLiteral("PreIteTipo"), i.PreIteTipo);
                t.Post();
            }
        });
    // Whatever the reply, the files of the list now held are checked: an unreadable reply is
    // treated as a failed request.
    return true;
}

void TfrmPrincipal::grdCadCaminhosDadosContingenciaPropertiesEditValueChanged(const QString& Valor)
{
    if (Valor == QLatin1String("S")) {
        BContingencia->show();
        if (!blnPrimeiraCarga)
            BaixarPrimeiraCargaDeHoraCertaEContingencia();
    } else {
        BContingencia->hide();
    }
}
