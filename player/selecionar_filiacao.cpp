// The affiliate dialog: skinned, frameless, 484 x 183, outlined by the fuchsia of its skin.
#include "selecionar_filiacao.h"

#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>

#include "pngbutton.h"
#include "skin.h"

TfrmSelecionarFiliacao* frmSelecionarFiliacao = nullptr;
std::function<void(TfrmSelecionarFiliacao&)> TfrmSelecionarFiliacao::modalHook;

namespace {

// The skin from the resources; without them a plain plate with the same fuchsia surround.
QImage dialogSkin()
{
    // Loads the skin from the Qt resources; the image is null when the resource is missing or
    // cannot be decoded.
    QImage img(QStringLiteral(":/png/dialog_skin.png"));
    if (!img.isNull())
        return img;
    // The fallback is sized to the dialog's fixed size so that it covers the whole window.
    img = QImage(TfrmSelecionarFiliacao::kWidth, TfrmSelecionarFiliacao::kHeight, QImage::Format_RGB32);
    img.fill(QColor(255, 0, 255));
    QPainter p(&img);
    p.setPen(QColor(90, 90, 100));
    p.setBrush(QColor(34, 34, 40));
    // For 484 x 183 the plate spans 479 x 178 from (2, 2), so the rightmost and bottom columns and
    // the rounded corners stay fuchsia.
    p.drawRoundedRect(QRect(2, 2, img.width() - 5, img.height() - 5), 12, 12);
    return img;
}

QByteArray resourceBytes(const QString& path)
{
    QFile f(path);
    // An empty array stands for an unreadable resource, and callers then skip it.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QFont boldFont(int pixelHeight)
{
    QFont f(QStringLiteral("MS Sans Serif"));
    // A pixel size, not a point size, keeps the text in step with the skin's pixels.
    f.setPixelSize(pixelHeight);
    f.setBold(true);
    return f;
}

}  // namespace

TfrmSelecionarFiliacao::TfrmSelecionarFiliacao(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmSelecionarFiliacao"));
    setWindowTitle(QStringLiteral("Selecionar Filiação"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setModal(true);
    setFixedSize(kWidth, kHeight);

    // Created first, the skin lies beneath the siblings added after it.
    skin = new Skin(this, dialogSkin(), QPoint(0, 0));
    skin->setObjectName(QStringLiteral("Skin"));

    LabelSalvando = new QLabel(QStringLiteral("Selecionar Filiação"), this);
    LabelSalvando->setObjectName(QStringLiteral("LabelSalvando"));
    LabelSalvando->move(88, 54);
    LabelSalvando->setFont(boldFont(15));
    // The transparent background lets the skin show through behind the text.
    LabelSalvando->setAttribute(Qt::WA_TranslucentBackground);
    LabelSalvando->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    LabelSalvando->adjustSize();

    cbAfiliadas = new QComboBox(this);
    cbAfiliadas->setObjectName(QStringLiteral("cbAfiliadas"));
    cbAfiliadas->setGeometry(88, 75, 312, cbAfiliadas->sizeHint().height());
    cbAfiliadas->setFrame(true);

    BSalvarArq = new TPNGButton(this);
    BSalvarArq->setObjectName(QStringLiteral("BSalvarArq"));
    BSalvarArq->setGeometry(203, 111, 89, 32);
    BSalvarArq->setCaption(QStringLiteral("Salvar"));
    BSalvarArq->setHint(QStringLiteral("Salvar"));
    BSalvarArq->setShowHint(true);
    BSalvarArq->setCursor(Qt::PointingHandCursor);
    BSalvarArq->setButtonLayout(TPNGButton::pbsImageLeft);
    BSalvarArq->setButtonStyle(TPNGButton::pbsNoFrame);
    BSalvarArq->setFont(boldFont(11));
    QPalette pal = BSalvarArq->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    pal.setColor(QPalette::ButtonText, Qt::white);
    BSalvarArq->setPalette(pal);
    const QByteArray normal = resourceBytes(QStringLiteral(":/png/icons/save24_normal.png"));
    const QByteArray over = resourceBytes(QStringLiteral(":/png/icons/save24_over.png"));
    // The button keeps its own images when a resource could not be read.
    if (!normal.isEmpty())
        BSalvarArq->setImageNormal(normal);
    if (!over.isEmpty())
        BSalvarArq->setImageOver(over);
    // Clicking leads to close(), then reject(), then done(), so the selection is stored there.
    connect(BSalvarArq, &TPNGButton::clicked, this, &TfrmSelecionarFiliacao::BSalvarArqClick);

    // With no primary screen the dialog stays where the toolkit places it.
    if (QScreen* tela = QGuiApplication::primaryScreen())
        move(tela->availableGeometry().center() - rect().center());
}

void TfrmSelecionarFiliacao::AddItem(const QString& description, const QString& value)
{
    // The code goes in as the item's data, which FormClose reads back as a string.
    cbAfiliadas->addItem(description, value);
}

void TfrmSelecionarFiliacao::ShowModal()
{
    if (!modalHook) {
        exec();
        return;
    }
    show();
    modalHook(*this);
    // Closing here sends every path through done(), so FIdFilial is set even if the hook never
    // closed the dialog.
    if (isVisible())
        close();
}

void TfrmSelecionarFiliacao::BSalvarArqClick()
{
    close();
}

void TfrmSelecionarFiliacao::FormClose()
{
    // An empty combo has index -1, so FIdFilial becomes a null string.
    FIdFilial = cbAfiliadas->currentIndex() < 0 ? QString() : cbAfiliadas->currentData().toString();
}

void TfrmSelecionarFiliacao::done(int result)
{
    // Every way of closing ends here (close() goes through reject()).
    FormClose();
    // The base class hides the dialog and ends exec() with the result.
    QDialog::done(result);
}
