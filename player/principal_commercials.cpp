// Commercial list: the 15-minute and on-demand refresh from the server, the rebuild of the block
// table and its commercials, the grid and the block navigator of the commercial panel.
#include "principal.h"

#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QTableView>
#include <optional>
#include <utility>
#include <vector>

#include "funcoes.h"
#include "memtable.h"
#include "memtable_model.h"
#include "minute_clock.h"
#include "pngbutton.h"
#include "principal_editor_grid.h"
#include "principal_requests_reply.h"

namespace {

// A duration: a JSON number always has a point, whatever the system's regional settings; the
// system's own decimal separator is taken as well (no thousands separators either way).
std::optional<double> regionalFloat(const QString& text)
{
    // The trimmed text is tried in the C locale first and then in the system's; the first that
    // converts wins, and nullopt comes only when both fail.
    const QString t = text.trimmed();
    for (QLocale local : {QLocale::c(), QLocale()}) {  // QLocale(): the system's, unless set
        // Group separators are rejected, so "1,234" fails in the C locale instead of reading as
        // 1234; with a comma-decimal system locale it then reads as 1.234.
        local.setNumberOptions(local.numberOptions() | QLocale::RejectGroupSeparator);
        bool ok = false;
        const double v = local.toDouble(t, &ok);
        if (ok)
            return v;
    }
    return std::nullopt;
}

// Stores one pair in the scratch record; false when its value does not convert.
bool applyCommercialPair(TComercial& item, const QString& name, const JsonValue& value)
{
    // Returns false and leaves the field untouched when the value is not an integer, so the whole
    // pair is refused.
    auto inteiro = [&](int& field) {
        const std::optional<int> n = ListInteger(value);
        if (!n)
            return false;
        field = *n;
        return true;
    };
    // The integer is stored as MinutosParaHora's text. That text is the key that groups rows into
    // blocks and that the block lookups compare against.
    if (name == u"BloBloco") {
        const std::optional<int> n = ListInteger(value);
        if (!n)
            return false;
        item.BloBloco = MinutosParaHora(*n);
    } else if (name == u"DisComCodigo") {
        return inteiro(item.DisComCodigo);
    } else if (name == u"ComArquivo") {
        item.ComArquivo = ListText(value);
    } else if (name == u"ComNome") {
        item.ComNome = ListText(value);
    } else if (name == u"ComDuracaoSegundos") {
        // Both a quoted and a bare number are read through value.text. Any other kind, such as
        // null, is refused.
        if (value.kind != JsonValue::Kind::String && value.kind != JsonValue::Kind::Number)
            return false;
        const std::optional<double> d = regionalFloat(value.text);
        if (!d)
            return false;
        item.ComDuracaoSegundos = *d;
    } else if (name == u"ComDuracaoTexto") {
        item.ComDuracaoTexto = ListText(value);
    } else if (name == u"DisComOrdem") {
        return inteiro(item.DisComOrdem);
    } else if (name == u"AnuID") {
        item.AnuID = ListText(value);
    } else if (name == u"ComID") {
        item.ComID = ListText(value);
    }
    // Names not listed here are ignored and still count as accepted.
    return true;
}

}  // namespace

void TfrmPrincipal::AtualizaComerciais()
{
    // Deferred, so the refresh runs after the current event rather than inside it.
    DeferCall(&TfrmPrincipal::CarregaComerciaisFilial);
}

void TfrmPrincipal::TimerAtualizaComercialTimer()
{
    // While a block plays the timer starts no refresh; a refresh started by other means has its
    // reply held until the block ends.
    if (!blnComercial)
        AtualizaComerciais();
}

void TfrmPrincipal::CarregaComerciaisFilial()
{
    // The duplicate check comes before the empty and connectivity checks, so a running refresh for
    // the same code is never replaced.
    const QString code = TrimControls(sIdFilial);
    // A refresh for this code runs already: its request, its reply held for a block's end, or
    // its download pass.
    if (commercialRefreshRunning && commercialRequestCode == code)
        return;
    if (sIdFilial.isEmpty())
        return;
    if (!IsConectado(svc.connectivity))
        return;
    // One for another code is replaced: its reply is not this code's list.
    CancelCommercialRequest();
    commercialRefreshRunning = true;
    commercialRequestCode = code;
    // Each request gets a new number. A reply or a completion that carries an older number is
    // ignored by ApplyCommercialReply and whenFinished.
    const uint64_t refresh = ++commercialRefresh;

    QPointer<TfrmPrincipal> self(this);
    const QString address = UrlServidor + QStringLiteral("/RecuperaComerciais.aspx?cliente=") + code;
    commercialRequest = RetornaJSON(address, [self, refresh](const QString& reply) {
        if (!self)
            return;
        self->commercialRequest = 0;
        // The reply is always held first. ApplyCommercialReply may leave it held when a block is
        // on air, for the block's end or the minute step to apply it.
        self->heldCommercialReply = reply;
        self->ApplyCommercialReply(refresh);
    });
}

