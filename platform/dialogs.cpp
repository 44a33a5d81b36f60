#include "dialogs.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QtDebug>

void Dialogs::showError(const QString& text)
{
    messageBox(QGuiApplication::applicationDisplayName(), defaultErrorText(text),
               DialogIcon::Error, DialogButtons::Ok);
}

QString defaultErrorText(const QString& text)
{
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        return text + QLatin1Char('.');
    return text;
}

DialogAnswer QtDialogs::messageBox(const QString& caption, const QString& text, DialogIcon icon,
                                   DialogButtons buttons)
{
    QMessageBox::Icon qtIcon = QMessageBox::NoIcon;
    switch (icon) {
    case DialogIcon::None: qtIcon = QMessageBox::NoIcon; break;
    case DialogIcon::Information: qtIcon = QMessageBox::Information; break;
    case DialogIcon::Warning: qtIcon = QMessageBox::Warning; break;
    case DialogIcon::Error: qtIcon = QMessageBox::Critical; break;
    case DialogIcon::Question: qtIcon = QMessageBox::Question; break;
    }
    QWidget* parent = owner_ ? owner_.data() : QApplication::activeWindow();
    QMessageBox box(qtIcon, caption, text, QMessageBox::NoButton, parent);
    if (buttons == DialogButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? DialogAnswer::Yes : DialogAnswer::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return DialogAnswer::Ok;
}

DialogAnswer ScriptedDialogs::messageBox(const QString& caption, const QString& text,
                                         DialogIcon icon, DialogButtons buttons)
{
    DialogAnswer answer = DialogAnswer::Ok;
    if (buttons == DialogButtons::YesNo) {
        DialogAnswer scripted = defaultAnswer_;
        if (!script_.empty()) {
            scripted = script_.front();
            script_.pop_front();
        }
        answer = scripted == DialogAnswer::No ? DialogAnswer::No : DialogAnswer::Yes;
    }
    shown_.push_back(Box{caption, text, icon, buttons, answer});
    if (whileOpen) {
        const Box box = shown_.back();  // the callback may show further boxes
        auto callback = whileOpen;
        callback(box);
    }
    return answer;
}

namespace {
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
