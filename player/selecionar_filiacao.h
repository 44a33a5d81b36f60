#pragma once
// TfrmSelecionarFiliacao: the small skinned modal dialog in which the operator picks the
// station's affiliate. Items carry the affiliate's name as text and its code as value; every
// close (the "Salvar" button, Escape, the window manager) stores the selected item's value in
// FIdFilial. Main thread only.
//
// ShowModal() runs exec(), unless a test has set modalHook: then the dialog is shown, the hook
// runs (it may pick an item and close the dialog) and the dialog is closed if still open.
#include <QDialog>
#include <QString>
#include <functional>

class QComboBox;
class QLabel;
class Skin;
class TPNGButton;

class TfrmSelecionarFiliacao : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSelecionarFiliacao(QWidget* parent = nullptr);

    void AddItem(const QString& description, const QString& code);
    void ShowModal();
    void BSalvarArqClick();
    void FormClose();

    QString FIdFilial;
    Skin* skin = nullptr;
    QLabel* LabelSalvando = nullptr;
    QComboBox* cbAfiliadas = nullptr;
    TPNGButton* BSalvarArq = nullptr;

    // Stands in for the modal loop in tests.
    static std::function<void(TfrmSelecionarFiliacao&)> modalHook;

    static constexpr int kWidth = 484;
    static constexpr int kHeight = 183;

protected:
    void done(int result) override;
};

// The dialog while it is shown, null otherwise.
extern TfrmSelecionarFiliacao* frmSelecionarFiliacao;
