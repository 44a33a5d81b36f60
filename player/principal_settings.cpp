// Settings file and the stream-list tables: read once at start-up (created with its defaults when
// missing), written whole at every switch of the current entry and at exit.
#include "principal.h"

#include "ini_file.h"
#include "link_label.h"
#include "memtable.h"

namespace {

const QString kConfiguracao = QStringLiteral("Configuracao");
const QString kUrl = QStringLiteral("URL");
const QString kS = QStringLiteral("S");

// Keeps both stream lists' views from following while rows are added, on every road out.
class ControlsPaused {
public:
    ControlsPaused(MemTable& a, MemTable& b) : a_(a), b_(b)
    {
        a_.DisableControls();
        b_.DisableControls();
    }
    ~ControlsPaused()
    {
        a_.EnableControls();
        b_.EnableControls();
    }
    ControlsPaused(const ControlsPaused&) = delete;
    ControlsPaused& operator=(const ControlsPaused&) = delete;

private:
    MemTable& a_;
    MemTable& b_;
};

void defineStreamFields(MemTable& tabela)
{
    tabela.addStringField(QStringLiteral("Descricao"), 100);
    tabela.addStringField(QStringLiteral("Caminho"), 500);
    tabela.addStringField(QStringLiteral("Contingencia"), 1);
    tabela.addStringField(QStringLiteral("Comerciais"), 1);
}

}  // namespace

const QString TfrmPrincipal::kCreditosPadrao =
    QStringLiteral("Zorvo Streaming Player - Zorvo Mídia Ltda. © 2026 - Todos os direitos reservados");
const QString TfrmPrincipal::kURLCreditosPadrao = QStringLiteral("https://www.zorvo.com.br/");

QString TfrmPrincipal::ArquivoConfiguracao() const
{
    return svc.settingsFile;
}

void TfrmPrincipal::CriaTabelas()
{
    cdsListaUrl = std::make_unique<MemTable>(QStringLiteral("cdsListaUrl"));
    defineStreamFields(*cdsListaUrl);
    cdsListaUrl->Open();

    cdsListaUrlTemp = std::make_unique<MemTable>(QStringLiteral("cdsListaUrlTemp"));
    defineStreamFields(*cdsListaUrlTemp);
    cdsListaUrlTemp->Open();

    cdsContingencia = std::make_unique<MemTable>(QStringLiteral("cdsContingencia"));
    static const std::pair<const char*, int> contingencia[] = {
        {"PreIteCodigo", 4}, {"PreIteNome", 68}, {"PreIteArquivo", 56}, {"CodigoExterno", 4},
        {"PreCodigo", 2}, {"PreIteDuracao", 3}, {"PreIteDuracaoExtenso", 5}, {"EmpCodigo", 1},
        {"CliCodigo", 1}, {"PreID", 26}, {"PreIteOrdem", 3}, {"PreIteTipo", 1},
    };
    for (const auto& [nome, largura] : contingencia)
        cdsContingencia->addStringField(QString::fromLatin1(nome), largura);
    cdsContingencia->Open();

    cdsBloco = std::make_unique<MemTable>(QStringLiteral("cdsBloco"));
    cdsBloco->addStringField(QStringLiteral("BloBloco"), 5);
    cdsBloco->Open();

    cdsComerciais = std::make_unique<MemTable>(QStringLiteral("cdsComerciais"));
    cdsComerciais->addStringField(QStringLiteral("BloBloco"), 5);
    cdsComerciais->addField(QStringLiteral("DisComCodigo"), FieldType::Integer);
    cdsComerciais->addStringField(QStringLiteral("ComArquivo"), 100);
    cdsComerciais->addStringField(QStringLiteral("ComNome"), 100);
    cdsComerciais->addField(QStringLiteral("ComDuracaoSegundos"), FieldType::Float);
    cdsComerciais->addStringField(QStringLiteral("ComDuracaoTexto"), 5);
    cdsComerciais->addField(QStringLiteral("DisComOrdem"), FieldType::Integer);
    cdsComerciais->addStringField(QStringLiteral("AnuID"), 50);
    cdsComerciais->addStringField(QStringLiteral("ComID"), 50);
    cdsComerciais->Open();
    cdsComerciais->setIndexFieldName(QStringLiteral("BloBloco"));
    cdsComerciais->setMaster(cdsBloco.get(), QStringLiteral("BloBloco"), QStringLiteral("BloBloco"));
}

