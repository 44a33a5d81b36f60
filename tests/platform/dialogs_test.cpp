/*
 * Tests two dialog implementations. ScriptedDialogs records every box it is asked for and answers
 * questions from a queue or a default. Its whileOpen callback runs while a box counts as open.
 * QtDialogs shows real message boxes: modal ones run their own loop, while notices return at once.
 * Its closeAll unwinds nested loops as if each box were cancelled, and closeAllForGood also stops
 * later boxes from showing until reopen. Tests with real boxes press buttons from timers, and a
 * guard timer makes a stuck box fail the test instead of hanging it.
 */
#include "dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

TEST(ScriptedDialogs, RecordsEveryBoxAndAnswersQuestionsFromTheScript)
{
    ScriptedDialogs dialogs;
    // One No is queued, and only a question consumes it.
    dialogs.queueAnswer(DialogAnswer::No);
    EXPECT_EQ(dialogs.messageBox("Cap", "Info", DialogIcon::Information, DialogButtons::Ok),
              DialogAnswer::Ok);
    EXPECT_EQ(dialogs.pendingAnswers(), 1u) << "an OK box leaves the script alone";
    EXPECT_EQ(dialogs.messageBox("Cap", "Delete?", DialogIcon::Question, DialogButtons::YesNo),
              DialogAnswer::No);
    // The script is now empty, so the default answer applies, which is Yes until changed.
    EXPECT_EQ(dialogs.messageBox("Cap", "Again?", DialogIcon::Question, DialogButtons::YesNo),
              DialogAnswer::Yes)
        << "empty script: the default answer";
    dialogs.setDefaultAnswer(DialogAnswer::No);
    EXPECT_EQ(dialogs.messageBox("Cap", "Once more?", DialogIcon::Warning, DialogButtons::YesNo),
              DialogAnswer::No);

    // All four calls are recorded in call order, the OK box included.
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
    // Runs while the box is up and after it is recorded, which seen equal to 1 shows.
    dialogs.whileOpen = [&](const ScriptedDialogs::Box& box) {
        seen = dialogs.shown().size();
        EXPECT_EQ(box.text, "x");
    };
    dialogs.messageBox("c", "x", DialogIcon::None, DialogButtons::Ok);
    EXPECT_EQ(seen, 1u);
}

// Exit closes what is up: the open box answers No however it was scripted, a notice is closed,
// and neither holds the script or a later box.
TEST(ScriptedDialogs, CloseAllClosesWhatIsUpAndTheBoxAnswersNo)
{
    ScriptedDialogs dialogs;
    dialogs.queueAnswer(DialogAnswer::Yes);
    size_t openBefore = 0, openAfter = 0;
    dialogs.whileOpen = [&](const ScriptedDialogs::Box&) {
        // Cleared first so this callback runs only for the first box.
        dialogs.whileOpen = nullptr;
        dialogs.notice("c", "notice", DialogIcon::Error);
        // openBoxes counts the modal box but not the notice.
        openBefore = dialogs.openBoxes();
        dialogs.closeAll();
        openAfter = dialogs.openBoxes();
    };
    // The queued Yes does not decide this box: being closed by exit makes it answer No.
    EXPECT_EQ(dialogs.messageBox("c", "Excluir?", DialogIcon::Question, DialogButtons::YesNo), DialogAnswer::No);
    EXPECT_EQ(openBefore, 1u) << "a notice is no open box";
    EXPECT_EQ(openAfter, 0u);
    ASSERT_EQ(dialogs.shown().size(), 2u);
    EXPECT_TRUE(dialogs.shown()[0].closedByExit);
    EXPECT_EQ(dialogs.shown()[0].answer, DialogAnswer::No);
    EXPECT_TRUE(dialogs.shown()[1].closedByExit);
    EXPECT_FALSE(dialogs.shown()[1].modal);
    // closeAllCalls counts calls to closeAll.
    EXPECT_EQ(dialogs.closeAllCalls(), 1);

    dialogs.queueAnswer(DialogAnswer::Yes);
    // closeAll is not lasting: a later box is shown and answered from the script as usual.
    EXPECT_EQ(dialogs.messageBox("c", "again?", DialogIcon::Question, DialogButtons::YesNo), DialogAnswer::Yes);
    EXPECT_FALSE(dialogs.shown()[2].closedByExit);
}

