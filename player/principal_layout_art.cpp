// The window's finished look: button pictures, icons, footer strip, fonts and colours of the
// panels, the about text, and the clicks of the credits label and the small logo.
#include "principal.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTableView>
#include <QUrl>

#include "link_label.h"
#include "pngbutton.h"
#include "principal_editor_grid.h"
#include "scrolling_text.h"

namespace {

QByteArray resourceBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Gives a button its three pictures, "<dir>/<name>_{normal,over,down}.png"; a missing picture
// keeps the one the button had.
void pictures(TPNGButton* b, const QString& dir, const QString& name)
{
    if (!b)
        return;
    const QString base = QStringLiteral(":/png/") + dir + u'/' + name;
    const QByteArray normal = resourceBytes(base + QStringLiteral("_normal.png"));
    const QByteArray over = resourceBytes(base + QStringLiteral("_over.png"));
    const QByteArray down = resourceBytes(base + QStringLiteral("_down.png"));
    if (!normal.isEmpty())
        b->setImageNormal(normal);
    if (!over.isEmpty())
        b->setImageOver(over);
    if (!down.isEmpty())
        b->setImageDown(down);
}

// An icon from "<prefix><size>.png" for each size found; fallback when none is.
QIcon iconFrom(const QString& prefix, std::initializer_list<int> sizes, const QIcon& fallback)
{
    QIcon icon;
    for (int s : sizes) {
        const QString path = prefix + QString::number(s) + QStringLiteral(".png");
        if (QFile::exists(path))
            icon.addFile(path, QSize(s, s));
    }
    return icon.isNull() ? fallback : icon;
}

// Left click on a plain label, for the small logo.
class ClickFilter : public QObject {
public:
    ClickFilter(QObject* parent, std::function<void()> onClick) : QObject(parent), onClick_(std::move(onClick)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* me = static_cast<QMouseEvent*>(event);
            auto* w = qobject_cast<QWidget*>(watched);
            if (me->button() == Qt::LeftButton && w && w->rect().contains(me->position().toPoint()))
                onClick_();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onClick_;
};

void whiteOnBlack(QWidget* w)
{
    if (!w)
        return;
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, Qt::white);
    pal.setColor(QPalette::Text, Qt::white);
    pal.setColor(QPalette::Base, Qt::black);
    pal.setColor(QPalette::Button, QColor(40, 40, 44));
    pal.setColor(QPalette::ButtonText, Qt::white);
    w->setPalette(pal);
}

}  // namespace

void TfrmPrincipal::PrepareLayout()
{
    if (layoutReady)
        return;
    layoutReady = true;

    // The window's own font: a small sans of 11 pixels, as the panels were drawn for.
    QFont baseFont(QStringLiteral("DejaVu Sans"));
    baseFont.setPixelSize(11);
    setFont(baseFont);

    DressButtons(baseFont);
    DressFooter();
    LoadIcons();
    PrepareAboutPanel();
    PrepareCreditsLine();
    DressLowerPanels();
    CentreOnScreen();
    prepareStreamListGrid(*this);
}

// The buttons' pictures; the captioned ones also get a bold caption in white beside the picture.
void TfrmPrincipal::DressButtons(const QFont& windowFont)
{
    const struct { TPNGButton* pictureButton; const char* pictureName; } plainButtons[] = {
        {BSobre, "about"}, {BMinimizar, "minimise"}, {BOcultar, "hide"}, {BSair, "exit"},
        {BVoltarStreaming, "previous"}, {BAvancarStreaming, "next"}, {BAtivar, "play"}, {BDesativar, "stop"},
        {BContingencia, "contingency"}, {BComercial, "commercial"}, {BConfigArq, "settings"},
        {BRetrairArea1, "fold"}, {BRetrairArea2, "fold"}, {DBNavigator2, "previous"}, {DBNavigator1, "next"},
    };
    for (const auto& [pictureButton, pictureName] : plainButtons)
        pictures(pictureButton, QStringLiteral("buttons"), QString::fromLatin1(pictureName));
    const struct { TPNGButton* pictureButton; const char* pictureName; } captionedButtons[] = {
        {BNovoURL, "add16"}, {BAlterarURL, "edit16"}, {BSalvarURL, "save16"}, {BCancelarURL, "cancel16"},
        {BExcluirURL, "delete16"}, {BSalvarArq, "save24"}, {BSalvaContingencia, "save24"},
    };
    QFont caption = windowFont;
    caption.setBold(true);
    for (const auto& [pictureButton, pictureName] : captionedButtons) {
        if (!pictureButton)
            continue;
        pictures(pictureButton, QStringLiteral("icons"), QString::fromLatin1(pictureName));
        pictureButton->setFont(caption);
        pictureButton->setSpacing(4);
        QPalette pal = pictureButton->palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        pal.setColor(QPalette::ButtonText, Qt::white);
        pictureButton->setPalette(pal);
    }
    if (BSalvarArq)
        BSalvarArq->setButtonLayout(TPNGButton::pbsImageLeft);
    if (BSalvaContingencia)
        BSalvaContingencia->setButtonLayout(TPNGButton::pbsImageLeft);
}

