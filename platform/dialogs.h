#pragma once
// Message boxes. The player holds a Dialogs& handed in at construction: QtDialogs in the
// program, ScriptedDialogs in tests. Main thread only.
//
// A box (messageBox) is modal: it returns when answered, and the event loop keeps running while
// it is open, so timers and deferred work may run inside it. A notice holds nothing up: it
// returns at once and stays on screen until the operator closes it; a station with nobody at
// the screen goes on. At exit closeAll() closes every box and notice that is up: a box returns
// as if cancelled (No to a question, OK otherwise) once the handlers running inside it have
// returned, so the code after each box must expect to be returned into while the window closes.
// closeAllForGood() does the same and keeps every later box and notice shut until reopen() (a
// new window): the exit waits for nobody, whatever code it runs.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <deque>
#include <functional>
#include <vector>

class QDialog;
class QMessageBox;

enum class DialogIcon { None, Information, Warning, Error, Question };
enum class DialogButtons { Ok, YesNo };
enum class DialogAnswer { Ok, Yes, No };

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual DialogAnswer messageBox(const QString& caption, const QString& text, DialogIcon icon,
                                    DialogButtons buttons) = 0;
    // A box with an OK button that does not wait for it.
    virtual void notice(const QString& caption, const QString& text, DialogIcon icon) = 0;
    // Closes every box and notice that is up, and any other modal dialog of the application.
    virtual void closeAll() = 0;
    // closeAll(), and from then on no box or notice opens: a box answers at once as if
    // cancelled (No to a question, OK otherwise). For the exit.
    void closeAllForGood();
    bool closedForGood() const { return closedForGood_; }
    void reopen() { closedForGood_ = false; }

    // The platform's default error message for an error that left an event handler: the
    // application display name as caption, an error icon, an OK button, and the text ending
    // with a full stop. As a box, or as a notice.
    void showError(const QString& text);
    void showErrorNotice(const QString& text);

protected:
    static DialogAnswer cancelAnswer(DialogButtons buttons)
    {
        return buttons == DialogButtons::YesNo ? DialogAnswer::No : DialogAnswer::Ok;
    }

private:
    bool closedForGood_ = false;
};

// Text as the default error message shows it: a full stop is added unless the text already
// ends with one (or with a character sorting before it), as the original platform did.
QString defaultErrorText(const QString& text);

// QMessageBox over the given window (or the active window when none is given): modal boxes run
// exec(), notices are shown non-modal and delete themselves when closed.
class QtDialogs final : public Dialogs {
public:
    explicit QtDialogs(QWidget* owner = nullptr) : owner_(owner) {}
    void setOwner(QWidget* owner) { owner_ = owner; }
    DialogAnswer messageBox(const QString& caption, const QString& text, DialogIcon icon,
                            DialogButtons buttons) override;
    void notice(const QString& caption, const QString& text, DialogIcon icon) override;
    void closeAll() override;

private:
    QWidget* parent() const;
    QPointer<QWidget> owner_;
    std::vector<QPointer<QMessageBox>> boxes_;    // in exec(), outermost first
    std::vector<QPointer<QMessageBox>> notices_;  // shown, maybe closed since
};

// Test double: records every box and notice and answers from a script. Yes/No boxes take the
// next queued answer, or the default answer when the queue is empty; OK boxes always answer Ok
// and leave the queue alone. A box closed by closeAll() while open answers No (or Ok).
class ScriptedDialogs final : public Dialogs {
public:
    struct Box {
        QString caption;
        QString text;
        DialogIcon icon = DialogIcon::None;
        DialogButtons buttons = DialogButtons::Ok;
        DialogAnswer answer = DialogAnswer::Ok;
        bool modal = true;          // false: a notice
        bool closedByExit = false;  // closeAll() found it up
        bool keptShut = false;      // asked for after closeAllForGood(): never shown
    };

    void queueAnswer(DialogAnswer answer) { script_.push_back(answer); }
    void setDefaultAnswer(DialogAnswer answer) { defaultAnswer_ = answer; }
    size_t pendingAnswers() const { return script_.size(); }
    const std::vector<Box>& shown() const { return shown_; }
    void clear()
    {
        shown_.clear();
        open_.clear();
    }
    // Modal boxes open now (inside messageBox) that closeAll() has not closed.
    size_t openBoxes() const;
    int closeAllCalls() const { return closeAllCalls_; }

    // Runs while a box is "open", after it is recorded, e.g. to let time pass under it, or to
    // stand for an operator who is away: keep the event loop running until openBoxes() drops.
    std::function<void(const Box&)> whileOpen;

    DialogAnswer messageBox(const QString& caption, const QString& text, DialogIcon icon,
                            DialogButtons buttons) override;
    void notice(const QString& caption, const QString& text, DialogIcon icon) override;
    void closeAll() override;

private:
    std::deque<DialogAnswer> script_;
    DialogAnswer defaultAnswer_ = DialogAnswer::Yes;
    std::vector<Box> shown_;
    std::vector<size_t> open_;  // indexes into shown_ of the boxes and notices up
    int closeAllCalls_ = 0;
};

// Where errors that escape a timer handler are reported (the platform's default error
// message). Main thread only. With no reporter set they go to the Qt warning log.
void setErrorReporter(Dialogs* dialogs);
void reportUnhandledError(const QString& text);
