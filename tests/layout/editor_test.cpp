// Stream-list editor of the settings panel and the start-up options.
#include <QCheckBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTableView>

#include "ini_file.h"
#include "layout_fixture.h"
#include "memtable.h"
#include "memtable_model.h"
#include "pngbutton.h"

using Editor = LayoutFixture;

namespace {
// The dialog texts are compared exactly, so any change to this wording must be mirrored here.
const QString kDescricaoFalta = QStringLiteral("A descrição do endereço da streaming deve ser informada.");
const QString kCaminhoFalta = QStringLiteral("O caminho da streaming deve ser informado.");
const QString kReinicie = QStringLiteral("Reinicie o aplicativo para que as alterações tenham efeito.");

// Which of the five list buttons are enabled, in order Novo, Alterar, Salvar, Cancelar, Excluir.
std::vector<bool> buttons(const TfrmPrincipal& w)
{
    // The order must match kBrowse and kEditing below.
    return {w.BNovoURL->isEnabled(), w.BAlterarURL->isEnabled(), w.BSalvarURL->isEnabled(),
            w.BCancelarURL->isEnabled(), w.BExcluirURL->isEnabled()};
}
// In browse mode, only Novo, Alterar and Excluir are enabled.
const std::vector<bool> kBrowse{true, true, false, false, true};
// While a row is open, only Salvar and Cancelar are enabled.
const std::vector<bool> kEditing{false, false, true, true, false};
}  // namespace

// The description is validated before the address. A description of blanks and control characters
// counts as missing. A valid row raises the restart notice with an Information icon, and every
// outcome ends back in browse mode with the grid read-only.
TEST_F(Editor, SalvarChecksDescriptionThenAddress)
{
    const struct { QString descricao; QString caminho; QString box; DialogIcon icon; } cases[] = {
        {"", "", kDescricaoFalta, DialogIcon::Warning},
        {" \t\x01", "http://127.0.0.1:8000/a", kDescricaoFalta, DialogIcon::Warning},
        {"Rádio", "   ", kCaminhoFalta, DialogIcon::Warning},
        {"Rádio", "http://127.0.0.1:8000/a", kReinicie, DialogIcon::Information},
    };
    // Each entry is description, address, contingency flag and commercial flag, separated by
    // pipes, as the flag test further down shows.
    TfrmPrincipal& w = open({"Rede|http://127.0.0.1:8000/live|N|N"});
    for (const auto& c : cases) {
        dialogs.clear();
        // The row count is taken for each case, because a successful save adds a row that later
        // cases start from.
        const int rows = w.cdsListaUrlTemp->RecordCount();
        w.BNovoURLClick();
        EXPECT_EQ(buttons(w), kEditing);
        EXPECT_TRUE(w.GridEditable());
        w.cdsListaUrlTemp->setValue("Descricao", c.descricao);
        w.cdsListaUrlTemp->setValue("Caminho", c.caminho);
        w.RunEvent([&] { w.BSalvarURLClick(); });

        ASSERT_EQ(dialogs.shown().size(), 1u) << c.box.toStdString();
        EXPECT_EQ(dialogs.shown()[0].text, c.box);
        EXPECT_EQ(dialogs.shown()[0].icon, c.icon);
        EXPECT_EQ(dialogs.shown()[0].buttons, DialogButtons::Ok);
        EXPECT_EQ(dialogs.shown()[0].caption, ApplicationTitle());
        // A rejected save leaves the insert open, so Cancelar must be called to return the list to
        // its earlier size.
        if (c.icon == DialogIcon::Warning) {
            // The row stays open with the operator's input; Cancelar drops it.
            EXPECT_EQ(w.cdsListaUrlTemp->State(), DataSetState::dsInsert);
            EXPECT_EQ(w.cdsListaUrlTemp->value("Descricao"), c.descricao);
            w.BCancelarURLClick();
            EXPECT_EQ(w.cdsListaUrlTemp->RecordCount(), rows);
        } else {
            EXPECT_EQ(w.cdsListaUrlTemp->RecordCount(), rows + 1);
        }
        EXPECT_EQ(w.cdsListaUrlTemp->State(), DataSetState::dsBrowse);
        EXPECT_EQ(buttons(w), kBrowse);
        EXPECT_FALSE(w.GridEditable());
    }
    // Nothing of this reaches the running list.
    EXPECT_EQ(w.cdsListaUrl->RecordCount(), 1);
    // The running list still holds the single entry that was loaded at start.
    EXPECT_EQ(w.cdsListaUrl->value("Descricao"), "Rede");
}