// The footer strip: the drawer's bottom edge.
void TfrmPrincipal::DressFooter()
{
    QPixmap footerPicture(QStringLiteral(":/png/footer.png"));
    if (!footerPicture.isNull()) {
        imgRodape->setPixmap(footerPicture);
        imgRodape->setAttribute(Qt::WA_TranslucentBackground);
        imgRodape->setAutoFillBackground(false);
    }
}

// The window's own icon, the four tray frames (frame 1 is the stopped look), the menu's.
void TfrmPrincipal::LoadIcons()
{
    applicationIcon = iconFrom(QStringLiteral(":/png/appicon/appicon_"), {16, 32, 48, 64, 256}, applicationIcon);
    for (int i = 0; i < 4; ++i)
        ImgIcone[size_t(i)] =
            iconFrom(QStringLiteral(":/png/tray/frame%1_").arg(i + 1), {16, 24, 32}, ImgIcone[size_t(i)]);
    const char* menu[5] = {"close", "hide", "restore", "play", "stop"};
    for (int i = 0; i < 5; ++i) {
        const QString path = QStringLiteral(":/png/menu/%1.png").arg(QString::fromLatin1(menu[i]));
        if (QFile::exists(path))
            ListaImagemTray[size_t(i)] = QIcon(path);
    }
    if (MenuAtivar_Desativar)
        MenuAtivar_Desativar->setIcon(ListaImagemTray[size_t(MenuAtivar_DesativarImageIndex)]);
    if (MenuOcultar_Restaurar)
        MenuOcultar_Restaurar->setIcon(ListaImagemTray[size_t(MenuOcultar_RestaurarImageIndex)]);
    if (Fechar1)
        Fechar1->setIcon(ListaImagemTray[0]);
}

// About panel: the credits rise through the display's place.
void TfrmPrincipal::PrepareAboutPanel()
{
    whiteOnBlack(PSobre);
    QFont aboutFont(QStringLiteral("DejaVu Sans"));
    aboutFont.setPixelSize(11);
    Scroll->setFont(aboutFont);
    Scroll->setTextColor(Qt::white);
    Scroll->setBackgroundColor(Qt::black);
    Scroll->setInterval(50);
    Scroll->setSteps(500);
    Scroll->setGeometry(PSobre->rect());
    QFile sobre(QStringLiteral(":/about.txt"));
    if (sobre.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QStringList rows = QString::fromUtf8(sobre.readAll()).split(u'\n');
        while (!rows.isEmpty() && rows.last().trimmed().isEmpty())
            rows.removeLast();
        Scroll->setLines(rows);
    }
}

// Credits line: grey with a white shadow, white under the mouse; both it and the small logo
// open the credits address through OpenWebAddress.
void TfrmPrincipal::PrepareCreditsLine()
{
    QFont creditsFont(QStringLiteral("DejaVu Sans"));
    creditsFont.setPixelSize(13);
    LCreditos->setFont(creditsFont);
    LCreditos->setColor(QColor(128, 128, 128));
    LCreditos->setShadowColor(QColor(255, 255, 255, 70));
    LCreditos->setHotColor(Qt::white);
    LCreditos->setOpener([this](const QUrl& url) {
        OpenWebAddress(url.toString());
        return true;
    });
    ImageLogo->setCursor(Qt::PointingHandCursor);
    ImageLogo->installEventFilter(new ClickFilter(ImageLogo, [this] { RunEvent([this] { ImageLogoClick(); }); }));
}

// The lower panels: black with white text; the read-only grids of the other two panels look
// like the stream list.
void TfrmPrincipal::DressLowerPanels()
{
    for (QWidget* w : std::initializer_list<QWidget*>{PConfigArq, PContingencia, PComercial, GrupoEnderecoStreaming,
                                                      GrupoIdioma, Panel2, cbAutoConectar, CbMinimizado})
        whiteOnBlack(w);
    const QString grupo = QStringLiteral(
        "QGroupBox { color: white; border: 1px solid #3a3a40; border-radius: 3px; margin-top: 7px; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; }");
    for (QGroupBox* g : {GrupoEnderecoStreaming, GrupoIdioma})
        g->setStyleSheet(grupo);
    // Check boxes that show on black: a dark well with a light rim and a white tick.
    for (QCheckBox* c : {cbAutoConectar, CbMinimizado}) {
        QPalette pal = c->palette();
        pal.setColor(QPalette::Base, QColor(28, 28, 32));
        pal.setColor(QPalette::Text, Qt::white);
        pal.setColor(QPalette::WindowText, Qt::white);
        pal.setColor(QPalette::Window, QColor(150, 150, 160));
        c->setPalette(pal);
        c->setCursor(Qt::PointingHandCursor);
    }
    applyGridLook(cxGrid1);
    applyGridLook(cxGrid2);
}

// Centred on the screen at the compact size it first shows with.
void TfrmPrincipal::CentreOnScreen()
{
    if (isVisible())
        return;
    if (const QScreen* tela = screen()) {
        const QPoint centrePoint = tela->availableGeometry().center();
        move(centrePoint.x() - width() / 2, centrePoint.y() - kCompactHeight / 2);
    }
}
