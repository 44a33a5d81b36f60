// File downloads: the file check of both lists, one download through IdHTTP1, the local names
// and the progress line.
#include "principal.h"

#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QTableView>
#include <cmath>

#include "http_client.h"
#include "memtable.h"
#include "time_check_set.h"

namespace {

// A name from the server must stay inside its folder.
bool staysInFolder(const QString& name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(u'\\')
        && !name.contains(QChar(0));
}

// The HTTP layer trims the address it is given (blanks, control characters and the other
// Unicode spaces), but such a character at the end of a file name is part of the name on the
// server: trailing ones go escaped, as the UTF-8 bytes an address carries.
QString keepTrailingBlanks(const QString& url)
{
    qsizetype end = url.size();
    while (end > 0 && (url[end - 1].unicode() <= 32 || url[end - 1].isSpace()))
        --end;
    QString out = url.left(end);
    for (const char byte : url.mid(end).toUtf8())
        out += QStringLiteral("%%1").arg(uint(uchar(byte)), 2, 16, QChar(u'0')).toUpper();
    return out;
}

}  // namespace

QString TfrmPrincipal::TrimControls(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first].unicode() <= 32)
        ++first;
    while (last > first && text[last - 1].unicode() <= 32)
        --last;
    return text.mid(first, last - first);
}

QString TfrmPrincipal::FormatKilobytes(double bytes, const QLocale& locale)
{
    const double kb = bytes / 1024.0;
    const long long hundredths = std::llround(kb * 100.0);
    QString inteiro = QString::number(hundredths / 100).rightJustified(4, u'0');
    const QString grupo = locale.groupSeparator();
    for (qsizetype i = inteiro.size() - 3; i > 0; i -= 3)
        inteiro.insert(i, grupo);
    return inteiro + locale.decimalPoint() + QString::number(hundredths % 100).rightJustified(2, u'0')
        + QStringLiteral(" KB");
}

QString TfrmPrincipal::LocalFilePath(TTipoArquivo ATipoArquivo) const
{
    switch (ATipoArquivo) {
    case taContingencia:
        return LocalFilePath(ATipoArquivo, cdsContingencia->value(QStringLiteral("PreID")),
                             cdsContingencia->value(QStringLiteral("PreIteArquivo")));
    case taComercial:
        return LocalFilePath(ATipoArquivo, cdsComerciais->value(QStringLiteral("ComID")),
                             cdsComerciais->value(QStringLiteral("ComArquivo")));
    case taHoraCerta:
        break;
    }
    return LocalFilePath(ATipoArquivo, QString(), QString());
}

QString TfrmPrincipal::LocalFilePath(TTipoArquivo ATipoArquivo, const QString& id, const QString& fileName) const
{
    QString folderPath;
    QString localName;
    switch (ATipoArquivo) {
    case taContingencia:
        folderPath = sPastaAudios;
        localName = TrimControls(id) + u'_' + TrimControls(fileName);
        break;
    case taComercial:
        folderPath = sPastaComerciais;
        localName = TrimControls(id) + u'_' + TrimControls(fileName);
        break;
    case taHoraCerta:
        folderPath = sPastaHoras;
        localName = QStringLiteral("Horas.zip");
        break;
    }
    if (folderPath.isEmpty() || !staysInFolder(localName))
        return QString();
    return folderPath + u'/' + localName;
}

std::shared_ptr<HttpClient> TfrmPrincipal::CreateDownloadClient()
{
    auto client = std::make_shared<HttpClient>();
    client->setHeader("Accept", "text/html, */*");
    client->setUserAgent(HttpClient::kDefaultUserAgent);
    client->setCookiesEnabled(true);
    client->setTimeouts(kDownloadConnectTimeoutMs, kDownloadReadTimeoutMs);
    client->onWorkBegin = [this](qint64 max) { IdHTTP1WorkBegin(max); };
    client->onWork = [this](qint64 count) { IdHTTP1Work(count); };
    client->onWorkEnd = [this] { IdHTTP1WorkEnd(); };
    return client;
}

void TfrmPrincipal::DesconectaDownload()
{
    const bool transferRunning = IdHTTP1 && IdHTTP1->connected();
    if (IdHTTP1)
        IdHTTP1->cancel();
    listRequests.clear();   // their clients cancel and go
    const bool commercialPass = downloadQueue.runningKey() == kCommercialPass;
    downloadQueue.cancelAll();
    nameInTransfer.clear();
    if (commercialPass)
        HabilitaOpcoesBloco(true);
    commercialRefreshRunning = false;
    contingencyRefreshWaiting = false;
    // A cancelled transfer raises no end event: its progress line goes here.
    if (transferRunning)
        IdHTTP1WorkEnd();
}

