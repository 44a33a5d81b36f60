// File downloads: the file check of both lists, one download through IdHTTP1, the local names
// and the progress line.
#include "principal.h"

#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QSaveFile>
#include <QTableView>
#include <cmath>

#include "http_client.h"
#include "memtable.h"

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
    const long long centesimos = std::llround(kb * 100.0);
    QString inteiro = QString::number(centesimos / 100).rightJustified(4, u'0');
    const QString grupo = locale.groupSeparator();
    for (qsizetype i = inteiro.size() - 3; i > 0; i -= 3)
        inteiro.insert(i, grupo);
    return inteiro + locale.decimalPoint() + QString::number(centesimos % 100).rightJustified(2, u'0')
        + QStringLiteral(" KB");
}

QString TfrmPrincipal::LocalFilePath(TTipoArquivo ATipoArquivo) const
{
    QString pasta;
    QString nome;
    switch (ATipoArquivo) {
    case taContingencia:
        pasta = sPastaAudios;
        nome = TrimControls(cdsContingencia->value(QStringLiteral("PreID"))) + u'_'
            + TrimControls(cdsContingencia->value(QStringLiteral("PreIteArquivo")));
        break;
    case taComercial:
        pasta = sPastaComerciais;
        nome = TrimControls(cdsComerciais->value(QStringLiteral("ComID"))) + u'_'
            + TrimControls(cdsComerciais->value(QStringLiteral("ComArquivo")));
        break;
    case taHoraCerta:
        pasta = sPastaHoras;
        nome = QStringLiteral("Horas.zip");
        break;
    }
    if (pasta.isEmpty() || !staysInFolder(nome))
        return QString();
    return pasta + u'/' + nome;
}

std::shared_ptr<HttpClient> TfrmPrincipal::CreateDownloadClient()
{
    auto cliente = std::make_shared<HttpClient>();
    cliente->setHeader("Accept", "text/html, */*");
    cliente->setUserAgent(HttpClient::kDefaultUserAgent);
    cliente->setCookiesEnabled(true);
    cliente->setTimeouts(kDownloadConnectTimeoutMs, kDownloadReadTimeoutMs);
    cliente->onWorkBegin = [this](qint64 max) { IdHTTP1WorkBegin(max); };
    cliente->onWork = [this](qint64 count) { IdHTTP1Work(count); };
    cliente->onWorkEnd = [this] { IdHTTP1WorkEnd(); };
    return cliente;
}

void TfrmPrincipal::DesconectaDownload()
{
    if (IdHTTP1 && IdHTTP1->connected())
        IdHTTP1->disconnect();
}

void TfrmPrincipal::BaixaArquivo(const QString& URLArquivo, TTipoArquivo ATipoArquivo)
{
    // 1. The local name from the current rows, before anything moves them.
    const QString arquivo = LocalFilePath(ATipoArquivo);
    if (arquivo.isEmpty())
        return;  // a name that would leave its folder: skipped like a failed download

    // 2.
    if (SemInternet)
        return;

    // 3.
    try {
        // 4.
        const QString pasta = QFileInfo(arquivo).path();
        if (!QFileInfo(pasta).isDir())
            QDir().mkdir(pasta);

        // 5. The transfer keeps its client alive even if the window lets go of it meanwhile.
        const std::shared_ptr<HttpClient> cliente = IdHTTP1;
        HttpReply reply = cliente->get(keepTrailingBlanks(URLArquivo));
        if (!reply.ok())
            return;

        // 6. Written beside its final name and renamed into place only when complete.
        QSaveFile destino(arquivo);
        destino.setDirectWriteFallback(false);
        if (destino.open(QIODevice::WriteOnly) && destino.write(reply.body) == reply.body.size())
            destino.commit();
        // 7. get() has ended its transfer: the connection is closed already.
    } catch (...) {
        // dropped: the file is tried again at the next pass
    }
}

void TfrmPrincipal::AnalisaAudios(bool Comercial)
{
    // 1.
    HttpClient::AntiFreezeScope antiFreeze;

    // The walk keeps its own row number: other work run by the message loop during a transfer
    // (playback) may move the table's cursor, which must not make the walk skip or repeat rows.
    auto percorre = [](MemTable& tabela, const std::function<void()>& linha) {
        for (int rec = 1; rec <= tabela.RecordCount(); ++rec) {
            tabela.setRecNo(rec);
            if (tabela.RecNo() != rec)
                break;
            linha();
        }
        tabela.Last();
        tabela.Next();  // past the last row, as a walk to the end leaves it
    };

    if (Comercial) {
        // 2.
        HabilitaOpcoesBloco(false);
        try {
            percorre(*cdsComerciais, [this] {
                const QString local = LocalFilePath(taComercial);
                if (local.isEmpty() || QFileInfo(local).isFile())
                    return;
                const QString url = UrlServidor + QStringLiteral("/comerciais/")
                    + TrimControls(cdsComerciais->value(QStringLiteral("AnuID"))) + u'/'
                    + TrimControls(cdsComerciais->value(QStringLiteral("ComID"))) + u'_'
                    + TrimControls(cdsComerciais->value(QStringLiteral("ComArquivo")));
                BaixaArquivo(url, taComercial);
            });
        } catch (...) {
            HabilitaOpcoesBloco(true);
            throw;
        }
        HabilitaOpcoesBloco(true);
        return;
    }

    // 3.
    percorre(*cdsContingencia, [this] {
        const QString local = LocalFilePath(taContingencia);
        if (local.isEmpty() || QFileInfo(local).isFile())
            return;
        const QString tipo = cdsContingencia->value(QStringLiteral("PreIteTipo"));
        const QString nome =
            cdsContingencia->value(QStringLiteral("PreID")) + u'_' + cdsContingencia->value(QStringLiteral("PreIteArquivo"));
        if (tipo == QLatin1String("M")) {
            BaixaArquivo(UrlServidor + QStringLiteral("/musicas/") + nome, taContingencia);
        } else if (tipo == QLatin1String("V")) {
            BaixaArquivo(UrlServidor + QStringLiteral("/vinhetas/") + cdsContingencia->value(QStringLiteral("EmpCodigo"))
                             + u'/' + cdsContingencia->value(QStringLiteral("CliCodigo")) + u'/' + nome,
                         taContingencia);
        }
    });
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
    const bool contingencia = pnBloco && !pnBloco->isHidden();
    QLabel* rotulo = contingencia ? LStatus : LabelStatusComercial;
    if (!rotulo)
        return;
    const QString nome = contingencia ? cdsContingencia->value(QStringLiteral("PreIteArquivo"))
                                      : cdsComerciais->value(QStringLiteral("ComArquivo"));
    const QLocale local = QLocale::system();
    rotulo->setText(QStringLiteral("Baixando ") + nome + QStringLiteral(" - ")
                    + FormatKilobytes(double(AWorkCount), local) + QStringLiteral(" de ")
                    + FormatKilobytes(double(iBytesToTransfer), local));
    rotulo->repaint();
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