void TfrmPrincipal::CarregaConfiguracao()
{
    IniFile ini(ArquivoConfiguracao());
    if (!ini.exists())
        CriaConfiguracaoPadrao();

    iConfOpen = ini.readInteger(kConfiguracao, QStringLiteral("iConfOpen"), 0);
    iTimerContingencia = ini.readInteger(kConfiguracao, QStringLiteral("iTimerContingencia"), 10);
    sAutoPlay = ini.readString(kConfiguracao, QStringLiteral("sAutoPlay"), kS);
    sMinimized = ini.readString(kConfiguracao, QStringLiteral("sMinimized"), QStringLiteral("N"));
    sCreditos = ini.readString(kConfiguracao, QStringLiteral("sCreditos"), kCreditosPadrao);
    sURLCreditos = ini.readString(kConfiguracao, QStringLiteral("sURLCreditos"), kURLCreditosPadrao);
    iPlayerAtual = ini.readInteger(kConfiguracao, QStringLiteral("iPlayerAtual"), -1);
    sIdFilial = ini.readString(kConfiguracao, QStringLiteral("sIdFilial"), QString());

    sAutoPlayTemp = sAutoPlay;
    sMinimizedTemp = sMinimized;
    iTimerContingenciaTemp = iTimerContingencia;

    LCreditos->setText(sCreditos);
    LCreditos->setUrl(sURLCreditos);

    {
        ControlsPaused pausa(*cdsListaUrl, *cdsListaUrlTemp);
        const int n = ini.readInteger(kUrl, QStringLiteral("noStreaming"), 0);
        auto adiciona = [&ini](MemTable& tabela, int i) {
            const QString sufixo = QString::number(i);
            tabela.Append();
            tabela.setValue(QStringLiteral("Descricao"), ini.readString(kUrl, QStringLiteral("sDescricao") + sufixo, {}));
            tabela.setValue(QStringLiteral("Caminho"), ini.readString(kUrl, QStringLiteral("sUrl") + sufixo, {}));
            tabela.setValue(QStringLiteral("Contingencia"),
                            ini.readString(kUrl, QStringLiteral("sContingencia") + sufixo, {}));
            tabela.setValue(QStringLiteral("Comerciais"), ini.readString(kUrl, QStringLiteral("sComerciais") + sufixo, {}));
            tabela.Post();
        };
        for (int i = 0; i < n; ++i) {
            adiciona(*cdsListaUrl, i);
            adiciona(*cdsListaUrlTemp, i);
        }
    }
    cdsListaUrl->First();
    cdsListaUrlTemp->First();

    // The window always starts compact, whatever iConfOpen says.
    if (height() != kAlturaCompacta)
        AlternaArea(false, nullptr);
}

void TfrmPrincipal::CriaConfiguracaoPadrao()
{
    IniFile ini(ArquivoConfiguracao());
    if (ini.exists())
        return;
    ini.writeInteger(kConfiguracao, QStringLiteral("iConfOpen"), 0);
    ini.writeInteger(kConfiguracao, QStringLiteral("iTimerContingencia"), 10);
    ini.writeString(kConfiguracao, QStringLiteral("sAutoPlay"), kS);
    ini.writeString(kConfiguracao, QStringLiteral("sMinimized"), QStringLiteral("N"));
    ini.writeString(kConfiguracao, QStringLiteral("sCreditos"), kCreditosPadrao);
    ini.writeString(kConfiguracao, QStringLiteral("sURLCreditos"), kURLCreditosPadrao);
    ini.writeInteger(kConfiguracao, QStringLiteral("iPlayerAtual"), 0);
    ini.writeString(kConfiguracao, QStringLiteral("sIdFilial"), QString());
    ini.writeInteger(kUrl, QStringLiteral("noStreaming"), 0);
}

void TfrmPrincipal::SalvaConfiguracao()
{
    IniFile ini(ArquivoConfiguracao());

    // Finishes a pending insert or edit (posted when modified, which runs the editor's checks; a
    // rejected row throws and nothing is written).
    cdsListaUrlTemp->Last();

    ini.writeInteger(kConfiguracao, QStringLiteral("iConfOpen"), iConfOpen);
    ini.writeInteger(kConfiguracao, QStringLiteral("iTimerContingencia"), iTimerContingenciaTemp);
    ini.writeString(kConfiguracao, QStringLiteral("sAutoPlay"), sAutoPlayTemp);
    ini.writeString(kConfiguracao, QStringLiteral("sMinimized"), sMinimizedTemp);
    ini.writeString(kConfiguracao, QStringLiteral("sCreditos"), sCreditos);
    ini.writeString(kConfiguracao, QStringLiteral("sURLCreditos"), sURLCreditos);
    ini.writeInteger(kConfiguracao, QStringLiteral("iPlayerAtual"), iPlayerAtual);
    ini.writeString(kConfiguracao, QStringLiteral("sIdFilial"), sIdFilial);

    ini.writeInteger(kUrl, QStringLiteral("noStreaming"), cdsListaUrlTemp->RecordCount());

    MemTable& t = *cdsListaUrlTemp;
    t.First();
    for (int i = 0; !t.Eof() && i < t.RecordCount(); ++i) {
        const QString sufixo = QString::number(i);
        ini.writeString(kUrl, QStringLiteral("sDescricao") + sufixo, t.value(QStringLiteral("Descricao")));
        ini.writeString(kUrl, QStringLiteral("sUrl") + sufixo, t.value(QStringLiteral("Caminho")));
        ini.writeString(kUrl, QStringLiteral("sContingencia") + sufixo, t.value(QStringLiteral("Contingencia")));
        ini.writeString(kUrl, QStringLiteral("sComerciais") + sufixo, t.value(QStringLiteral("Comerciais")));
        t.Next();
    }
}