// Alterar followed by Salvar changes only the edited copy. The running list keeps the old address,
// and no stream is created, because the change needs a restart to take effect.
TEST_F(Editor, AlterarKeepsEditsInTheEditedListOnly)
{
    TfrmPrincipal& w = open({"Rede|http://127.0.0.1:8000/live|N|N"});
    w.BAlterarURLClick();
    EXPECT_EQ(w.cdsListaUrlTemp->State(), DataSetState::dsEdit);
    w.cdsListaUrlTemp->setValue("Caminho", "http://127.0.0.1:9000/outra");
    w.RunEvent([&] { w.BSalvarURLClick(); });
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, kReinicie);
    EXPECT_EQ(w.cdsListaUrlTemp->value("Caminho"), "http://127.0.0.1:9000/outra");
    EXPECT_EQ(w.cdsListaUrl->value("Caminho"), "http://127.0.0.1:8000/live");
    // Calling rfind with a start position of 0 tests whether the recorded call begins with
    // "streamCreate".
    EXPECT_TRUE(audio.calls.end() == std::find_if(audio.calls.begin(), audio.calls.end(), [](const std::string& c) {
                    return c.rfind("streamCreate", 0) == 0;
                }));
}

// Delete asks a Yes/No question first. Answering No keeps both rows. Answering Yes removes the row
// from the edited copy only, and the running list keeps two.
TEST_F(Editor, DeleteAsksFirstAndNoKeepsTheRow)
{
    TfrmPrincipal& w = open({"Um|http://127.0.0.1:8000/1|N|N", "Dois|http://127.0.0.1:8000/2|N|N"});
    dialogs.queueAnswer(DialogAnswer::No);
    w.RunEvent([&] { w.BExcluirURLClick(); });
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, "Deseja realmente excluir esse caminho de streaming?");
    EXPECT_EQ(dialogs.shown()[0].icon, DialogIcon::Question);
    EXPECT_EQ(dialogs.shown()[0].buttons, DialogButtons::YesNo);
    EXPECT_EQ(w.cdsListaUrlTemp->RecordCount(), 2);

    dialogs.clear();
    dialogs.queueAnswer(DialogAnswer::Yes);
    w.RunEvent([&] { w.BExcluirURLClick(); });
    // After the clear, the Yes pass records two dialogs: the question, then the restart notice.
    ASSERT_EQ(dialogs.shown().size(), 2u);
    EXPECT_EQ(dialogs.shown()[1].text, kReinicie);
    EXPECT_EQ(w.cdsListaUrlTemp->RecordCount(), 1);
    EXPECT_EQ(w.cdsListaUrl->RecordCount(), 2);
}

// Rows loaded from the settings are not validated. An entry with an empty description or an empty
// address raises no box and stays in the list.
TEST_F(Editor, RowsLoadedAtStartRaiseNoBox)
{
    writeSettings(settingsWith({"|http://127.0.0.1:8000/1|N|N", "Sem endereço||N|N"}));
    TfrmPrincipal& w = build();
    w.PrepareLayout();
    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_EQ(w.cdsListaUrlTemp->RecordCount(), 2);
    EXPECT_EQ(buttons(w), kBrowse);
}

TEST_F(Editor, FlagBoxesChangeOnlyAnOpenRow)
{
    connectivity.setConnected(false);  // the first load the tick starts stays off the network
    TfrmPrincipal& w = open({"Um|http://127.0.0.1:8000/1|N|N"});
    QTableView* g = w.grdCadCaminhos;
    ASSERT_TRUE(w.BContingencia->isHidden());
    w.BConfigArqClick();
    // Column 2 of the grid is the Contingencia flag, as the value checks after each click show.
    const QModelIndex cell = g->model()->index(0, 2);
    // A full press-and-release is sent at the centre of the cell, in viewport coordinates, with
    // the matching global position.
    auto click = [&] {
        const QPoint at = g->visualRect(cell).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, g->viewport()->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, g->viewport()->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(g->viewport(), &press);
        QCoreApplication::sendEvent(g->viewport(), &release);
    };
    click();  // at rest the grid does not edit
    EXPECT_EQ(w.cdsListaUrlTemp->value("Contingencia"), "N");
    EXPECT_EQ(w.cdsListaUrlTemp->State(), DataSetState::dsBrowse);

    w.BAlterarURLClick();
    click();
    EXPECT_EQ(w.cdsListaUrlTemp->State(), DataSetState::dsEdit);
    EXPECT_EQ(w.cdsListaUrlTemp->value("Contingencia"), "S");
    EXPECT_FALSE(w.BContingencia->isHidden());  // the contingency flag's own handler ran
    w.BCancelarURLClick();
    EXPECT_EQ(w.cdsListaUrlTemp->value("Contingencia"), "N");
}

