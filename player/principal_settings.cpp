// Settings file and the stream-list tables: read once at start-up (created with its defaults when
// missing), written whole at every switch of the current entry and at exit. A file that cannot
// be read or written never holds up what plays: the operator is told once per run, by a notice
// that waits for nobody, and the player goes on. A file that exists but cannot be read is never
// written in that run: it would lose the stream list that the player could not see.
#include "principal.h"

#include <QPointer>
#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <vector>

#include "defer.h"
#include "dialogs.h"
#include "ini_file.h"
#include "link_label.h"
#include "memtable.h"

namespace {

const QString kSettingsSection = QStringLiteral("Configuracao");
const QString kUrl = QStringLiteral("URL");
const QString kS = QStringLiteral("S");

void defineStreamFields(MemTable& table)
{
    table.addStringField(QStringLiteral("Descricao"), 100);
    table.addStringField(QStringLiteral("Caminho"), 500);
    table.addStringField(QStringLiteral("Contingencia"), 1);
    table.addStringField(QStringLiteral("Comerciais"), 1);
}

}  // namespace

const QString TfrmPrincipal::kDefaultCredits =
    QStringLiteral("Zorvo Streaming Player - Zorvo Mídia Ltda. © 2026 - Todos os direitos reservados");
const QString TfrmPrincipal::kDefaultCreditsUrl = QStringLiteral("https://www.zorvo.com.br/");

QString TfrmPrincipal::SettingsFilePath() const
{
    return svc.settingsFile;
}

