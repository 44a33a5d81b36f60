// The main window's controls, at the positions and sizes of its layout. The skin and the logo come
// from the resources when present; buttons, icons and the footer get plain drawn placeholders here
// until PrepareLayout puts the artwork on them (the tests run without the resources).
#include "principal.h"

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QSpinBox>
#include <QTableView>

#include "led_label.h"
#include "link_label.h"
#include "minute_clock.h"
#include "pngbutton.h"
#include "scrolling_text.h"
#include "skin.h"

namespace {

// Paints the spectrum's back buffer; the frames are drawn by the spectrum timer only.
class SpectrumPaintBox : public QWidget {
public:
    // The box holds a reference to the window's back buffer, not a copy, so when DrawSpectrum
    // replaces spectrumFrame with an image of a new size, the next paint already reads the new
    // one.
    SpectrumPaintBox(const QImage& frame, QWidget* parent) : QWidget(parent), frame_(frame)
    {
        // With this attribute Qt does not clear the background before painting, so only what
        // paintEvent draws appears in the box.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    // DrawSpectrum repaints only the region of bars that moved, so the rectangle handed in here is
    // usually a small part of the box.
    void paintEvent(QPaintEvent* event) override
    {
        // The same rectangle is copied from the buffer to the same place on screen: a dirty
        // rectangle at (40,10) of 8×150 copies the buffer's pixels (40,10) to (47,159).
        QPainter p(this);
        const QRect area = event->rect();
        // Until DrawSpectrum has built the buffer for the first time, the image is null and plain
        // black is shown.
        if (frame_.isNull())
            p.fillRect(area, Qt::black);
        else
            p.drawImage(area.topLeft(), frame_, area);
    }

private:
    const QImage& frame_;
};

// Looks up the picture among the Qt resources; a missing or unloadable file gives a null image,
// and each caller then draws its own picture.
QImage resourceImage(const QString& name)
{
    QImage img;
    // For example "skin" becomes ":/png/skin.png".
    const QString path = QStringLiteral(":/png/") + name + QStringLiteral(".png");
    if (QFile::exists(path))
        img.load(path);
    return img;
}

// A rounded box on a transparent image, inset by one pixel so the antialiased outline, 50% lighter
// than the fill, stays inside the image's edge.
QImage drawnPicture(QSize size, const QColor& color)
{
    QImage img(size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(color.lighter(150));
    p.setBrush(color);
    p.drawRoundedRect(QRectF(img.rect()).adjusted(1, 1, -1, -1), 3, 3);
    return img;
}

// The picture buttons take their images as PNG bytes, so drawn images are encoded to PNG in
// memory.
QByteArray toPng(const QImage& img)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

QByteArray placeholderPng(QSize size, const QColor& color)
{
    return toPng(drawnPicture(size, color));
}

QIcon placeholderIcon(const QColor& color)
{
    return QIcon(QPixmap::fromImage(drawnPicture(QSize(32, 32), color)));
}

// A black panel with white text; autoFillBackground makes the palette's Window colour fill it
// behind its children.
QFrame* panel(QWidget* parent, const char* name, QRect geometry)
{
    auto* p = new QFrame(parent);
    p->setObjectName(QString::fromLatin1(name));
    p->setGeometry(geometry);
    p->setAutoFillBackground(true);
    QPalette pal = p->palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, Qt::white);
    p->setPalette(pal);
    return p;
}

// These labels hold texts that other code reads, such as the tray menu's Ocultar and Restaurar
// captions. They sit at x 624, right of the 616-pixel window, and stay hidden.
QLabel* hiddenLabel(QWidget* parent, const char* name, const QString& caption, int top)
{
    auto* l = new QLabel(caption, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->move(624, top);
    l->hide();
    return l;
}

// Colours of the drawn pictures: grey for most buttons, green for play, red for stop and exit, and
// blue for the logo and the window icon.
const QColor kGrey(110, 110, 120), kGreen(40, 150, 60), kRed(170, 40, 40), kBlue(50, 90, 170);

// A picture button with drawn placeholder pictures; a click runs handler (none: no handler) as an
// event of the window.
TPNGButton* button(TfrmPrincipal* w, QWidget* parent, const char* name, QRect geometry, const QString& hint,
                   QColor color, void (TfrmPrincipal::*handler)())
{
    auto* b = new TPNGButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    b->setButtonStyle(TPNGButton::pbsNoFrame);
    b->setCursor(Qt::PointingHandCursor);
    b->setHint(hint);
    // The normal, hover (30% lighter) and pressed (30% darker) pictures are each drawn at the
    // button's own size.
    b->setImageNormal(placeholderPng(geometry.size(), color));
    b->setImageOver(placeholderPng(geometry.size(), color.lighter(130)));
    b->setImageDown(placeholderPng(geometry.size(), color.darker(130)));
    // The click goes through RunEvent, so an exception such as the SilentAbort that BAtivarClick
    // throws ends only that click.
    if (handler)
        QObject::connect(b, &TPNGButton::clicked, w,
                         [w, handler] { w->RunEvent([w, handler] { (w->*handler)(); }); });
    return b;
}

}  // namespace

void TfrmPrincipal::CreateControls()
{
    // The fixed size equals the 616×557 picture drawn when the skin resource is missing.
    setFixedSize(616, 557);
    setAttribute(Qt::WA_NoSystemBackground, false);
    // The order matters. CreateDisplay builds the paint box that SetUpSpectrum later measures, and
    // CreateIcons fills ListaImagemTray before CreateTrayMenu takes its entries 0, 1 and 3.
    CreateSkin();
    CreateHeader();
    CreateDisplay();
    CreatePlayControls();
    // The three lower panels share one place; a panel button opens one at a time.
    PConfigArq = panel(this, "PConfigArq", {52, 287, 511, 262});
    PContingencia = panel(this, "PContingencia", {52, 287, 511, 262});
    PComercial = panel(this, "PComercial", {52, 287, 511, 262});
    // The three panels exist before they are filled; each Create…Panel call parents its widgets on
    // one of them.
    CreateSettingsPanel();
    CreateContingencyPanel();
    CreateCommercialPanel();
    // All three start hidden, so the display area alone shows until a panel button opens one.
    PConfigArq->hide();
    PContingencia->hide();
    PComercial->hide();
    CreateFooter();
    CreateHiddenLabels();
    CreateClock();
    CreateIcons();
    CreateTrayMenu();
}

void TfrmPrincipal::CreateSkin()
{
    // Without the resource, a dark 616×557 picture with a darker 30-pixel strip across the top
    // serves as the skin.
    QImage skinPicture = resourceImage(QStringLiteral("skin"));
    if (skinPicture.isNull()) {
        skinPicture = QImage(616, 557, QImage::Format_ARGB32);
        skinPicture.fill(QColor(40, 40, 48));
        QPainter p(&skinPicture);
        p.fillRect(0, 0, 616, 30, QColor(20, 20, 24));
    }
    skin = new Skin(this, skinPicture, QPoint(2, -1));
}

// The logo, the window buttons, the stream name between its two arrows, and the buttons of the
// contingency and commercial panels.
void TfrmPrincipal::CreateHeader()
{
    ImgLogo = new QLabel(this);
    ImgLogo->setObjectName(QStringLiteral("ImgLogo"));
    QImage logo = resourceImage(QStringLiteral("logo"));
    if (logo.isNull())
        logo = drawnPicture(QSize(120, 24), kBlue);
    // The label takes the picture's own size: 120×24 when the logo is drawn here.
    ImgLogo->setPixmap(QPixmap::fromImage(logo));
    ImgLogo->setGeometry(QRect(QPoint(10, 4), logo.size()));

    BSobre = button(this, this, "BSobre", {518, 8, 22, 22}, QStringLiteral("Sobre"), kGrey,
                    &TfrmPrincipal::BSobreClick);
    BMinimizar = button(this, this, "BMinimizar", {538, 8, 22, 22}, QStringLiteral("Minimizar"), kGrey,
                        &TfrmPrincipal::BMinimizarClick);
    BOcultar = button(this, this, "BOcultar", {558, 8, 22, 22}, QStringLiteral("Ocultar"), kGrey,
                      &TfrmPrincipal::BOcultarClick);
    BSair = button(this, this, "BSair", {578, 8, 22, 22}, QStringLiteral("Sair"), kRed, &TfrmPrincipal::BSairClick);

    BVoltarStreaming = button(this, this, "BVoltarStreaming", {76, 36, 16, 18}, QStringLiteral("Streaming anterior"),
                              kGrey, &TfrmPrincipal::BVoltarStreamingClick);
    // SwitchToCurrentEntry writes the current entry's description here through LedText, centred in
    // 39 cells across 433 pixels.
    LabelNomeStreaming = new LedLabel(this);
    LabelNomeStreaming->setObjectName(QStringLiteral("LabelNomeStreaming"));
    LabelNomeStreaming->setGeometry(92, 36, 433, 17);
    LabelNomeStreaming->setNumChars(39);
    LabelNomeStreaming->setAlignment(LedLabel::Alignment::Center);
    BAvancarStreaming = button(this, this, "BAvancarStreaming", {524, 36, 16, 18}, QStringLiteral("Próxima streaming"),
                               kGrey, &TfrmPrincipal::BAvancarStreamingClick);

    BContingencia = button(this, this, "BContingencia", {34, 48, 34, 34}, QStringLiteral("Lista de contingência"),
                           kGrey, &TfrmPrincipal::BContingenciaClick);
    BComercial = button(this, this, "BComercial", {544, 46, 36, 36}, QStringLiteral("Comercial"), kGrey,
                        &TfrmPrincipal::BComercialClick);
}

// The spectrum in its panel, and the about panel in the same place.
void TfrmPrincipal::CreateDisplay()
{
    // SetUpSpectrum shows pnSpectrumPBox, BDesativarClick and SwitchToCurrentEntry hide it, and
    // the visibility watch pauses the spectrum timer while it is hidden.
    PDisplay = panel(this, "PDisplay", {74, 54, 466, 171});
    pnSpectrumPBox = panel(PDisplay, "pnSpectrumPBox", {6, 2, 455, 167});
    // spectrumFrame is passed by reference; DrawSpectrum fills it and repaints this box.
    SpectrumPBox = new SpectrumPaintBox(spectrumFrame, pnSpectrumPBox);
    SpectrumPBox->setObjectName(QStringLiteral("SpectrumPBox"));
    // SetUpSpectrum sizes its drawer from this box's 455×167, so this geometry has to be set
    // before that call.
    SpectrumPBox->setGeometry(0, 0, 455, 167);
    // The about panel takes the display's place and starts hidden.
    PSobre = panel(this, "PSobre", {74, 54, 466, 170});
    Scroll = new ScrollingText(PSobre);
    Scroll->setObjectName(QStringLiteral("Scroll"));
    Scroll->setGeometry(PSobre->rect());
    Scroll->setInterval(50);
    Scroll->setSteps(500);
    Scroll->setLines({QStringLiteral("Zorvo Streaming Player")});
    PSobre->hide();
}

// Play and stop in one place, the settings button, the status line, the small logo and the
// credits line.
void TfrmPrincipal::CreatePlayControls()
{
    // Play and stop share one rectangle, and only one shows at a time. Stop starts hidden,
    // BDesativarClick shows play again, and MenuAtivar_DesativarClick picks its action by whether
    // play is hidden.
    BAtivar = button(this, this, "BAtivar", {28, 186, 46, 46}, QStringLiteral("Tocar"), kGreen,
                     &TfrmPrincipal::BAtivarClick);
    BDesativar = button(this, this, "BDesativar", {28, 186, 46, 46}, QStringLiteral("Parar"), kRed,
                        &TfrmPrincipal::BDesativarClick);
    BDesativar->hide();
    BConfigArq = button(this, this, "BConfigArq", {546, 200, 34, 34}, QStringLiteral("Configurações"), kGrey,
                        &TfrmPrincipal::BConfigArqClick);

    LabelStatus = new LedLabel(this);
    LabelStatus->setObjectName(QStringLiteral("LabelStatus"));
    LabelStatus->setGeometry(80, 226, 455, 17);
    // ExibeStatus pads scrolling text with numChars()+1 blanks, 42 here, so the text enters from
    // just past the right edge.
    LabelStatus->setNumChars(41);
    LabelStatus->setScrollSpeed(300);
    LabelStatus->setAlignment(LedLabel::Alignment::Center);
    // Each finished pass of the status line runs LabelStatusEnd, which doubles as the periodic
    // connection check.
    connect(LabelStatus, &LedLabel::passEnded, this, [this] { RunEvent([this] { LabelStatusEnd(); }); });

    ImageLogo = new QLabel(this);
    ImageLogo->setObjectName(QStringLiteral("ImageLogo"));
    ImageLogo->setGeometry(8, 240, 71, 27);
    ImageLogo->setCursor(Qt::PointingHandCursor);
    ImageLogo->hide();

    LCreditos = new LinkLabel(this);
    LCreditos->setObjectName(QStringLiteral("LCreditos"));
    LCreditos->setGeometry(30, 252, 555, 16);
}

// The stream-address grid with its five buttons, and the start-up options with their Salvar.
void TfrmPrincipal::CreateSettingsPanel()
{
    GrupoEnderecoStreaming = new QGroupBox(QStringLiteral("Configuração da streaming (URL)"), PConfigArq);
    GrupoEnderecoStreaming->setObjectName(QStringLiteral("GrupoEnderecoStreaming"));
    GrupoEnderecoStreaming->setGeometry(8, 1, 498, 214);
    grdCadCaminhos = new QTableView(GrupoEnderecoStreaming);
    grdCadCaminhos->setObjectName(QStringLiteral("grdCadCaminhos"));
    grdCadCaminhos->setGeometry(4, 16, 490, 156);
    Panel2 = panel(GrupoEnderecoStreaming, "Panel2", {4, 172, 490, 38});
    BNovoURL = button(this, Panel2, "BNovoURL", {34, 7, 80, 28}, QStringLiteral("Novo"), kGrey,
                      &TfrmPrincipal::BNovoURLClick);
    BAlterarURL = button(this, Panel2, "BAlterarURL", {129, 7, 80, 28}, QStringLiteral("Alterar"), kGrey,
                         &TfrmPrincipal::BAlterarURLClick);
    BSalvarURL = button(this, Panel2, "BSalvarURL", {209, 7, 80, 28}, QStringLiteral("Salvar"), kGrey,
                        &TfrmPrincipal::BSalvarURLClick);
    BCancelarURL = button(this, Panel2, "BCancelarURL", {289, 7, 80, 28}, QStringLiteral("Cancelar"), kGrey,
                          &TfrmPrincipal::BCancelarURLClick);
    BExcluirURL = button(this, Panel2, "BExcluirURL", {369, 7, 80, 28}, QStringLiteral("Excluir"), kGrey,
                         &TfrmPrincipal::BExcluirURLClick);
    // Each of the five gets its hint as its caption, with the picture on its left, so the buttons
    // read Novo, Alterar, Salvar, Cancelar and Excluir.
    for (TPNGButton* b : {BNovoURL, BAlterarURL, BSalvarURL, BCancelarURL, BExcluirURL}) {
        b->setButtonLayout(TPNGButton::pbsImageLeft);
        b->setCaption(b->hint());
    }

    GrupoIdioma = new QGroupBox(PConfigArq);
    GrupoIdioma->setObjectName(QStringLiteral("GrupoIdioma"));
    GrupoIdioma->setGeometry(9, 213, 498, 41);
    cbAutoConectar = new QCheckBox(QStringLiteral("Auto Conectar"), GrupoIdioma);
    cbAutoConectar->setObjectName(QStringLiteral("cbAutoConectar"));
    cbAutoConectar->setGeometry(17, 13, 150, 17);
    // Auto connect starts checked; start minimised starts unchecked.
    cbAutoConectar->setChecked(true);
    CbMinimizado = new QCheckBox(QStringLiteral("Iniciar Minimizado"), GrupoIdioma);
    CbMinimizado->setObjectName(QStringLiteral("CbMinimizado"));
    CbMinimizado->setGeometry(178, 13, 150, 17);
    BSalvarArq = button(this, GrupoIdioma, "BSalvarArq", {331, 9, 164, 32}, QStringLiteral("Salvar"), kGrey,
                        &TfrmPrincipal::BSalvarArqClick);
    BSalvarArq->setCaption(QStringLiteral("Salvar"));
}

// The list's grid, and the delay after a loss with its Salvar.
void TfrmPrincipal::CreateContingencyPanel()
{
    ContingencyGroup = new QGroupBox(QStringLiteral("Lista de contingência: "), PContingencia);
    // The object names differ from the member names ("GrupoContingencia",
    // "GrupoTimerContingencia"); code that finds widgets by name must use these strings.
    ContingencyGroup->setObjectName(QStringLiteral("GrupoContingencia"));
    ContingencyGroup->setGeometry(8, 1, 498, 200);
    cxGrid1 = new QTableView(ContingencyGroup);
    cxGrid1->setObjectName(QStringLiteral("cxGrid1"));
    cxGrid1->setGeometry(4, 16, 490, 180);

    DelayGroup = new QGroupBox(PContingencia);
    DelayGroup->setObjectName(QStringLiteral("GrupoTimerContingencia"));
    DelayGroup->setGeometry(8, 203, 498, 55);
    LStatus = new QLabel(DelayGroup);
    LStatus->setObjectName(QStringLiteral("LStatus"));
    LStatus->setGeometry(8, 4, 480, 14);
    Label1 = new QLabel(QStringLiteral("Executar lista de contingência após"), DelayGroup);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(8, 26, 200, 16);
    UpContingencia = new QSpinBox(DelayGroup);
    UpContingencia->setObjectName(QStringLiteral("UpContingencia"));
    UpContingencia->setGeometry(206, 22, 56, 22);
    // The delay is in seconds, as Label2 says: from 10 to 3600 in steps of 5, starting at 10.
    UpContingencia->setRange(10, 3600);
    UpContingencia->setSingleStep(5);
    UpContingencia->setValue(10);
    // The spin box's own text editor, found among its children; its name is set only when one is
    // found.
    EdTimerContingencia = UpContingencia->findChild<QLineEdit*>();
    if (EdTimerContingencia)
        EdTimerContingencia->setObjectName(QStringLiteral("EdTimerContingencia"));
    auto* Label2 = new QLabel(QStringLiteral("segundos de inatividade"), DelayGroup);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(266, 26, 134, 16);
    BSalvaContingencia = button(this, DelayGroup, "BSalvaContingencia", {404, 16, 90, 32},
                                QStringLiteral("Salvar"), kGrey, &TfrmPrincipal::BSalvaContingenciaClick);
    BSalvaContingencia->setCaption(QStringLiteral("Salvar"));
}

// The status of the list, the block navigator, and the grid of the block's commercials.
void TfrmPrincipal::CreateCommercialPanel()
{
    CommercialGroup = new QGroupBox(PComercial);
    CommercialGroup->setObjectName(QStringLiteral("GrupoComercial"));
    CommercialGroup->setGeometry(8, 1, 498, 40);
    LabelStatusComercial = new QLabel(CommercialGroup);
    LabelStatusComercial->setObjectName(QStringLiteral("LabelStatusComercial"));
    LabelStatusComercial->setGeometry(8, 14, 480, 14);
    // The block navigator strip lies over the status label in the same group box.
    pnBloco = panel(CommercialGroup, "pnBloco", {2, 8, 494, 30});
    BlockLabel = new QLabel(QStringLiteral("Bloco comercial das: "), pnBloco);
    BlockLabel->setGeometry(120, 7, 120, 16);
    // Both navigator buttons are created with no handler, so clicking them runs nothing from here.
    DBNavigator2 = button(this, pnBloco, "DBNavigator2", {240, 4, 22, 22}, QString(), kGrey, nullptr);
    DBEdit1 = new QLineEdit(pnBloco);
    DBEdit1->setObjectName(QStringLiteral("DBEdit1"));
    DBEdit1->setReadOnly(true);
    DBEdit1->setAlignment(Qt::AlignCenter);
    DBEdit1->setGeometry(266, 4, 50, 22);
    DBNavigator1 = button(this, pnBloco, "DBNavigator1", {320, 4, 22, 22}, QString(), kGrey, nullptr);
    HoursLabel = new QLabel(QStringLiteral("horas"), pnBloco);
    HoursLabel->setGeometry(348, 7, 40, 16);
    // The commercials' grid sits on PComercial itself, below the block group.
    cxGrid2 = new QTableView(PComercial);
    cxGrid2->setObjectName(QStringLiteral("cxGrid2"));
    cxGrid2->setGeometry(8, 44, 498, 214);
}

// The two fold buttons and the footer strip that rides on the drawer's edge.
void TfrmPrincipal::CreateFooter()
{
    BRetrairArea1 = button(this, this, "BRetrairArea1", {30, 526, 16, 20}, QString(), kGrey,
                           &TfrmPrincipal::BRetrairArea1Click);
    // Both fold buttons, left and right, run the same handler.
    BRetrairArea2 = button(this, this, "BRetrairArea2", {570, 526, 16, 20}, QString(), kGrey,
                           &TfrmPrincipal::BRetrairArea1Click);

    imgRodape = new QLabel(this);
    imgRodape->setObjectName(QStringLiteral("imgRodape"));
    imgRodape->setGeometry(26, 541, 565, 15);
    // A 561×16 picture in a 565×15 label; the strip starts hidden.
    imgRodape->setPixmap(QPixmap::fromImage(drawnPicture(QSize(561, 16), QColor(30, 30, 36))));
    imgRodape->hide();
}

// The texts of messages and menu items, held in labels out of sight.
void TfrmPrincipal::CreateHiddenLabels()
{
    lblOcultar = hiddenLabel(this, "lblOcultar", QStringLiteral("Ocultar"), 10);
    lblRestaurar = hiddenLabel(this, "lblRestaurar", QStringLiteral("Restaurar"), 30);
    lblReinicieAplicativoParaAlteracoesTenhamEfeito =
        hiddenLabel(this, "lblReinicieAplicativoParaAlteracoesTenhamEfeito",
                    QStringLiteral("Reinicie o aplicativo para que as alterações tenham efeito"), 50);
    lblDesejaRealmenteExcluirCaminhoStreaming =
        hiddenLabel(this, "lblDesejaRealmenteExcluirCaminhoStreaming",
                    QStringLiteral("Deseja realmente excluir esse caminho de streaming?"), 70);
    lblDescricaoEnderecoStreamingDeveSerInformada =
        hiddenLabel(this, "lblDescricaoEnderecoStreamingDeveSerInformada",
                    QStringLiteral("A descrição do endereço da streaming deve ser informada"), 90);
    lblCaminhoStreamingDeveSerInformado = hiddenLabel(this, "lblCaminhoStreamingDeveSerInformado",
                                                      QStringLiteral("O caminho da streaming deve ser informado"), 110);
}

// The clock with its minute event, in a hidden panel.
void TfrmPrincipal::CreateClock()
{
    // The clock's panel sits at x 624, outside the 616-pixel window, and stays hidden; only the
    // clock's minute events are used.
    PRelogio = panel(this, "PRelogio", {624, 130, 80, 20});
    PRelogio->hide();
    Relogio = new MinuteClock(PRelogio);
    Relogio->setObjectName(QStringLiteral("Relogio"));
    connect(Relogio, &MinuteClock::minuteChanged, this, [this] { RunEvent([this] { RelogioMinuteChange(); }); });
    // The clock is started only after its signal is connected, so every minute change it reports
    // reaches RelogioMinuteChange.
    Relogio->setActive(true);
}

// The window's own icon, the four animation frames, the tray menu's pictures.
void TfrmPrincipal::CreateIcons()
{
    applicationIcon = placeholderIcon(kBlue);
    // TimerIconeTimer counts iControleTrayIcone 1, 2, 3, 4, 1… and shows frame count−1. At 4 the
    // next tick makes 5, which wraps to 1 and shows frame 0. Frame 3 repeats frame 1's colour, so
    // the icon brightens and then dims.
    const QColor frames[4] = {QColor(40, 150, 60), QColor(60, 170, 80), QColor(80, 190, 100), QColor(60, 170, 80)};
    for (int i = 0; i < 4; ++i)
        ImgIcone[i] = placeholderIcon(frames[i]);
    // In the tray menu, 0 is Fechar, 1 is Ocultar and 2 is Restaurar, as chosen by
    // PopupTrayIconPopup, and 3 is Tocar, also set by ShowTrayStopped.
    const QColor menuColors[5] = {kRed, kGrey, kGrey, kGreen, kRed};
    for (int i = 0; i < 5; ++i)
        ListaImagemTray[i] = placeholderIcon(menuColors[i]);
}

// The tray menu, opened only by the tray's popup timer.
void TfrmPrincipal::CreateTrayMenu()
{
    PopupTrayIcon = new QMenu(this);
    PopupTrayIcon->setObjectName(QStringLiteral("PopupTrayIcon"));
    // The item starts in its stopped form, with picture 3 and the play text, the same state that
    // ShowTrayStopped restores.
    MenuAtivar_Desativar = PopupTrayIcon->addAction(ListaImagemTray[3], QStringLiteral("Tocar"));
    MenuAtivar_Desativar->setObjectName(QStringLiteral("MenuAtivar_Desativar"));
    PopupTrayIcon->addSeparator();
    MenuOcultar_Restaurar = PopupTrayIcon->addAction(ListaImagemTray[1], QStringLiteral("Ocultar"));
    MenuOcultar_Restaurar->setObjectName(QStringLiteral("MenuOcultar_Restaurar"));
    PopupTrayIcon->addSeparator();
    Fechar1 = PopupTrayIcon->addAction(ListaImagemTray[0], QStringLiteral("Fechar"));
    Fechar1->setObjectName(QStringLiteral("Fechar1"));
    // aboutToShow runs before every opening, so the hide/restore item's text and picture follow
    // whether the window is visible at that moment.
    connect(PopupTrayIcon, &QMenu::aboutToShow, this, [this] { RunEvent([this] { PopupTrayIconPopup(); }); });
    // Like the buttons, each menu action runs inside RunEvent, so the SilentAbort that play throws
    // when no address is configured ends only that action.
    connect(MenuAtivar_Desativar, &QAction::triggered, this,
            [this] { RunEvent([this] { MenuAtivar_DesativarClick(); }); });
    connect(MenuOcultar_Restaurar, &QAction::triggered, this,
            [this] { RunEvent([this] { MenuOcultar_RestaurarClick(); }); });
    connect(Fechar1, &QAction::triggered, this, [this] { RunEvent([this] { Fechar1Click(); }); });
}