// Return moves along the row and wraps to the first cell of the next row, moving the dataset
// record as well. On the very last cell it stays put.
TEST_F(Editor, EnterMovesOnToTheNextCell)
{
    TfrmPrincipal& w = open({"Um|http://127.0.0.1:8000/1|N|N", "Dois|http://127.0.0.1:8000/2|N|N"});
    w.BConfigArqClick();
    QTableView* g = w.grdCadCaminhos;
    auto enter = [](QWidget* target) {
        QKeyEvent k(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &k);
        vtime::settle();
    };
    auto at = [&](int row, int column) { return g->model()->index(row, column); };

    // Along the row, then to the first cell of the next row; the last cell of all stays.
    g->setCurrentIndex(at(0, 2));
    enter(g);
    EXPECT_EQ(g->currentIndex(), at(0, 3));
    enter(g);
    EXPECT_EQ(g->currentIndex(), at(1, 0));
    // RecNo counts from 1, so 2 is the second row.
    EXPECT_EQ(w.cdsListaUrlTemp->RecNo(), 2);
    g->setCurrentIndex(at(1, 3));
    enter(g);
    EXPECT_EQ(g->currentIndex(), at(1, 3));

    // In a cell editor the typed text stays in the open row and the next cell takes over.
    g->setCurrentIndex(at(1, 0));
    w.BAlterarURLClick();
    g->edit(at(1, 0));
    // The open cell editor is found as the visible line edit among the viewport's children.
    QLineEdit* editor = nullptr;
    for (QLineEdit* e : g->viewport()->findChildren<QLineEdit*>())
        if (e->isVisible())
            editor = e;
    ASSERT_NE(editor, nullptr);
    editor->setText("Dois editado");
    enter(editor);
    EXPECT_EQ(w.cdsListaUrlTemp->State(), DataSetState::dsEdit);
    EXPECT_EQ(w.cdsListaUrlTemp->value("Descricao"), "Dois editado");
    EXPECT_EQ(g->currentIndex(), at(1, 1));
    w.BCancelarURLClick();
    EXPECT_EQ(w.cdsListaUrlTemp->value("Descricao"), "Dois");
}

// The two buttons follow the flags of the current row of the running list, and moving to the next
// row updates them.
TEST_F(Editor, CurrentEntryFlagsShowTheContingencyAndCommercialButtons)
{
    TfrmPrincipal& w = open({"Um|http://127.0.0.1:8000/1|S|N", "Dois|http://127.0.0.1:8000/2|N|S"});
    EXPECT_FALSE(w.BContingencia->isHidden());
    EXPECT_TRUE(w.BComercial->isHidden());
    w.cdsListaUrl->Next();
    EXPECT_TRUE(w.BContingencia->isHidden());
    EXPECT_FALSE(w.BComercial->isHidden());
    // The edited copy plays no part.
    w.cdsListaUrlTemp->Edit();
    w.cdsListaUrlTemp->setValue("Contingencia", "S");
    w.cdsListaUrlTemp->Post();
    EXPECT_TRUE(w.BContingencia->isHidden());
}

// The save button copies the ticks into the Temp fields and reports success, but the running
// options and the file stay as they were. Only SalvaConfiguracao writes the Temp values to the
// file.
TEST_F(Editor, StartUpOptionsAreWrittenOnTheNextSaveOnly)
{
    writeSettings(settingsWith({"Um|http://127.0.0.1:8000/1|N|N"}, 0, "S"));
    TfrmPrincipal& w = prepared();
    ASSERT_EQ(w.sAutoPlay, "S");
    w.cbAutoConectar->setChecked(false);
    w.CbMinimizado->setChecked(false);
    w.BSalvarArqClick();
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, "Configuração salva com sucesso.");
    EXPECT_EQ(dialogs.shown()[0].icon, DialogIcon::Information);
    EXPECT_EQ(w.sAutoPlayTemp, "N");
    EXPECT_EQ(w.sMinimizedTemp, "N");
    EXPECT_EQ(w.sAutoPlay, "S");  // this run keeps its options
    // The default "?" makes a missing key fail this check instead of matching.
    EXPECT_EQ(IniFile(settingsPath()).readString("Configuracao", "sAutoPlay", "?"), "S");

    w.SalvaConfiguracao();
    IniFile ini(settingsPath());
    EXPECT_EQ(ini.readString("Configuracao", "sAutoPlay", "?"), "N");
    EXPECT_EQ(ini.readString("Configuracao", "sMinimized", "?"), "N");

    // Ticks not saved with the button are lost when the panel opens again.
    w.CbMinimizado->setChecked(true);
    w.BConfigArqClick();
    EXPECT_FALSE(w.CbMinimizado->isChecked());
}
