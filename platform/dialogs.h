#pragma once
// Message boxes. The player holds a Dialogs& handed in at construction: QtDialogs in the
// program, ScriptedDialogs in tests. Main thread only. A box is modal: the event loop keeps
// running while it is open, so timers and deferred work may run inside messageBox().
#include <QPointer>
#include <QString>
#include <QWidget>
#include <deque>
#include <functional>
#include <vector>

enum class DialogIcon { None, Information, Warning, Error, Question };
enum class DialogButtons { Ok, YesNo };
enum class DialogAnswer { Ok, Yes, No };

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual DialogAnswer messageBox(const QString& caption, const QString& text, DialogIcon icon,
                                    DialogButtons buttons) = 0;
    // The platform's default error message for an error that left an event handler: the
    // application display name as caption, an error icon, an OK button, and the text ending
    // with a full stop.
    virtual void showError(const QString& text);
};

// Text as the default error message shows it: a full stop is added unless the text already
// ends with one (or with a character sorting before it), as the original platform did.
QString defaultErrorText(const QString& text);

// Modal QMessageBox over the given window (or the active window when none is given).
class QtDialogs final : public Dialogs {
public:
    explicit QtDialogs(QWidget* owner = nullptr) : owner_(owner) {}
    void setOwner(QWidget* owner) { owner_ = owner; }
    DialogAnswer messageBox(const QString& caption, const QString& text, DialogIcon icon,
                            DialogButtons buttons) override;

private:
    QPointer<QWidget> owner_;
};

// Test double: records every box and answers from a script. Yes/No boxes take the next
// queued answer, or the default answer when the queue is empty; OK boxes always answer Ok and
// leave the queue alone.
class ScriptedDialogs final : public Dialogs {
public:
    struct Box {
        QString caption;
        QString text;
        DialogIcon icon = DialogIcon::None;
        DialogButtons buttons = DialogButtons::Ok;
        DialogAnswer answer = DialogAnswer::Ok;
    };

    void queueAnswer(DialogAnswer answer) { script_.push_back(answer); }
    void setDefaultAnswer(DialogAnswer answer) { defaultAnswer_ = answer; }
    size_t pendingAnswers() const { return script_.size(); }
    const std::vector<Box>& shown() const { return shown_; }
    void clear() { shown_.clear(); }

    // Runs while a box is "open", after it is recorded, e.g. to let time pass under it.
    std::function<void(const Box&)> whileOpen;

    DialogAnswer messageBox(const QString& caption, const QString& text, DialogIcon icon,
                            DialogButtons buttons) override;

private:
    std::deque<DialogAnswer> script_;
    DialogAnswer defaultAnswer_ = DialogAnswer::Yes;
    std::vector<Box> shown_;
};

// Where errors that escape a timer handler are reported (the platform's default error
// message). Main thread only. With no reporter set they go to the Qt warning log.
void setErrorReporter(Dialogs* dialogs);
void reportUnhandledError(const QString& text);
