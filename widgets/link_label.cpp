/*
 * Opens web addresses from a clickable caption. isWebAddress parses the trimmed string strictly
 * and accepts only http or https with a host, and openWebAddress repeats that parse and hands the
 * URL to the given opener or to QDesktopServices. LinkLabel repaints on text and colour changes
 * but not on an address change. It draws a shadow copy one pixel up and left under the caption,
 * and turns a left press followed by a release inside the widget into clicked() plus an open
 * attempt.
 */
#include "link_label.h"

#include <QDesktopServices>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

bool isWebAddress(const QString& address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    // A URL without a host, such as "http:foo", is refused.
    if (!url.isValid() || url.host().isEmpty())
        return false;
    // Lowercased, so "HTTPS" is accepted too.
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool openWebAddress(const QString& address, const UrlOpener& opener)
{
    // Anything but a web address could start a local program or open a file: refuse it.
    if (!isWebAddress(address))
        return false;
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    return opener ? opener(url) : QDesktopServices::openUrl(url);
}

LinkLabel::LinkLabel(QWidget* parent) : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    QFont f(QStringLiteral("Verdana"));
    f.setPixelSize(13);
    setFont(f);
}

void LinkLabel::setText(const QString& text)
{
    text_ = text;
    update();
}

void LinkLabel::setUrl(const QString& url)
{
    url_ = url;
}

void LinkLabel::setColor(const QColor& c)
{
    color_ = c;
    update();
}

void LinkLabel::setHotColor(const QColor& c)
{
    hotColor_ = c;
    update();
}

void LinkLabel::setShadowColor(const QColor& c)
{
    shadowColor_ = c;
    update();
}

bool LinkLabel::openLink()
{
    return openWebAddress(url_, opener_);
}

QSize LinkLabel::sizeHint() const
{
    return fontMetrics().size(Qt::TextSingleLine, text_) + QSize(2, 2);
}

void LinkLabel::paintEvent(QPaintEvent*)
{
    // No background: the label is transparent over its parent.
    QPainter p(this);
    p.setFont(font());
    p.setPen(shadowColor_);
    p.drawText(rect().translated(-1, -1), Qt::AlignCenter, text_);
    p.setPen(currentColor());
    p.drawText(rect(), Qt::AlignCenter, text_);
}

void LinkLabel::enterEvent(QEnterEvent* event)
{
    hot_ = true;
    update();
    QWidget::enterEvent(event);
}

void LinkLabel::leaveEvent(QEvent* event)
{
    hot_ = false;
    // Leaving also drops a pending press, so a release after the pointer has left never clicks.
    pressed_ = false;
    update();
    QWidget::leaveEvent(event);
}

void LinkLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    pressed_ = true;
    event->accept();
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !pressed_) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    pressed_ = false;
    event->accept();
    if (!rect().contains(event->position().toPoint()))
        return;
    // clicked() is emitted before the open attempt, whether or not openLink refuses the address.
    emit clicked();
    openLink();
}