TEST(Dialogs, DefaultErrorMessageUsesTheApplicationNameAndAFullStop)
{
    // Falha gets a full stop; Falha., Falha! and Falha) are unchanged; empty text stays empty.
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
    // The caption of both error boxes comes from the application display name set here.
    QGuiApplication::setApplicationDisplayName("Zorvo Streaming Player");
    for (const Case& c : cases) {
        // A fresh ScriptedDialogs per case, so shown() holds exactly the error box and the error
        // notice.
        ScriptedDialogs dialogs;
        dialogs.showError(QString::fromUtf8(c.text));
        dialogs.showErrorNotice(QString::fromUtf8(c.text));
        ASSERT_EQ(dialogs.shown().size(), 2u);
        for (const auto& box : dialogs.shown()) {
            EXPECT_EQ(box.text, QString::fromUtf8(c.shown)) << c.text;
            EXPECT_EQ(box.caption, "Zorvo Streaming Player");
            EXPECT_EQ(box.icon, DialogIcon::Error);
            EXPECT_EQ(box.buttons, DialogButtons::Ok);
        }
        // showError is recorded as modal and showErrorNotice as not modal, with the same text
        // rules.
        EXPECT_TRUE(dialogs.shown()[0].modal);
        EXPECT_FALSE(dialogs.shown()[1].modal);
    }
}

TEST(Dialogs, UnhandledErrorsReachTheReporter)
{
    ScriptedDialogs dialogs;
    setErrorReporter(&dialogs);
    reportUnhandledError("Erro");
    setErrorReporter(nullptr);
    // With the reporter cleared, this error reaches no dialogs, so only Erro. is recorded.
    reportUnhandledError("only logged");
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, "Erro.");
}

