/*
 * Tests that LinkLabel hands an address to its opener only when it is a web address, and that the
 * mouse drives it like a link: a press and then a release inside the label open the address, a
 * release outside does not, and entering and leaving switch the hot state and its colour. In every
 * test the opener is a lambda that records what it is given.
 */
#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QMouseEvent>
#include <QApplication>

#include "link_label.h"

namespace {

TEST(LinkLabel, OnlyWebAddressesReachTheOpener)
{
    struct Case {
        const char* address;
        bool opened;
    };
    // Scheme matching ignores case and surrounding blanks are trimmed; a scheme other than http or
    // https, no scheme at all, or a scheme with no host is refused.
    const Case cases[] = {
        {"http://www.zorvo.com.br", true},
        {"https://zorvo.com.br/contato?x=1", true},
        {"HTTPS://ZORVO.COM.BR", true},
        {"  http://zorvo.com.br  ", true},
        {"ftp://zorvo.com.br", false},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"javascript:alert(1)", false},
        {"mailto:radio@zorvo.com.br", false},
        {"www.zorvo.com.br", false},
        {"http://", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        QList<QUrl> opened;
        LinkLabel label;
        label.setOpener([&](const QUrl& u) {
            opened.append(u);
            return true;
        });
        label.setUrl(QString::fromLatin1(c.address));
        // openLink's result tracks whether the opener was called, and the address passed on is the
        // trimmed one.
        EXPECT_EQ(label.openLink(), c.opened);
        ASSERT_EQ(opened.size(), c.opened ? 1 : 0);
        if (c.opened) {
            EXPECT_EQ(opened[0], QUrl(QString::fromLatin1(c.address).trimmed()));
        }
    }
}

class LinkLabelMouse : public ::testing::Test {
protected:
    void SetUp() override
    {
        label.resize(555, 16);
        label.setText(QStringLiteral("Zorvo - radio"));
        label.setUrl(QStringLiteral("http://www.zorvo.com.br"));
        label.setOpener([this](const QUrl& u) {
            opened.append(u);
            return true;
        });
    }

    void mouse(QEvent::Type type, QPoint at)
    {
        // A release reports no buttons still held; a press holds the left button.
        QMouseEvent e(type, QPointF(at), label.mapToGlobal(QPointF(at)), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
        QApplication::sendEvent(&label, &e);
    }

    LinkLabel label;
    QList<QUrl> opened;
};

TEST_F(LinkLabelMouse, ClickOpensTheAddress)
{
    mouse(QEvent::MouseButtonPress, {10, 5});
    EXPECT_TRUE(opened.isEmpty());
    mouse(QEvent::MouseButtonRelease, {12, 6});
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("http://www.zorvo.com.br")));
}

TEST_F(LinkLabelMouse, ReleaseOutsideOpensNothing)
{
    mouse(QEvent::MouseButtonPress, {10, 5});
    // (600, 40) lies outside the 555 x 16 label, so the release opens nothing.
    mouse(QEvent::MouseButtonRelease, {600, 40});
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(LinkLabelMouse, HotTrackingAndHandCursor)
{
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(label.currentColor(), QColor(Qt::gray));

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&label, &enter);
    EXPECT_TRUE(label.isHot());
    EXPECT_EQ(label.currentColor(), QColor(Qt::white));

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&label, &leave);
    EXPECT_FALSE(label.isHot());
    EXPECT_EQ(label.currentColor(), QColor(Qt::gray));
}

}