void TfrmPrincipal::CancelCommercialRequest()
{
    // The id is zeroed before the cancel, so a callback that runs meanwhile sees no request.
    CancelListRequest(std::exchange(commercialRequest, 0));
    heldCommercialReply.reset();
    commercialRefreshRunning = false;
    commercialRequestCode.clear();
}

bool TfrmPrincipal::BlockOnAir() const
{
    return blnComercial || blockStarting;
}

bool TfrmPrincipal::ApplyCommercialReply(uint64_t refresh, bool blockEnd)
{
    // Fails when no reply is held, or when a newer refresh has replaced the one that asked.
    if (!heldCommercialReply || refresh != commercialRefresh)
        return false;
    // The code that asked is no longer the station's (unticked, or another one chosen), or the
    // refresh was ended (the window is closing).
    if (TrimControls(sIdFilial) != commercialRequestCode || !commercialRefreshRunning) {
        CancelCommercialRequest();
        return false;
    }
    // A block reads these tables while it plays: the reply waits for its end.
    if (BlockOnAir() && !blockEnd)
        return false;
    // The held reply is taken out here, so it is applied at most once.
    const QString reply = *std::exchange(heldCommercialReply, std::nullopt);
    QPointer<TfrmPrincipal> self(this);
    // Clears the running state only when no newer refresh began. For example, refresh 3 finishing
    // after refresh 4 started leaves refresh 4's flags as they are.
    auto whenFinished = [self, refresh] {
        if (self && self->commercialRefresh == refresh) {
            self->commercialRefreshRunning = false;
            self->commercialRequestCode.clear();
        }
    };
    try {
        return RebuildCommercials(reply, whenFinished);
    } catch (...) {
        whenFinished();  // the refresh ends silently
        return false;
    }
}

bool TfrmPrincipal::ApplyHeldCommercialReply()
{
    // blockEnd is true here, so the BlockOnAir wait is skipped; the caller is at a block's end or
    // outside any block.
    return heldCommercialReply && ApplyCommercialReply(commercialRefresh, true);
}

bool TfrmPrincipal::HeldReplyHasBlock(const QString& AHora) const
{
    if (!heldCommercialReply)
        return false;
    // The held reply is parsed again just for this lookup. An unreadable one counts as holding no
    // block.
    std::vector<TComercial> items;
    if (!ReadCommercialItems(*heldCommercialReply, items))
        return false;
    for (const TComercial& c : items)
        if (c.BloBloco == AHora)
            return true;
    return false;
}

bool TfrmPrincipal::RebuildCommercials(const QString& reply, std::function<void()> whenFinished)
{
    if (ReadCommercialList(reply)) {
        // whenFinished goes on to AnalisaAudios, so the refresh counts as running through the file
        // pass, not only through this rebuild.
        AnalisaAudios(true, std::move(whenFinished));
        return true;
    }
    if (whenFinished)
        whenFinished();
    return false;
}

std::optional<TComercial> TfrmPrincipal::ReadCommercialItems(const QString& reply, std::vector<TComercial>& items) const
{
    TComercial item = ItemComercial;
    // Each object's pairs fill the one scratch record, and at each object's end a copy is
    // appended. Later objects therefore start from the earlier object's values for keys they lack.
    const ListReplyResult wasRead = ReadListReply(
        reply, [&item](const QString& keyName, const JsonValue& jsonValue) { return applyCommercialPair(item, keyName, jsonValue); },
        [&] {
            items.push_back(item);
            return true;
        },
        [] {});
    if (wasRead != ListReplyResult::Read)
        return std::nullopt;
    // The scratch record is returned as last filled. ReadCommercialList keeps it as the next
    // reply's starting record.
    return item;
}

bool TfrmPrincipal::ReadCommercialList(const QString& reply)
{
    // Read aside first: the scratch record and both tables change only with a readable reply.
    std::vector<TComercial> items;
    const std::optional<TComercial> last = ReadCommercialItems(reply, items);
    if (!last)
        return false;
    ItemComercial = *last;
    // A block row is added only when BloBloco changes from the previous item. Items 10:00, 10:00,
    // 10:30 give two block rows and three commercial rows, so the reply is expected in block
    // order.
    cdsBloco->EmptyDataSet();
    cdsComerciais->EmptyDataSet();
    // Both guards close at the end of this function, so the appends below run with controls off.
    ControlsOff frozenBlock(*cdsBloco);
    ControlsOff frozenCommercials(*cdsComerciais);
    QString previousBlock;
    for (const TComercial& c : items) {
        if (c.BloBloco != previousBlock) {
            previousBlock = c.BloBloco;
            cdsBloco->Append();
            cdsBloco->setValue(QStringLiteral("BloBloco"), c.BloBloco);
            cdsBloco->Post();
        }
        cdsComerciais->Append();
        cdsComerciais->setValue(QStringLiteral("BloBloco"), c.BloBloco);
        cdsComerciais->setInteger(QStringLiteral("DisComCodigo"), c.DisComCodigo);
        cdsComerciais->setValue(QStringLiteral("ComArquivo"), c.ComArquivo);
        cdsComerciais->setValue(QStringLiteral("ComNome"), c.ComNome);
        cdsComerciais->setFloat(QStringLiteral("ComDuracaoSegundos"), c.ComDuracaoSegundos);
        cdsComerciais->setValue(QStringLiteral("ComDuracaoTexto"), c.ComDuracaoTexto);
        cdsComerciais->setInteger(QStringLiteral("DisComOrdem"), c.DisComOrdem);
        cdsComerciais->setValue(QStringLiteral("AnuID"), c.AnuID);
        cdsComerciais->setValue(QStringLiteral("ComID"), c.ComID);
        cdsComerciais->Post();
    }
    return true;
}