// Presses the named button of the message box once it is on screen.
void pressWhenShown(QMessageBox::StandardButton which, QString* caption, QString* text,
                    QMessageBox::Icon* icon)
{
    // Polls every 1 ms on the application's event loop, which keeps running inside the box's modal
    // loop once messageBox is called; after its one click the timer deletes itself.
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [=] {
        // Does nothing until a message box is the active modal widget.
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


// Visible message boxes among the top-level widgets; a box that has been hidden no longer counts.
std::vector<QMessageBox*> messageBoxesShown()
{
    std::vector<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            boxes.push_back(box);
    return boxes;
}

void deleteClosed()
{
    // Runs pending deferred deletions, then other pending events, so objects released with
    // deleteLater are destroyed before the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Whatever happens, nothing waits for ever: boxes still up after 10 s are closed and the test
// fails instead of hanging.
class HangGuard {
public:
    HangGuard()
    {
        timer_.setSingleShot(true);
        // On timeout every modal widget is ended as accepted, innermost first, until none remain,
        // and the test is marked failed.
        QObject::connect(&timer_, &QTimer::timeout, [] {
            while (QWidget* w = QApplication::activeModalWidget())
                qobject_cast<QDialog*>(w)->done(QDialog::Accepted);
            ADD_FAILURE() << "a box stayed up";
        });
        timer_.start(10000);
    }
    // Called once the boxes under test have returned, so the guard does not fire later.
    void stop() { timer_.stop(); }

private:
    QTimer timer_;
};

// A notice returns at once, holds no input of the window, and goes when its OK is pressed or
// when the program closes every box.
TEST(QtDialogs, NoticeHoldsNothingAndGoesWhenClosed)
{
    QtDialogs dialogs;
    dialogs.notice("Zorvo", "Unable to write", DialogIcon::Error);
    std::vector<QMessageBox*> boxes = messageBoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->text(), "Unable to write");
    EXPECT_EQ(boxes[0]->icon(), QMessageBox::Critical);
    EXPECT_FALSE(boxes[0]->isModal());
    // No modal widget is active, so the notice blocks no input to other windows.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    boxes[0]->button(QMessageBox::Ok)->click();
    // OK closes the notice; once deferred deletes have run it is no longer listed.
    deleteClosed();
    EXPECT_TRUE(messageBoxesShown().empty());

    dialogs.notice("Zorvo", "one", DialogIcon::Error);
    dialogs.notice("Zorvo", "two", DialogIcon::Warning);
    EXPECT_EQ(messageBoxesShown().size(), 2u);
    dialogs.closeAll();
    deleteClosed();
    EXPECT_TRUE(messageBoxesShown().empty());
}

// Exit while boxes are up, one inside another's loop, and a modal dialog of the application's
// own among them: every one of them returns, as if cancelled, in the order their loops nest.
TEST(QtDialogs, CloseAllReturnsEveryOpenBoxAsIfCancelled)
{
    QtDialogs dialogs;
    std::vector<std::string> order;
    int foreignResult = -1;
    DialogAnswer inner = DialogAnswer::Yes;
    HangGuard guard;

    // The timers nest. The outer box's loop runs the first timer, which opens a plain QDialog, and
    // that dialog's loop runs the second, which opens the inner box. The inner box's loop runs the
    // third, which shows a notice and calls closeAll. Each exec then returns in turn, innermost
    // first, as the order vector records.
    QTimer::singleShot(10, [&] {
        QTimer::singleShot(10, [&] {
            QTimer::singleShot(10, [&] {
                dialogs.notice("c", "notice", DialogIcon::Error);
                dialogs.closeAll();
                order.push_back("closeAll");
            });
            inner = dialogs.messageBox("c", "inner", DialogIcon::Information, DialogButtons::YesNo);
            order.push_back("inner");
        });
        QDialog foreign;
        foreign.setWindowTitle("selection");
        foreignResult = foreign.exec();
        order.push_back("foreign");
    });
    const DialogAnswer outer = dialogs.messageBox("c", "outer", DialogIcon::Question, DialogButtons::YesNo);
    order.push_back("outer");
    guard.stop();

    EXPECT_EQ(order, (std::vector<std::string>{"closeAll", "inner", "foreign", "outer"}));
    EXPECT_EQ(inner, DialogAnswer::No);
    // The application's own dialog is rejected, which is how a cancel returns from exec.
    EXPECT_EQ(foreignResult, QDialog::Rejected);
    EXPECT_EQ(outer, DialogAnswer::No);
    deleteClosed();
    EXPECT_TRUE(messageBoxesShown().empty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // An OK box answers Ok.
    QTimer::singleShot(10, [&] { dialogs.closeAll(); });
    EXPECT_EQ(dialogs.messageBox("c", "ok", DialogIcon::Information, DialogButtons::Ok), DialogAnswer::Ok);
}


// Closed for good (the exit): the box that is up returns as if cancelled, and a box or notice
// asked for afterwards shows nothing and answers at once; reopen() gives them back.
TEST(QtDialogs, ClosedForGoodNoBoxOrNoticeShows)
{
    QtDialogs dialogs;
    HangGuard guard;
    DialogAnswer later = DialogAnswer::Yes;
    size_t shownLater = 99;
    // Runs inside the loop of the up box: closeAllForGood ends that box, and the box and notice
    // asked for next show nothing.
    QTimer::singleShot(10, [&] {
        dialogs.closeAllForGood();
        later = dialogs.messageBox("c", "later?", DialogIcon::Question, DialogButtons::YesNo);
        dialogs.notice("c", "later", DialogIcon::Error);
        deleteClosed();
        shownLater = messageBoxesShown().size();
    });
    EXPECT_EQ(dialogs.messageBox("c", "up", DialogIcon::Question, DialogButtons::YesNo), DialogAnswer::No);
    EXPECT_EQ(later, DialogAnswer::No);
    EXPECT_EQ(shownLater, 0u) << "nothing on screen once closed for good";
    EXPECT_TRUE(dialogs.closedForGood());
    deleteClosed();
    EXPECT_TRUE(messageBoxesShown().empty());
    // While closed for good an OK box still answers Ok, without showing.
    EXPECT_EQ(dialogs.messageBox("c", "ok", DialogIcon::Information, DialogButtons::Ok), DialogAnswer::Ok);

    // reopen lets notices show again.
    dialogs.reopen();
    dialogs.notice("c", "again", DialogIcon::Error);
    EXPECT_EQ(messageBoxesShown().size(), 1u);
    // closeAll removes the new notice, so no box is left up.
    dialogs.closeAll();
    deleteClosed();
    guard.stop();
}

}

