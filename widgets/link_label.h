#pragma once
// Link label: a centred caption with a one-pixel shadow to the upper left, drawn in the hot
// colour while the mouse is over it, with a hand cursor; a left click opens its address.
// Only http and https addresses are ever handed to the opener; anything else is refused.
//
// Main thread only.
#include <QColor>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

// Hands an address to the desktop (a browser); returns whether it was accepted.
using UrlOpener = std::function<bool(const QUrl&)>;

// Whether address is an absolute http or https URL with a host.
bool isWebAddress(const QString& address);

// Opens address through opener (QDesktopServices::openUrl when empty) when it is a web address;
// returns false, opening nothing, otherwise.
bool openWebAddress(const QString& address, const UrlOpener& opener = {});

class LinkLabel : public QWidget {
    Q_OBJECT
public:
    explicit LinkLabel(QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    QString url() const { return url_; }
    void setUrl(const QString& url);

    QColor color() const { return color_; }
    void setColor(const QColor& c);
    QColor hotColor() const { return hotColor_; }
    void setHotColor(const QColor& c);
    QColor shadowColor() const { return shadowColor_; }
    void setShadowColor(const QColor& c);

    // Replaces the desktop opener (tests use this); an empty one restores the default.
    void setOpener(UrlOpener opener) { opener_ = std::move(opener); }

    bool isHot() const { return hot_; }
    // The colour the caption is drawn in now.
    QColor currentColor() const { return hot_ ? hotColor_ : color_; }

    // What a click does: opens url(); false when refused.
    bool openLink();

    QSize sizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString text_;
    QString url_;
    QColor color_{Qt::gray};
    QColor hotColor_{Qt::white};
    QColor shadowColor_{Qt::white};
    UrlOpener opener_;
    bool hot_ = false;
    bool pressed_ = false;
};