void TfrmPrincipal::HabilitaOpcoesBloco(bool AAtivar)
{
    if (pnBloco)
        pnBloco->setVisible(AAtivar);
    // Linked, the commercial table shows only the rows whose BloBloco matches the current block
    // row.
    if (AAtivar)
        cdsComerciais->setMaster(cdsBloco.get(), QStringLiteral("BloBloco"), QStringLiteral("BloBloco"));
    else
        cdsComerciais->setMaster(nullptr);
}

void TfrmPrincipal::VisitAllCommercials(const std::function<void(const MemTable&, int)>& row)
{
    MemTable& t = *cdsComerciais;
    const int savedRow = t.RecNo();
    // The master link is dropped so that every commercial row is visible, not just the current
    // block's.
    t.setMaster(nullptr);
    struct Relinker {
        TfrmPrincipal* w;
        int savedRow;
        // Runs on any exit, a throwing visitor included. It restores the link and the saved row; a
        // saved RecNo of 0 means there was no current row, so none is set.
        ~Relinker()
        {
            w->cdsComerciais->setMaster(w->cdsBloco.get(), QStringLiteral("BloBloco"), QStringLiteral("BloBloco"));
            if (savedRow > 0)
                w->cdsComerciais->setRecNo(savedRow);
        }
    } relinker{this, savedRow};
    // visibleRowCount is read on each pass, with no master link, so it covers the whole table.
    for (int i = 0; i < t.visibleRowCount(); ++i)
        row(t, i);
}

std::vector<QString> TfrmPrincipal::BlockFiles(const QString& blockKey)
{
    std::vector<QString> files;
    VisitAllCommercials([&](const MemTable& t, int i) {
        if (t.valueAt(i, t.fieldIndex(QStringLiteral("BloBloco"))) == blockKey)
            files.push_back(LocalFilePath(taComercial, t.valueAt(i, t.fieldIndex(QStringLiteral("ComID"))),
                                             t.valueAt(i, t.fieldIndex(QStringLiteral("ComArquivo")))));
    });
    return files;
}

bool TfrmPrincipal::QueueCommercialPanel()
{
    // Queued, so the panel is built after the current event. The result is always true.
    QMetaObject::invokeMethod(this, [this] { PrepareCommercialPanel(); }, Qt::QueuedConnection);
    return true;
}

void TfrmPrincipal::PrepareCommercialPanel()
{
    // Runs once: dsComerciais is set on the first run, and a missing grid or table skips the
    // setup.
    if (dsComerciais || !cxGrid2 || !cdsComerciais || !cdsBloco)
        return;

    if (Relogio)
        Relogio->setTickMs(kClockTickMs);

    dsBloco = new MemTableModel(cdsBloco.get(), {{QStringLiteral("BloBloco"), QStringLiteral("Bloco"), false, true}}, this);
    dsComerciais = new MemTableModel(cdsComerciais.get(),
                                     {{QStringLiteral("ComNome"), QStringLiteral("Comercial"), false, true},
                                      {QStringLiteral("ComArquivo"), QStringLiteral("Arquivo"), false, true},
                                      {QStringLiteral("ComDuracaoTexto"), QStringLiteral("Duração"), false, true},
                                      {QStringLiteral("BloBloco"), QStringLiteral("Bloco"), false, true}},
                                     this);
    bindReadOnlyGrid(cxGrid2, dsComerciais, {199, 206, 55});
    // Column 3 is the block field; it is still in the model but hidden in the grid.
    cxGrid2->setColumnHidden(3, true);

    // The navigator: the current block time and a step either way; the grid follows the link.
    auto blockShown = [this] {
        // With 3 blocks, row 1 disables the back step and enables the forward one, and row 3 does
        // the reverse. With no current row, RecNo 0 leaves the edit empty and disables both.
        const int rec = cdsBloco->RecNo();
        DBEdit1->setText(rec > 0 ? cdsBloco->value(QStringLiteral("BloBloco")) : QString());
        DBNavigator2->setEnabled(rec > 1);
        DBNavigator1->setEnabled(rec > 0 && rec < cdsBloco->RecordCount());
    };
    connect(cdsBloco.get(), &MemTable::dataChange, this, blockShown);
    connect(DBNavigator2, &TPNGButton::clicked, this, [this] { RunEvent([this] { cdsBloco->Prior(); }); });
    connect(DBNavigator1, &TPNGButton::clicked, this, [this] { RunEvent([this] { cdsBloco->Next(); }); });
    // One call up front shows the current state before any table change fires dataChange.
    blockShown();
}
