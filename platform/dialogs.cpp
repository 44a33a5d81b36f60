#include "dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QtDebug>
#include <algorithm>

namespace {

QMessageBox::Icon qtIcon(DialogIcon icon)
{
    switch (icon) {
    case DialogIcon::None: return QMessageBox::NoIcon;
    case DialogIcon::Information: return QMessageBox::Information;
    case DialogIcon::Warning: return QMessageBox::Warning;
    case DialogIcon::Error: return QMessageBox::Critical;
    case DialogIcon::Question: return QMessageBox::Question;
    }
    // Reached only for a value outside the enum.
    return QMessageBox::NoIcon;
}

}  // namespace

void Dialogs::showError(const QString& text)
{
    messageBox(QGuiApplication::applicationDisplayName(), defaultErrorText(text), DialogIcon::Error,
               DialogButtons::Ok);
}

void Dialogs::showErrorNotice(const QString& text)
{
    notice(QGuiApplication::applicationDisplayName(), defaultErrorText(text), DialogIcon::Error);
}

void Dialogs::closeAllForGood()
{
    closedForGood_ = true;
    closeAll();
}

QString defaultErrorText(const QString& text)
{
    // "Disk full" becomes "Disk full.". "Disk full." and "Done!" stay as they are, because '!'
    // sorts before '.'. Empty text stays empty.
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        return text + QLatin1Char('.');
    return text;
}

QWidget* QtDialogs::parent() const
{
    // owner_ is a QPointer, so a destroyed owner falls back to the active window, which may itself
    // be null.
    return owner_ ? owner_.data() : QApplication::activeWindow();
}

DialogAnswer QtDialogs::messageBox(const QString& caption, const QString& text, DialogIcon icon,
                                   DialogButtons buttons)
{
    // After closeAllForGood() nothing is shown; the caller gets the cancel answer at once.
    if (closedForGood())
        return cancelAnswer(buttons);
    QMessageBox box(qtIcon(icon), caption, text, QMessageBox::NoButton, parent());
    if (buttons == DialogButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        // Escape answers No, the same answer closeAll() gives.
        box.setEscapeButton(QMessageBox::No);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    // The box lives on this stack frame; registering it while exec() runs lets closeAll() end it,
    // and the QPointer goes null if Qt deletes it first.
    boxes_.emplace_back(&box);
    const int result = box.exec();
    // Removed by address, so boxes_ holds only boxes still inside exec(), whatever order nested
    // boxes return in.
    boxes_.erase(std::remove(boxes_.begin(), boxes_.end(), &box), boxes_.end());
    if (buttons == DialogButtons::YesNo)
        return result == QMessageBox::Yes ? DialogAnswer::Yes : DialogAnswer::No;
    return DialogAnswer::Ok;
}

void QtDialogs::notice(const QString& caption, const QString& text, DialogIcon icon)
{
    if (closedForGood())
        return;
    auto* box = new QMessageBox(qtIcon(icon), caption, text, QMessageBox::Ok, parent());
    // The box deletes itself when closed, which nulls its entry in notices_.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setEscapeButton(QMessageBox::Ok);
    // Entries of notices already closed are pruned first, so the list does not grow with every
    // notice.
    notices_.erase(std::remove(notices_.begin(), notices_.end(), nullptr), notices_.end());
    notices_.emplace_back(box);
    box->show();
}

void QtDialogs::closeAll()
{
    // Innermost first; each exec() returns when the handlers running inside it have returned.
    for (auto it = boxes_.rbegin(); it != boxes_.rend(); ++it) {
        if (QMessageBox* box = *it)
            box->done(box->button(QMessageBox::No) ? QMessageBox::No : QMessageBox::Ok);
    }
    for (const QPointer<QMessageBox>& box : notices_) {
        if (box)
            box->close();
    }
    notices_.clear();
    // Modal dialogs of the application's own (a selection dialog): closed as Escape would.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        // Message boxes are left out here, as the loops above already handled them.
        if (dialog && dialog->isVisible() && dialog->isModal() && !qobject_cast<QMessageBox*>(dialog))
            dialog->reject();
    }
}

size_t ScriptedDialogs::openBoxes() const
{
    // open_ holds notices too; only modal entries are counted.
    return size_t(std::count_if(open_.begin(), open_.end(), [this](size_t i) { return shown_[i].modal; }));
}

DialogAnswer ScriptedDialogs::messageBox(const QString& caption, const QString& text,
                                         DialogIcon icon, DialogButtons buttons)
{
    if (closedForGood()) {
        // Recorded with keptShut set, and never added to open_, so closeAll() and openBoxes()
        // never see it.
        shown_.push_back(Box{caption, text, icon, buttons, cancelAnswer(buttons), true, false, true});
        return shown_.back().answer;
    }
    DialogAnswer answer = DialogAnswer::Ok;
    if (buttons == DialogButtons::YesNo) {
        // OK boxes never touch the script. A scripted answer other than No, Ok included, becomes
        // Yes on a question.
        DialogAnswer scripted = defaultAnswer_;
        if (!script_.empty()) {
            scripted = script_.front();
            script_.pop_front();
        }
        answer = scripted == DialogAnswer::No ? DialogAnswer::No : DialogAnswer::Yes;
    }
    const size_t index = shown_.size();
    shown_.push_back(Box{caption, text, icon, buttons, answer, true, false});
    open_.push_back(index);
    if (whileOpen) {
        // A copy, because a box shown by the callback pushes onto shown_ and would invalidate a
        // reference into it.
        const Box box = shown_.back();  // the callback may show further boxes
        // Called through a copy, so the callback may replace whileOpen while it runs.
        auto callback = whileOpen;
        callback(box);
    }
    open_.erase(std::remove(open_.begin(), open_.end(), index), open_.end());
    // The size check covers clear() having been called inside the callback, which would leave
    // index pointing past the end.
    if (shown_.size() > index && shown_[index].closedByExit) {
        shown_[index].answer = cancelAnswer(buttons);
        return shown_[index].answer;
    }
    return answer;
}

void ScriptedDialogs::notice(const QString& caption, const QString& text, DialogIcon icon)
{
    if (closedForGood()) {
        shown_.push_back(Box{caption, text, icon, DialogButtons::Ok, DialogAnswer::Ok, false, false, true});
        return;
    }
    // shown_.size() before the push is the index the new notice gets.
    open_.push_back(shown_.size());
    shown_.push_back(Box{caption, text, icon, DialogButtons::Ok, DialogAnswer::Ok, false, false});
}

void ScriptedDialogs::closeAll()
{
    ++closeAllCalls_;
    // Notices are marked too. Emptying open_ makes openBoxes() drop to zero, and leaves the erase
    // in an outer messageBox() with nothing to remove.
    for (size_t i : open_) {
        if (i < shown_.size())
            shown_[i].closedByExit = true;
    }
    open_.clear();
}

namespace {
// Not owned; setErrorReporter(nullptr) sends errors back to the warning log.
Dialogs* reporter = nullptr;
}

void setErrorReporter(Dialogs* dialogs)
{
    reporter = dialogs;
}

void reportUnhandledError(const QString& text)
{
    if (reporter)
        reporter->showError(text);
    else
        qWarning("Unhandled error: %s", qUtf8Printable(text));
}