bool TfrmPrincipal::DownloadRunning() const
{
    return downloadQueue.busy() || (IdHTTP1 && IdHTTP1->connected());
}

bool TfrmPrincipal::TransfersIdle() const
{
    return !DownloadRunning() && listRequests.empty() && downloadQueue.idle();
}

bool TfrmPrincipal::DownloadTo(const QString& url, const QString& local, const QString& localName,
                              std::function<void()> whenDone)
{
    if (local.isEmpty() || SemInternet)
        return false;
    const QString folderPath = QFileInfo(local).path();
    if (!QFileInfo(folderPath).isDir())
        QDir().mkdir(folderPath);
    nameInTransfer = localName;
    QPointer<TfrmPrincipal> self(this);
    // The time-check package is held to its unpack's bounds already while it arrives: one that
    // the unpack would refuse never fills the disk first.
    HttpClient::FileBounds bounds;
    if (local == LocalFilePath(taHoraCerta)) {
        const ZipReader::Limits limits = timeCheckLimits();
        bounds.maxBytes = qint64(limits.maxTotalBytes);
        bounds.freeSpaceReserve = limits.freeSpaceReserve;
    }
    // Written beside its final name as it arrives, and renamed into place only when complete.
    const bool started = IdHTTP1->getToFileAsync(keepTrailingBlanks(url), local, [self, whenDone](const HttpReply&) {
        if (!self)
            return;
        self->nameInTransfer.clear();
        if (whenDone)
            whenDone();
    }, bounds);
    if (!started)
        nameInTransfer.clear();
    return started;
}

void TfrmPrincipal::BaixaArquivo(const QString& URLArquivo, TTipoArquivo ATipoArquivo, std::function<void()> whenDone)
{
    // The local name from the current rows, before anything moves them. A name that would leave
    // its folder is skipped like a failed download.
    const QString fileName = LocalFilePath(ATipoArquivo);
    // The time-check package shows the current contingency row's name, as the line always did.
    if (downloadQueue.busy()) {
        // IdHTTP1 is taken: this download fails at once, like one that could not start.
        if (!DownloadTo(URLArquivo, fileName, QString(), whenDone) && whenDone)
            whenDone();
        return;
    }
    downloadQueue.run(
        [this, URLArquivo, fileName](DownloadQueue::Finished finished) {
            if (!DownloadTo(URLArquivo, fileName, QString(), finished))
                finished();
        },
        std::move(whenDone));
}

std::vector<TfrmPrincipal::FileToFetch> TfrmPrincipal::ContingencyFilesToFetch() const
{
    // Read by position: the cursor, which the playback follows, stays where it is.
    const MemTable& t = *cdsContingencia;
    const int idColumn = t.fieldIndex(QStringLiteral("PreID"));
    const int fileColumn = t.fieldIndex(QStringLiteral("PreIteArquivo"));
    const int kindColumn = t.fieldIndex(QStringLiteral("PreIteTipo"));
    const int companyColumn = t.fieldIndex(QStringLiteral("EmpCodigo"));
    const int clientColumn = t.fieldIndex(QStringLiteral("CliCodigo"));
    std::vector<FileToFetch> items;
    for (int i = 0; i < t.visibleRowCount(); ++i) {
        const QString localName = t.valueAt(i, idColumn) + u'_' + t.valueAt(i, fileColumn);
        const QString rowKind = t.valueAt(i, kindColumn);
        QString url;
        if (rowKind == QLatin1String("M"))
            url = UrlServidor + QStringLiteral("/musicas/") + localName;
        else if (rowKind == QLatin1String("V"))
            url = UrlServidor + QStringLiteral("/vinhetas/") + t.valueAt(i, companyColumn) + u'/'
                + t.valueAt(i, clientColumn) + u'/' + localName;
        else
            continue;
        items.push_back({url, LocalFilePath(taContingencia, t.valueAt(i, idColumn), t.valueAt(i, fileColumn)),
                         t.valueAt(i, fileColumn)});
    }
    return items;
}

