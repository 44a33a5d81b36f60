#pragma once
// TPNGButton: the push button of the player's windows. It shows a PNG picture for its normal
// state, another while the mouse is over it and a third while it is pressed, an optional caption
// beside or under the picture, and a dimmed copy of its normal picture while it is disabled.
//
// Main thread only. The pictures are kept as PNG file bytes and decoded on demand into one paint
// buffer; bytes that are not a valid PNG file raise PngError out of the setter, ButtonState write
// or other call of ours that decoded them. A decoding error met inside a Qt event handler (a
// paint, the enabled change, the mouse) cannot leave through Qt: it is reported by pictureError()
// and the rest of that handler is skipped.
#include "png_image.h"
#include "png_picture.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QWidget>

class TPNGButton : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(TPNGButtonLayout buttonLayout READ buttonLayout WRITE setButtonLayout)
    Q_PROPERTY(QString caption READ caption WRITE setCaption)
    Q_PROPERTY(int spacing READ spacing WRITE setSpacing)
    Q_PROPERTY(TPNGButtonStyle buttonStyle READ buttonStyle WRITE setButtonStyle)
    Q_PROPERTY(TPNGButtonState buttonState READ buttonState WRITE setButtonState)
    Q_PROPERTY(bool isMouseOver READ isMouseOver)
    Q_PROPERTY(QString hint READ hint WRITE setHint)
    Q_PROPERTY(bool showHint READ showHint WRITE setShowHint)

public:
    enum TPNGButtonStyle { pbsDefault, pbsFlat, pbsNoFrame };
    Q_ENUM(TPNGButtonStyle)
    enum TPNGButtonLayout { pbsImageAbove, pbsImageBellow, pbsImageLeft, pbsImageRight };
    Q_ENUM(TPNGButtonLayout)
    enum TPNGButtonState { pbsNormal, pbsDown, pbsDisabled };
    Q_ENUM(TPNGButtonState)

    // Where the picture (IX, IY) and the caption (TX, TY) go, in widget coordinates.
    struct Placement {
        int IX = 0;
        int IY = 0;
        int TX = 0;
        int TY = 0;
    };
    // picture: size of the picture shown; caption: extent of the caption text, ignored when
    // hasCaption is false; pressed: the pressed look (down with the mouse over the button).
    static Placement computePlacement(TPNGButtonLayout layout, QSize button, QSize picture,
                                      bool hasCaption, QSize caption, int spacing, bool pressed);

    explicit TPNGButton(QWidget* parent = nullptr);
    ~TPNGButton() override;

    TPNGButtonLayout buttonLayout() const { return FButtonLayout; }
    void setButtonLayout(TPNGButtonLayout value);
    QString caption() const { return FCaption; }
    void setCaption(const QString& value);
    int spacing() const { return FSpacing; }
    void setSpacing(int value);
    TPNGButtonStyle buttonStyle() const { return fButtonStyle; }
    void setButtonStyle(TPNGButtonStyle value);
    TPNGButtonState buttonState() const { return FButtonState; }
    // Stores the value without comparing and repaints at once.
    void setButtonState(TPNGButtonState value);
    bool isMouseOver() const { return fMouseOverControl; }

    // Hint text, shown as the tooltip while showHint() is on (the default).
    QString hint() const { return m_hint; }
    void setHint(const QString& value);
    bool showHint() const { return m_showHint; }
    void setShowHint(bool value);

    // The pictures. Each setter copies the picture and repaints at once; the QByteArray forms take
    // the bytes of a PNG file and the load forms read one from a file or Qt resource (throwing
    // PngError when it cannot be read).
    const PngPicture& imageNormal() const { return fImageNormal; }
    void setImageNormal(const PngPicture& picture);
    void setImageNormal(const QByteArray& pngBytes) { setImageNormal(PngPicture(pngBytes)); }
    void loadImageNormal(const QString& fileName) { setImageNormal(PngPicture::fromFile(fileName)); }
    const PngPicture& imageDown() const { return FImageDown; }
    void setImageDown(const PngPicture& picture);
    void setImageDown(const QByteArray& pngBytes) { setImageDown(PngPicture(pngBytes)); }
    void loadImageDown(const QString& fileName) { setImageDown(PngPicture::fromFile(fileName)); }
    const PngPicture& imageOver() const { return fImageOver; }
    void setImageOver(const PngPicture& picture);
    void setImageOver(const QByteArray& pngBytes) { setImageOver(PngPicture(pngBytes)); }
    void loadImageOver(const QString& fileName) { setImageOver(PngPicture::fromFile(fileName)); }

    // The holders themselves, for a layout loader that fills them without the setters: nothing is
    // repainted then, and each picture is turned into PNG bytes the first time it is needed.
    PngPicture& imageNormalHolder() { return fImageNormal; }
    PngPicture& imageDownHolder() { return FImageDown; }
    PngPicture& imageOverHolder() { return fImageOver; }

signals:
    void clicked();
    void doubleClicked();
    void mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint pos);
    void mouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint pos);
    void mouseMove(Qt::KeyboardModifiers modifiers, QPoint pos);
    // The mouse entered / left the enabled button.
    void mouseEnter();
    void mouseExit();
    // A picture could not be decoded inside an event handler.
    void pictureError(const QString& message);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void CacheImageNormal();
    void CacheImageDown();
    void CacheImageOver();
    // Decodes one cached picture into the paint buffer, filling its cache first when empty.
    void decodeIntoPaintBuffer(QByteArray& stream, void (TPNGButton::*cache)());
    // Chooses and decodes the picture the next paint shows; may throw PngError.
    void choosePicture();
    void paintButton(QPainter& painter);
    // Decodes now, so that an error leaves the caller, then paints synchronously.
    void repaintNow();
    void updateToolTip();
    // Runs fn; a PngError is reported through pictureError() and false returned.
    template <typename Fn> bool guarded(Fn&& fn);

    void HandleClick();
    void HandleMouseDown(Qt::MouseButton button);
    void HandleMouseUp();
    void HandleMouseMove(QPoint pos);
    void HandleMouseEnter();
    void HandleMouseLeave();
    void HandleEnabledChanged();

    TPNGButtonStyle fButtonStyle = pbsDefault;
    bool fMouseOverControl = false;
    int FSpacing = 0;
    QString FCaption;
    TPNGButtonLayout FButtonLayout = pbsImageAbove;
    TPNGButtonState FButtonState = pbsNormal;
    PngImage fImageDisabled; // the paint buffer; holds the dimmed picture while disabled
    PngImage fImageBotao;    // the decoded normal picture
    PngPicture fImageNormal;
    QByteArray FStreamImageNormal;
    PngPicture FImageDown;
    QByteArray FStreamImageDown;
    PngPicture fImageOver;
    QByteArray FStreamImageOver;

    QString m_hint;
    bool m_showHint = true;
    bool m_clickPending = false;   // a left press began here; a release inside clicks
    bool m_pictureChosen = false;  // repaintNow() already decoded for the paint under way
};

// Dims a picture in place to a third of its alpha. Greyscale pictures are left alone, palette
// pictures only get an opaque alpha table; truecolour pictures get an alpha channel first.
void DimImageAlpha(PngImage& image);
