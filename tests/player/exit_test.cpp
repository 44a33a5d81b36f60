// The exit as the window runs it: the station goes silent first, no box opens, the row being
// edited and the rest of the settings are written, and a write that fails is told on standard
// error with the file left whole.
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

#include "ini_file.h"
#include "memtable.h"
#include "player_fixture.h"
#include "pngbutton.h"

namespace {

// What is written to standard error while it lives.
class StandardErrorCapture {
public:
    StandardErrorCapture()
    {
        if (file_.open()) {
            std::fflush(stderr);
            saved_ = ::dup(STDERR_FILENO);
            ::dup2(file_.handle(), STDERR_FILENO);
        }
    }
    ~StandardErrorCapture() { restore(); }
    QString text()
    {
        restore();
        file_.seek(0);
        return QString::fromUtf8(file_.readAll());
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    QTemporaryFile file_;
    int saved_ = -1;
};

enum class Way { Sair, TrayFechar, LoopEndedWithoutAClose };
const char* nameOf(Way way)
{
    return way == Way::Sair ? "Sair" : way == Way::TrayFechar ? "tray Fechar" : "loop ended without a close";
}

// The exit as the program runs it: the click (the loop then ends), then the destruction.
void exitBy(Way way, std::unique_ptr<TfrmPrincipal>& window)
{
    if (way == Way::Sair)
        window->BSairClick();
    else if (way == Way::TrayFechar)
        window->Fechar1Click();
    window.reset();
}

}  // namespace

using Exit = PlayerFixture;

// A row changed in the editor when the exit comes, with the stream on the air: the station is
// silent before anything else, and the row is written with the rest, without the restart notice
// (or any other box) that would hold a program that is ending.
TEST_F(Exit, AChangedRowIsWrittenWithoutABox)
{
    enum Row { Edited, New };
    for (const Way way : {Way::Sair, Way::TrayFechar, Way::LoopEndedWithoutAClose}) {
        for (const Row row : {Edited, New}) {
            SCOPED_TRACE(std::string(nameOf(way)) + (row == Edited ? ", edited row" : ", new row"));
            dialogs.clear();
            audio = FakeAudio();
            writeSettings(settingsWith({"Um|http://h1:8000/a||"}));
            TfrmPrincipal& w = build();
            advance(1000);
            emit w.BAtivar->clicked();
            finishStart();
            ASSERT_TRUE(blnStreaming);
            if (row == Edited) {
                w.cdsListaUrlTemp->First();
                w.BAlterarURLClick();
                w.cdsListaUrlTemp->setValue("Descricao", "Nova");
            } else {
                w.BNovoURLClick();
                w.cdsListaUrlTemp->setValue("Descricao", "Dois");
                w.cdsListaUrlTemp->setValue("Caminho", "http://h2:8000/b");
            }
            const size_t callsBefore = audio.calls.size();
            if (way != Way::LoopEndedWithoutAClose) {
                way == Way::Sair ? w.BSairClick() : w.Fechar1Click();
                EXPECT_EQ(audio.calls.size() > callsBefore ? audio.calls[callsBefore] : "", "free")
                    << "the station goes silent first";
                EXPECT_FALSE(blnStreaming);
            }
            exitBy(way, window);

            EXPECT_TRUE(dialogs.shown().empty()) << "a box at exit: " << qPrintable(dialogs.shown()[0].text);
            IniFile ini(settingsPath());
            if (row == Edited) {
                EXPECT_EQ(ini.readInteger("URL", "noStreaming", 0), 1);
                EXPECT_EQ(ini.readString("URL", "sDescricao0", ""), "Nova");
            } else {
                EXPECT_EQ(ini.readInteger("URL", "noStreaming", 0), 2);
                EXPECT_EQ(ini.readString("URL", "sUrl1", ""), "http://h2:8000/b");
            }
            vtime::settle();
        }
    }
}

// The exit's own save fails (the file cannot be replaced): no box, one line on standard error in
// the program's words naming the file and the reason, the file as it was, and the exit goes on
// to its end (the tray icon goes, the quit is asked for). With a changed row too.
TEST_F(Exit, AFailedSaveIsToldOnStandardErrorAndLeavesTheFileWhole)
{
    for (const Way way : {Way::Sair, Way::TrayFechar, Way::LoopEndedWithoutAClose}) {
        for (const bool changedRow : {false, true}) {
            SCOPED_TRACE(std::string(nameOf(way)) + (changedRow ? ", changed row" : ""));
            dialogs.clear();
            quitRequests = 0;
            const QByteArray settings = settingsWith({"Um|http://h1:8000/a||"});
            writeSettings(settings);
            TfrmPrincipal& w = build();
            w.sIdFilial = "9";
            if (changedRow) {
                w.BAlterarURLClick();
                w.cdsListaUrlTemp->setValue("Descricao", "Nova");
            }
            IniFile::setReplaceHook([](const QString&) { return false; });
            StandardErrorCapture captured;
            exitBy(way, window);
            const QString told = captured.text();
            IniFile::setReplaceHook({});

            EXPECT_TRUE(dialogs.shown().empty()) << "a box at exit: " << qPrintable(dialogs.shown()[0].text);
            EXPECT_GE(quitRequests, 1);
            QFile f(settingsPath());
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), settings) << "the file is left whole";
            const QStringList lines = told.split(u'\n', Qt::SkipEmptyParts).filter(QStringLiteral("settings"));
            ASSERT_EQ(lines.size(), 1) << qPrintable(told);
            EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Zorvo Streaming Player: "))) << qPrintable(lines[0]);
            EXPECT_TRUE(lines[0].contains(settingsPath())) << qPrintable(lines[0]);
            EXPECT_GT(lines[0].size(), lines[0].indexOf(settingsPath()) + settingsPath().size() + 2)
                << "a reason after the file's name: " << qPrintable(lines[0]);
            vtime::settle();
        }
    }
}

// A box that code running during the exit asks for is never shown: it answers at once as if
// cancelled. A new window has its boxes again.
TEST_F(Exit, NoBoxOpensOnceTheExitHasBegun)
{
    writeSettings(settingsWith({"Um|http://h1:8000/a||"}));
    TfrmPrincipal& w = build();
    w.Fechar1Click();
    EXPECT_EQ(dialogs.closeAllCalls(), 1);
    EXPECT_EQ(w.services().dialogs.messageBox("c", "Excluir?", DialogIcon::Question, DialogButtons::YesNo),
              DialogAnswer::No);
    w.services().dialogs.notice("c", "notice", DialogIcon::Error);
    ASSERT_EQ(dialogs.shown().size(), 2u);
    EXPECT_TRUE(dialogs.shown()[0].keptShut);
    EXPECT_TRUE(dialogs.shown()[1].keptShut);
    EXPECT_EQ(dialogs.openBoxes(), 0u);
    window.reset();

    dialogs.clear();
    build();
    dialogs.queueAnswer(DialogAnswer::Yes);
    EXPECT_EQ(window->services().dialogs.messageBox("c", "Excluir?", DialogIcon::Question, DialogButtons::YesNo),
              DialogAnswer::Yes);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_FALSE(dialogs.shown()[0].keptShut);
}