std::vector<TfrmPrincipal::FileToFetch> TfrmPrincipal::CommercialFilesToFetch()
{
    // The navigator hides for the pass (the progress line shows beneath it); the link between
    // blocks and commercials stays on while events run.
    if (pnBloco)
        pnBloco->hide();
    std::vector<FileToFetch> items;
    VisitAllCommercials([&](const MemTable& t, int i) {
        const QString advertiser = t.valueAt(i, t.fieldIndex(QStringLiteral("AnuID")));
        const QString id = t.valueAt(i, t.fieldIndex(QStringLiteral("ComID")));
        const QString fileName = t.valueAt(i, t.fieldIndex(QStringLiteral("ComArquivo")));
        const QString url = UrlServidor + QStringLiteral("/comerciais/") + TrimControls(advertiser) + u'/' + TrimControls(id)
            + u'_' + TrimControls(fileName);
        items.push_back({url, LocalFilePath(taComercial, id, fileName), fileName});
    });
    return items;
}

void TfrmPrincipal::AnalisaAudios(bool Comercial, std::function<void()> whenFinished)
{
    // IdHTTP1 carries one transfer at a time: a pass asked for while another download runs
    // follows it. Asked for twice meanwhile, it runs once, on the table as it then stands.
    downloadQueue.run([this, Comercial](DownloadQueue::Finished finished) { StartPass(Comercial, std::move(finished)); },
                      std::move(whenFinished), Comercial ? kCommercialPass : kContingencyPass);
}

void TfrmPrincipal::StartPass(bool Comercial, DownloadQueue::Finished finished)
{
    auto pass = std::make_shared<DownloadPass>();
    pass->commercial = Comercial;
    pass->finished = std::move(finished);
    try {
        pass->items = Comercial ? CommercialFilesToFetch() : ContingencyFilesToFetch();
    } catch (...) {
        // An error of the walk itself ends the pass.
        FinishPass(pass);
        throw;
    }
    ContinuePass(pass);
}

void TfrmPrincipal::ContinuePass(const std::shared_ptr<DownloadPass>& pass)
{
    // Files one after the other in table order; a failed download does not stop the pass. A
    // file on disk (also one an earlier row of this pass fetched) is not fetched again.
    while (pass->nextIndex < pass->items.size()) {
        const FileToFetch item = pass->items[pass->nextIndex++];
        if (item.local.isEmpty() || QFileInfo(item.local).isFile())
            continue;
        QPointer<TfrmPrincipal> self(this);
        if (DownloadTo(item.url, item.local, item.shownName, [self, pass] {
                if (self)
                    self->ContinuePass(pass);
            }))
            return;
    }
    FinishPass(pass);
}

void TfrmPrincipal::FinishPass(const std::shared_ptr<DownloadPass>& pass)
{
    if (pass->commercial)
        HabilitaOpcoesBloco(true);
    // The queue runs the callers' end steps, then what waits for IdHTTP1.
    const DownloadQueue::Finished finished = std::move(pass->finished);
    pass->finished = nullptr;
    if (finished)
        finished();
}

void TfrmPrincipal::IdHTTP1WorkBegin(qint64 AWorkCountMax)
{
    iBytesToTransfer = uint32_t(quint64(AWorkCountMax) & 0xFFFFFFFFu);
    if (cxGrid1)
        cxGrid1->setEnabled(false);
    if (cxGrid2)
        cxGrid2->setEnabled(false);
}

void TfrmPrincipal::IdHTTP1Work(qint64 AWorkCount)
{
    const bool contingencyShown = pnBloco && !pnBloco->isHidden();
    QLabel* progressLabel = contingencyShown ? LStatus : LabelStatusComercial;
    if (!progressLabel)
        return;
    // The file in transit; the package of the first load names the current contingency row.
    QString localName = nameInTransfer;
    if (localName.isEmpty())
        localName = contingencyShown ? cdsContingencia->value(QStringLiteral("PreIteArquivo"))
                            : cdsComerciais->value(QStringLiteral("ComArquivo"));
    const QLocale local = QLocale::system();
    progressLabel->setText(QStringLiteral("Baixando ") + localName + QStringLiteral(" - ")
                    + FormatKilobytes(double(AWorkCount), local) + QStringLiteral(" de ")
                    + FormatKilobytes(double(iBytesToTransfer), local));
    progressLabel->repaint();
}

void TfrmPrincipal::IdHTTP1WorkEnd()
{
    if (LStatus)
        LStatus->clear();
    iBytesToTransfer = 0;
    if (cxGrid1)
        cxGrid1->setEnabled(true);
    if (cxGrid2)
        cxGrid2->setEnabled(true);
}
