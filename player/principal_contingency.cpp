// Contingency list: the hourly and on-demand refresh from the server, the grid that shows it and
// the "Lista Contingência" check box of the stream-address grid.
#include "principal.h"

#include <QPointer>
#include <QTableView>
#include <vector>

#include "http_client.h"
#include "memtable.h"
#include "memtable_model.h"
#include "pngbutton.h"
#include "principal_editor_grid.h"
#include "principal_requests_reply.h"

namespace {

const ListKey<TContingencia> kContingencyKeys[] = {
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
    QMetaObject::invokeMethod(this, [this] { PrepareContingencyGrid(); }, Qt::QueuedConnection);
    return true;
}

void TfrmPrincipal::PrepareContingencyGrid()
{
    if (dsContingencia || !cxGrid1 || !cdsContingencia)
        return;
    dsContingencia = new MemTableModel(cdsContingencia.get(),
                                       {{QStringLiteral("PreIteNome"), QStringLiteral("Música"), false, true},
                                        {QStringLiteral("PreIteArquivo"), QStringLiteral("Arquivo"), false, true},
                                        {QStringLiteral("PreIteDuracaoExtenso"), QStringLiteral("Duração"), false, true}},
                                       this);
    cxGrid1->setProperty("noDataText", QStringLiteral(" "));
    bindReadOnlyGrid(cxGrid1, dsContingencia, {231, 177, 53});
}

QString TfrmPrincipal::ContingencyListAddress() const
{
    if (cdsListaUrl->RecordCount() == 0
        || (cdsListaUrl->value(QStringLiteral("Contingencia")) != QLatin1String("S") && !blnPrimeiraCarga))
        return QString();
    return UrlServidor + QStringLiteral("/RecuperaContingencia.aspx?porta=") + porta();
}

void TfrmPrincipal::TimerAtualizaContigenciaTimer()
{
    // While an item plays, the refresh of the list it comes from is skipped; a refresh for
    // another entry (a switch) is not, or that entry's next loss would play this list.
    if (blnContingencia && ContingencyListAddress() == contingencyListAddress)
        return;
    AtualizaContingencia();
}

void TfrmPrincipal::AtualizaContingencia()
{
    DeferCall(&TfrmPrincipal::RefreshContingencyListNow);
}

void TfrmPrincipal::CancelContingencyRequest()
{
    if (!contingencyRefreshWaiting)
        return;
    contingencyRefreshWaiting = false;
    CancelListRequest(contingencyRequest);
    contingencyRequestAddress.clear();
}

void TfrmPrincipal::RefreshContingencyListNow()
{
    PrepareContingencyGrid();

    // The request names its entry; the entry current now decides, not the one of the click.
    const QString requestAddress = ContingencyListAddress();

    // The entry has no list: the one held is emptied, and a reply that waits is for another entry,
    // so it goes too.
    if (requestAddress.isEmpty()) {
        CancelContingencyRequest();
        if (cdsContingencia->RecordCount() > 0) {
            cdsContingencia->EmptyDataSet();
            contingencyListAddress.clear();
            BContingenciaClick();
        }
        return;
    }

    // This entry's list is on its way already; a request for another entry is replaced.
    if (contingencyRefreshWaiting) {
        if (contingencyRequestAddress == requestAddress)
            return;
        CancelContingencyRequest();
    }

    // A download under way: the list it fetches for is this entry's, and comes again at the
    // next refresh. A refresh for another entry is never lost to a download.
    if (DownloadRunning() && contingencyListAddress == requestAddress)
        return;

    // The request. From here on every error ends the refresh silently (deferred work).
    contingencyRefreshWaiting = true;
    contingencyRequestAddress = requestAddress;
    QPointer<TfrmPrincipal> mainWindow(this);
    contingencyRequest = RetornaJSON(requestAddress, [mainWindow, requestAddress](const QString& replyText) {
        if (!mainWindow)
            return;
        mainWindow->contingencyRefreshWaiting = false;
        mainWindow->contingencyRequestAddress.clear();
        // The entry that asked is no longer the current one: its list is not this one's.
        if (mainWindow->ContingencyListAddress() != requestAddress)
            return;
        try {
            // The rebuild, then the file check. Also after "[]": the files of the list already
            // held are checked again.
            if (mainWindow->RebuildContingency(replyText))
                mainWindow->AnalisaAudios(false);
        } catch (...) {
            // the refresh ends silently
        }
    });
}

bool TfrmPrincipal::RebuildContingency(const QString& replyText)
{
    // The current entry's reply is taken, whatever it holds: asking again brings the same.
    contingencyListAddress = ContingencyListAddress();
    // Read aside first: the scratch record and the list change only with a readable reply.
    TContingencia item = ItemContingencia;
    std::vector<TContingencia> items;
    ReadListReply(
        replyText,
        [&item](const QString& name, const JsonValue& jsonValue) {
            return ApplyListPair(item, kContingencyKeys, name, jsonValue);
        },
        [&] {
            items.push_back(item);
            return true;
        },
        [&] {
            ItemContingencia = item;
            MemTable& t = *cdsContingencia;
            // The item on air is not cut by a new list: it stays the current row when the new
            // list holds it, so that the next item and a stop's resume point follow it. Else the
            // cursor ends on the last row, and the new list goes on from its first.
            const QStringList key = {QStringLiteral("PreID"), QStringLiteral("PreIteArquivo"),
                                       QStringLiteral("PreIteOrdem")};
            QStringList onAir;
            if (blnContingencia && t.RecordCount() > 0)
                for (const QString& field : key)
                    onAir << t.value(field);
            {
                const ControlsOff controlsOff(t);
                t.EmptyDataSet();
                for (const TContingencia& i : items) {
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
            }
            if (onAir.isEmpty())
                return;
            for (int rowIndex = 0; rowIndex < t.visibleRowCount(); ++rowIndex) {
                bool igual = true;
                for (int c = 0; c < key.size() && igual; ++c)
                    igual = t.valueAt(rowIndex, t.fieldIndex(key[c])) == onAir[c];
                if (igual) {
                    t.setRecNo(rowIndex + 1);
                    return;
                }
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