void TfrmPrincipal::CreateTables()
{
    cdsListaUrl = std::make_unique<MemTable>(QStringLiteral("cdsListaUrl"));
    defineStreamFields(*cdsListaUrl);
    cdsListaUrl->Open();

    cdsListaUrlTemp = std::make_unique<MemTable>(QStringLiteral("cdsListaUrlTemp"));
    defineStreamFields(*cdsListaUrlTemp);
    cdsListaUrlTemp->Open();

    cdsContingencia = std::make_unique<MemTable>(QStringLiteral("cdsContingencia"));
    static const std::pair<const char*, int> contingency[] = {
        {"PreIteCodigo", 4}, {"PreIteNome", 68}, {"PreIteArquivo", 56}, {"CodigoExterno", 4},
        {"PreCodigo", 2}, {"PreIteDuracao", 3}, {"PreIteDuracaoExtenso", 5}, {"EmpCodigo", 1},
        {"CliCodigo", 1}, {"PreID", 26}, {"PreIteOrdem", 3}, {"PreIteTipo", 1},
    };
    for (const auto& [name, columnWidth] : contingency)
        cdsContingencia->addStringField(QString::fromLatin1(name), columnWidth);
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

void TfrmPrincipal::ReportSettingsWriteFailure(const std::exception& e, bool now)
{
    ReportSettingsFailure(QString::fromUtf8(e.what()), now);
}

void TfrmPrincipal::ReportSettingsFailure(const QString& text, bool now)
{
    if (formDestroyed) {  // the exit's own save: nobody is left to answer, a log may be read
        std::fprintf(stderr, "Zorvo Streaming Player: settings not saved at exit: %s\n",
                     qUtf8Printable(QString(text).replace(u'\n', u' ').replace(u'\r', u' ')));
        return;
    }
    if (settingsFailureReported)
        return;
    settingsFailureReported = true;
    if (now) {
        svc.dialogs.showError(text);
        return;
    }
    // Shown once the window is up; a notice holds up neither what is under way nor a station
    // with nobody at the screen.
    QPointer<TfrmPrincipal> self(this);
    defer([self, text] {
        if (self && !self->windowClosing)
            self->svc.dialogs.showErrorNotice(text);
    });
}

void TfrmPrincipal::CarregaConfiguracao()
{
    IniFile ini(SettingsFilePath());
    if (!ini.exists()) {
        // A folder that cannot be written still gives a player with the read defaults.
        try {
            CriaConfiguracaoPadrao();
        } catch (const IniWriteError& e) {
            ReportSettingsWriteFailure(e, false);
        }
    }
    ini.beginUpdate();  // the file is read once for the whole load
    if (!ini.readFailure().isEmpty()) {
        // Read as if empty (every read default), and left alone.
        settingsUnreadable = true;
        ReportSettingsFailure(QStringLiteral("Unable to read %1: %2").arg(ini.path(), ini.readFailure()), false);
    }

    iConfOpen = ini.readInteger(kSettingsSection, QStringLiteral("iConfOpen"), 0);
    // Into the range the panel's up-down allows, so the timer and the panel agree.
    iTimerContingencia = std::clamp(ini.readInteger(kSettingsSection, QStringLiteral("iTimerContingencia"), 10),
                                    kDelayMinSeconds, kDelayMaxSeconds);
    sAutoPlay = ini.readString(kSettingsSection, QStringLiteral("sAutoPlay"), kS);
    sMinimized = ini.readString(kSettingsSection, QStringLiteral("sMinimized"), QStringLiteral("N"));
    sCreditos = ini.readString(kSettingsSection, QStringLiteral("sCreditos"), kDefaultCredits);
    sURLCreditos = ini.readString(kSettingsSection, QStringLiteral("sURLCreditos"), kDefaultCreditsUrl);
    iPlayerAtual = ini.readInteger(kSettingsSection, QStringLiteral("iPlayerAtual"), -1);
    sIdFilial = ini.readString(kSettingsSection, QStringLiteral("sIdFilial"), QString());

    sAutoPlayTemp = sAutoPlay;
    sMinimizedTemp = sMinimized;
    iTimerContingenciaTemp = iTimerContingencia;

    LCreditos->setText(sCreditos);
    LCreditos->setUrl(sURLCreditos);

    {
        // Both stream lists' views stop following while rows are added, on every road out.
        const ControlsOff listOff(*cdsListaUrl);
        const ControlsOff editedListOff(*cdsListaUrlTemp);
        // A damaged count must not keep start-up (and every save after it) busy for ever.
        const int n = std::min(ini.readInteger(kUrl, QStringLiteral("noStreaming"), 0), kMaxStreamEntries);
        auto adiciona = [&ini](MemTable& table, int i) {
            const QString sufixo = QString::number(i);
            table.Append();
            table.setValue(QStringLiteral("Descricao"), ini.readString(kUrl, QStringLiteral("sDescricao") + sufixo, {}));
            table.setValue(QStringLiteral("Caminho"), ini.readString(kUrl, QStringLiteral("sUrl") + sufixo, {}));
            table.setValue(QStringLiteral("Contingencia"),
                            ini.readString(kUrl, QStringLiteral("sContingencia") + sufixo, {}));
            table.setValue(QStringLiteral("Comerciais"), ini.readString(kUrl, QStringLiteral("sComerciais") + sufixo, {}));
            table.Post();
        };
        for (int i = 0; i < n; ++i) {
            adiciona(*cdsListaUrl, i);
            adiciona(*cdsListaUrlTemp, i);
        }
    }
    cdsListaUrl->First();
    cdsListaUrlTemp->First();

    // The window always starts compact, whatever iConfOpen says.
    if (height() != kCompactHeight)
        AlternaArea(false, nullptr);
}

void TfrmPrincipal::CriaConfiguracaoPadrao()
{
    IniFile ini(SettingsFilePath());
    if (ini.exists())
        return;
    ini.beginUpdate();
    ini.writeInteger(kSettingsSection, QStringLiteral("iConfOpen"), 0);
    ini.writeInteger(kSettingsSection, QStringLiteral("iTimerContingencia"), 10);
    ini.writeString(kSettingsSection, QStringLiteral("sAutoPlay"), kS);
    ini.writeString(kSettingsSection, QStringLiteral("sMinimized"), QStringLiteral("N"));
    ini.writeString(kSettingsSection, QStringLiteral("sCreditos"), kDefaultCredits);
    ini.writeString(kSettingsSection, QStringLiteral("sURLCreditos"), kDefaultCreditsUrl);
    ini.writeInteger(kSettingsSection, QStringLiteral("iPlayerAtual"), 0);
    ini.writeString(kSettingsSection, QStringLiteral("sIdFilial"), QString());
    ini.writeInteger(kUrl, QStringLiteral("noStreaming"), 0);
    ini.commit();
}

void TfrmPrincipal::SalvaConfiguracao()
{
    // The rows as posted. A row open in the editor stays open, with its input, and out of the
    // file: a new one is left out, an edited one keeps the values it had. The editor's checks
    // belong to its own buttons; a switch or a block's end never waits on them.
    MemTable& t = *cdsListaUrlTemp;
    const bool rowOpen = t.State() == DataSetState::dsEdit || t.State() == DataSetState::dsInsert;
    if (!rowOpen)
        t.Last();
    static const QString fields[] = {QStringLiteral("Descricao"), QStringLiteral("Caminho"),
                                     QStringLiteral("Contingencia"), QStringLiteral("Comerciais")};
    std::vector<std::array<QString, 4>> rowLines;
    for (int pos = 0; pos < t.visibleRowCount(); ++pos) {
        const bool isCurrent = rowOpen && pos == t.currentPosition();
        if (isCurrent && t.State() == DataSetState::dsInsert)
            continue;
        if (isCurrent) {
            rowLines.push_back(streamRowBeforeEdit);
            continue;
        }
        std::array<QString, 4> rowIndex;
        for (size_t f = 0; f < rowIndex.size(); ++f)
            rowIndex[f] = t.valueAt(pos, t.fieldIndex(fields[f]));
        rowLines.push_back(rowIndex);
    }

    if (settingsUnreadable)
        return;
    IniFile ini(SettingsFilePath());
    ini.beginUpdate();  // one file write for the whole save

    ini.writeInteger(kSettingsSection, QStringLiteral("iConfOpen"), iConfOpen);
    ini.writeInteger(kSettingsSection, QStringLiteral("iTimerContingencia"), iTimerContingenciaTemp);
    ini.writeString(kSettingsSection, QStringLiteral("sAutoPlay"), sAutoPlayTemp);
    ini.writeString(kSettingsSection, QStringLiteral("sMinimized"), sMinimizedTemp);
    ini.writeString(kSettingsSection, QStringLiteral("sCreditos"), sCreditos);
    ini.writeString(kSettingsSection, QStringLiteral("sURLCreditos"), sURLCreditos);
    ini.writeInteger(kSettingsSection, QStringLiteral("iPlayerAtual"), iPlayerAtual);
    ini.writeString(kSettingsSection, QStringLiteral("sIdFilial"), sIdFilial);

    ini.writeInteger(kUrl, QStringLiteral("noStreaming"), int(rowLines.size()));

    static const QString keys[] = {QStringLiteral("sDescricao"), QStringLiteral("sUrl"),
                                     QStringLiteral("sContingencia"), QStringLiteral("sComerciais")};
    for (size_t i = 0; i < rowLines.size(); ++i) {
        const QString sufixo = QString::number(i);
        for (size_t f = 0; f < std::size(keys); ++f)
            ini.writeString(kUrl, keys[f] + sufixo, rowLines[i][f]);
    }
    ini.commit();
}
