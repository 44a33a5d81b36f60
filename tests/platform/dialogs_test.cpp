#include "dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

TEST(ScriptedDialogs, RecordsEveryBoxAndAnswersQuestionsFromTheScript)
{
    ScriptedDialogs dialogs;
    dialogs.queueAnswer(DialogAnswer::No);
    EXPECT_EQ(dialogs.messageBox("Cap", "Info", DialogIcon::Information, DialogButtons::Ok),
              DialogAnswer::Ok);
    EXPECT_EQ(dialogs.pendingAnswers(), 1u) << "an OK box leaves the script alone";
    EXPECT_EQ(dialogs.messageBox("Cap", "Delete?", DialogIcon::Question, DialogButtons::YesNo),
              DialogAnswer::No);
    EXPECT_EQ(dialogs.messageBox("Cap", "Again?", DialogIcon::Question, DialogButtons::YesNo),
              DialogAnswer::Yes)
        << "empty script: the default answer";
    dialogs.setDefaultAnswer(DialogAnswer::No);
    EXPECT_EQ(dialogs.messageBox("Cap", "Once more?", DialogIcon::Warning, DialogButtons::YesNo),
              DialogAnswer::No);

    ASSERT_EQ(dialogs.shown().size(), 4u);
    const auto& box = dialogs.shown()[1];
    EXPECT_EQ(box.caption, "Cap");
    EXPECT_EQ(box.text, "Delete?");
    EXPECT_EQ(box.icon, DialogIcon::Question);
    EXPECT_EQ(box.buttons, DialogButtons::YesNo);
    EXPECT_EQ(box.answer, DialogAnswer::No);
}

TEST(ScriptedDialogs, WhileOpenRunsWithTheBoxRecorded)
{
    ScriptedDialogs dialogs;
    size_t seen = 0;
    dialogs.whileOpen = [&](const ScriptedDialogs::Box& box) {
        seen = dialogs.shown().size();
        EXPECT_EQ(box.text, "x");
    };
    dialogs.messageBox("c", "x", DialogIcon::None, DialogButtons::Ok);
    EXPECT_EQ(seen, 1u);
}

TEST(Dialogs, DefaultErrorMessageUsesTheApplicationNameAndAFullStop)
{
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {
        {"Falha", "Falha."},
        {"Falha.", "Falha."},
        {"Falha!", "Falha!"},  // characters before '.' are left as they are
        {"Falha)", "Falha)"},
        {"", ""},
    };
    QGuiApplication::setApplicationDisplayName("Zorvo Streaming Player");
    for (const Case& c : cases) {
        ScriptedDialogs dialogs;
        dialogs.showError(QString::fromUtf8(c.text));
        ASSERT_EQ(dialogs.shown().size(), 1u);
        const auto& box = dialogs.shown()[0];
        EXPECT_EQ(box.text, QString::fromUtf8(c.shown)) << c.text;
        EXPECT_EQ(box.caption, "Zorvo Streaming Player");
        EXPECT_EQ(box.icon, DialogIcon::Error);
        EXPECT_EQ(box.buttons, DialogButtons::Ok);
    }
}

TEST(Dialogs, UnhandledErrorsReachTheReporter)
{
    ScriptedDialogs dialogs;
    setErrorReporter(&dialogs);
    reportUnhandledError("Erro");
    setErrorReporter(nullptr);
    reportUnhandledError("only logged");
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, "Erro.");
}

// Presses the named button of the message box once it is on screen.
void pressWhenShown(QMessageBox::StandardButton which, QString* caption, QString* text,
                    QMessageBox::Icon* icon)
{
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        *caption = box->windowTitle();
        *text = box->text();
        *icon = box->icon();
        box->button(which)->click();
        poll->deleteLater();
    });
    poll->start(1);
}

TEST(QtDialogs, ShowsAModalBoxAndReturnsThePressedButton)
{
    QtDialogs dialogs;
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;

    pressWhenShown(QMessageBox::No, &caption, &text, &icon);
    EXPECT_EQ(dialogs.messageBox("Atenção!", "Excluir?", DialogIcon::Question,
                                 DialogButtons::YesNo),
              DialogAnswer::No);
    EXPECT_EQ(caption, "Atenção!");
    EXPECT_EQ(text, "Excluir?");
    EXPECT_EQ(icon, QMessageBox::Question);

    pressWhenShown(QMessageBox::Yes, &caption, &text, &icon);
    EXPECT_EQ(dialogs.messageBox("c", "t", DialogIcon::Warning, DialogButtons::YesNo),
              DialogAnswer::Yes);
    EXPECT_EQ(icon, QMessageBox::Warning);

    pressWhenShown(QMessageBox::Ok, &caption, &text, &icon);
    EXPECT_EQ(dialogs.messageBox("c", "t", DialogIcon::Error, DialogButtons::Ok),
              DialogAnswer::Ok);
    EXPECT_EQ(icon, QMessageBox::Critical);
}

}
