/*
 * Checks LedLabel's scroll timing, the characters its cells show, its colour conversion, its
 * pixels, the areas it repaints, and the LED font's coverage. The scroll tests share a fixture
 * that switches virtual time on in SetUp and off in TearDown, so vtime::advance alone fires the
 * label's timer, and the fixture counts each passEnded emission in passes. The pixel and repaint
 * tests size the label 4 pixels wider and taller than its cells, so the cells sit 2 pixels in from
 * the top-left corner.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QCoreApplication>
#include <QPaintEvent>
#include <QPixmap>
#include <QRegion>

#include <vector>

#include "led_font.h"
#include "led_label.h"
#include "virtual_time.h"

namespace {

// The status line as the main window sets it up: 41 cells, a step every 300 ms.
class LedLabelScroll : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Virtual time goes on before any timer starts, so every tick below comes only from
        // vtime::advance and lands on exact multiples of the interval.
        vtime::enable();
        label.setNumChars(41);
        label.setScrollSpeed(300);
        // 455 = 41 cells x 11 pixels + 4 and 17 = 13 + 4, the label's size hint for 41 cells.
        label.resize(455, 17);
        QObject::connect(&label, &LedLabel::passEnded, [this] { ++passes; });
    }
    void TearDown() override { vtime::disable(); }

    // What the window's status routine does: 42 leading blanks, left, step 0, scroll on.
    void showScrolling(const QString& text)
    {
        // The 42 leading blanks keep the cells blank at step 0, so the text enters from the right
        // edge as the step grows.
        label.setText(QString(42, QChar(' ')) + text);
        label.setAlignment(LedLabel::Alignment::Left);
        label.setStep(0);
        label.setAutoScroll(true);
    }

    LedLabel label;
    int passes = 0;
};

TEST_F(LedLabelScroll, ContingencyStatusPassLasts102Steps)
{
    const QString text =
        QStringLiteral("RADIO NO 1 - EXECUTANDO LISTA DE CONTINGENCIA - MUSICA ACAO");
    ASSERT_EQ(text.size(), 59);
    showScrolling(text);

    // The whole string is 42 + 59 = 101 characters: ticks 1 to 101 raise the step to 101, the
    // text's length, and only the 102nd tick wraps it to 0 and fires passEnded.
    vtime::advance(101 * 300);
    EXPECT_EQ(passes, 0);
    EXPECT_EQ(label.step(), 101);
    vtime::advance(300);
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(label.step(), 0);

    // The next pass follows at once and takes as long; the event fires once per pass.
    vtime::advance(101 * 300);
    EXPECT_EQ(passes, 1);
    vtime::advance(300);
    EXPECT_EQ(passes, 2);
}

TEST_F(LedLabelScroll, PassLengthIsTextLengthPlus43Steps)
{
    struct Case {
        int length;
        int64_t passMs;
    };
    // A pass takes 42 blanks + length + 1 ticks of 300 ms: length 0 gives 43 x 300 = 12900, length
    // 1 gives 44 x 300 = 13200, and length 60 gives 103 x 300 = 30900.
    for (const Case c : {Case{0, 12900}, Case{1, 13200}, Case{60, 30900}}) {
        SCOPED_TRACE(c.length);
        // The previous case ended exactly on a tick, so this one starts with a full interval left
        // on the kept countdown and its first pass has the same length.
        passes = 0;
        showScrolling(QString(c.length, QChar('X')));
        vtime::advance(c.passMs);
        ASSERT_EQ(passes, 1);
        // One millisecond short of a second full pass the event has not fired again, so the second
        // pass is exactly as long as the first.
        vtime::advance(c.passMs - 1);
        EXPECT_EQ(passes, 1);
        vtime::advance(1);
        EXPECT_EQ(passes, 2);
    }
}

TEST_F(LedLabelScroll, SwitchingOnWhileOnKeepsTheCountdownAndOffStops)
{
    label.setText(QStringLiteral("ABC"));
    label.setAutoScroll(true);
    vtime::advance(200);
    // At 200 ms the countdown has 100 ms left; if switching on again restarted it, no tick would
    // come at 300 ms and the step would still be 0.
    label.setAutoScroll(true);
    vtime::advance(100);
    EXPECT_EQ(label.step(), 1);

    label.setAutoScroll(false);
    vtime::advance(3000);
    EXPECT_EQ(label.step(), 1);
    EXPECT_EQ(passes, 0);

    // Back on: the first tick comes a full interval later.
    label.setAutoScroll(true);
    // At 299 ms of the new countdown the step is still where switching off left it.
    vtime::advance(299);
    EXPECT_EQ(label.step(), 1);
    vtime::advance(1);
    EXPECT_EQ(label.step(), 2);
}

TEST_F(LedLabelScroll, NewTextRestartsThePass)
{
    showScrolling(QString(10, QChar('A')));  // 52 characters in all
    vtime::advance(40 * 300);
    // Forty ticks put the first text well into its pass, so the new text's reset to step 0 is
    // visible.
    ASSERT_EQ(label.step(), 40);

    showScrolling(QString(20, QChar('B')));  // 62 characters: the end comes 63 steps later
    vtime::advance(62 * 300);
    // Without the reset to step 0, the step would have passed the 62-character text's length by
    // now and the pass would already have ended.
    EXPECT_EQ(passes, 0);
    EXPECT_EQ(label.step(), 62);
    vtime::advance(300);
    EXPECT_EQ(passes, 1);
}

TEST(LedLabel, CellsShowTheTextByAlignment)
{
    struct Case {
        const char* text;
        LedLabel::Alignment alignment;
        int step;
        const char* cells;
    };
    using A = LedLabel::Alignment;
    // Traced through cellText with 4 cells: left at step 4 shows "EF" and two blanks; a step past
    // the end is clamped to the length and shows only blanks; centred "AB" gets (4 - 2) / 2 = 1
    // blank on each side; centred "ABC" gets none on the left and the odd blank on the right; a
    // longer text starts at (length - 4) / 2, so 10 and 11 characters both start at index 3.
    const Case cases[] = {
        {"ABCDEF", A::Left, 0, "ABCD"},
        {"ABCDEF", A::Left, 2, "CDEF"},
        {"ABCDEF", A::Left, 4, "EF  "},
        {"ABCDEF", A::Left, 6, "    "},
        {"ABCDEF", A::Left, 50, "    "},
        {"", A::Left, 0, "    "},
        {"AB", A::Center, 0, " AB "},
        {"ABC", A::Center, 0, "ABC "},
        {"ABCD", A::Center, 0, "ABCD"},
        {"ABCDEFGHIJ", A::Center, 0, "DEFG"},  // longer: its middle part
        {"ABCDEFGHIJK", A::Center, 0, "DEFG"},
        {"ABCDEFGHIJ", A::Center, 5, "DEFG"},  // centred text stands still
    };
    // One label serves every case, so each case sets text, alignment and step itself rather than
    // relying on the previous case.
    LedLabel label;
    label.setNumChars(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        label.setText(QString::fromLatin1(c.text));
        label.setAlignment(c.alignment);
        label.setStep(c.step);
        EXPECT_EQ(label.cellText(), QString::fromLatin1(c.cells));
    }
    // The negative count is clamped to 0 cells, and zero cells show the empty string.
    label.setNumChars(-3);
    EXPECT_EQ(label.cellText(), QString());
}

TEST(LedLabel, WindowsColourValuesHaveRedInTheLowByte)
{
    EXPECT_EQ(LedLabel::fromTColor(0x0000FF), QColor(255, 0, 0));
    EXPECT_EQ(LedLabel::fromTColor(0xFF0000), QColor(0, 0, 255));
    // 1973790 is 0x1E1E1E, whose three bytes are equal, so this case holds whatever the byte
    // order; the next line shows it is the default unlit colour.
    EXPECT_EQ(LedLabel::fromTColor(1973790), QColor(0x1E, 0x1E, 0x1E));
    EXPECT_EQ(LedLabel().unlitColor(), QColor(0x1E, 0x1E, 0x1E));
}

TEST(LedLabel, DrawsLitAndUnlitDotsOnTheBackground)
{
    LedLabel label;
    label.setNumChars(3);
    // 3 cells x 11 + 4 = 37 pixels wide and 17 high leave (37 - 33) / 2 = 2 and (17 - 13) / 2 = 2
    // pixels of margin, the x0 and y0 used below.
    label.resize(3 * LedLabel::kCellWidth + 4, 17);
    label.setColor(QColor(255, 0, 0));
    label.setText(QString::fromUtf8("I\u00e9-"));  // é is not in the font: a blank cell
    // grab() renders through paintEvent, which draws the whole picture on its first paint; the
    // conversion lets pixel() be compared directly with qRgb values.
    const QImage img = label.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(img.size(), label.size());

    const QRgb lit = qRgb(255, 0, 0);
    const QRgb unlit = qRgb(0x1E, 0x1E, 0x1E);
    const QRgb black = qRgb(0, 0, 0);
    const int x0 = 2, y0 = 2;  // the cells are centred in the widget
    // Dot (col, row) of a cell sits on every other pixel, two pixels per column and per row from
    // the cell's top-left corner.
    auto dot = [&](int cell, int col, int row) {
        return img.pixel(x0 + cell * LedLabel::kCellWidth + 2 * col, y0 + 2 * row);
    };
    // "I": top row .###.
    EXPECT_EQ(dot(0, 0, 0), unlit);
    EXPECT_EQ(dot(0, 1, 0), lit);
    EXPECT_EQ(dot(0, 2, 3), lit);
    EXPECT_EQ(dot(0, 4, 6), unlit);
    // Between dots and around the cells: background.
    EXPECT_EQ(img.pixel(x0 + 1, y0), black);
    EXPECT_EQ(img.pixel(x0 + 2, y0 + 1), black);
    EXPECT_EQ(img.pixel(0, 0), black);
    // Unknown character: every dot unlit.
    for (int r = 0; r < ledfont::kRows; ++r)
        for (int c = 0; c < ledfont::kColumns; ++c)
            EXPECT_EQ(dot(1, c, r), unlit) << c << "," << r;
    // "-": the middle row only.
    EXPECT_EQ(dot(2, 0, 3), lit);
    // Row 2 unlit next to a lit row 3 shows that the dash covers a single row.
    EXPECT_EQ(dot(2, 0, 2), unlit);
}

// Records what the label is asked to paint.
class PaintRecorder : public QObject {
public:
    bool eventFilter(QObject*, QEvent* e) override
    {
        // Paint regions accumulate across events, and returning false lets the label still handle
        // each paint.
        if (e->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(e)->region();
        return false;
    }
    QRegion painted;
};

// A change repaints only the cells whose character changed, and the picture stays the one a
// label drawn afresh in the same state shows.
TEST(LedLabel, RepaintsOnlyTheCellsThatChanged)
{
    struct Case {
        const char* what;
        QString text;
        int step;
        std::vector<int> cells;  // repainted cells
    };
    const QString blanks(8, QChar(' '));
    // The cases run in order on one label: with 5 cells, step 4 of the 10-character string shows "
    // A" and step 5 shows "   AB"; for "AAB", setText at the old step 5 first blanks cells 3 and
    // 4, then step 0 draws "AAB" into cells 0 to 2, so all five are repainted; setText with an
    // unchanged text returns early, so only the step's changes count after that.
    const Case cases[] = {
        {"blanks scroll over blanks", blanks + "AB", 1, {}},
        {"the text enters at the right", blanks + "AB", 4, {4}},
        {"one step on", blanks + "AB", 5, {3, 4}},
        {"a repeated letter shifts onto itself", "AAB", 0, {0, 1, 2, 3, 4}},
        {"step over the repeated letter", "AAB", 1, {1, 2}},
        {"the same state again", "AAB", 1, {}},
        {"end of the text", "AAB", 3, {0, 1}},
    };
    LedLabel label;
    label.setNumChars(5);
    label.resize(5 * LedLabel::kCellWidth + 4, 17);
    label.setText(blanks + "AB");
    label.show();
    PaintRecorder recorder;
    label.installEventFilter(&recorder);
    // Until the first paint the picture is invalid and any change repaints the whole label, so the
    // loop waits for that paint before partial repaints are measured.
    for (int i = 0; i < 50 && recorder.painted.isEmpty(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_FALSE(recorder.painted.isEmpty()) << "the label was never painted";

    auto cell = [&](int i) { return QRect(2 + i * LedLabel::kCellWidth, 2, LedLabel::kCellWidth, LedLabel::kCellHeight); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.painted = QRegion();
        label.setText(c.text);
        label.setStep(c.step);
        // Several rounds of processEvents let the queued update() calls arrive as paint events
        // before the region is compared.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QRegion expected;
        for (int i : c.cells)
            expected += cell(i);
        EXPECT_EQ(recorder.painted, expected);

        LedLabel fresh;
        fresh.setNumChars(5);
        fresh.resize(label.size());
        fresh.setText(c.text);
        fresh.setStep(c.step);
        // A label drawn afresh paints everything through redrawAll, so equal images show that
        // cell-by-cell redraws leave the same pixels.
        EXPECT_EQ(label.grab().toImage(), fresh.grab().toImage());
    }

    // A new colour repaints the whole label.
    recorder.painted = QRegion();
    label.setColor(Qt::red);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    // setColor goes through invalidate, which calls update() on the whole widget instead of
    // comparing cells.
    EXPECT_EQ(recorder.painted, QRegion(label.rect()));
}

// Steps taken while the label is hidden draw nothing; shown again, it shows the state it is in.
TEST(LedLabel, HiddenLabelShowsItsCurrentCellsWhenShownAgain)
{
    LedLabel label;
    label.setNumChars(5);
    label.resize(5 * LedLabel::kCellWidth + 4, 17);
    label.setText(QStringLiteral("ABCDEFGH"));
    label.show();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    label.hide();
    // While hidden, each setStep marks the picture invalid and asks for a full update instead of
    // drawing cells.
    for (int step = 1; step <= 3; ++step)
        label.setStep(step);
    label.setText(QStringLiteral("XYZABCDEFGH"));
    label.show();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();

    LedLabel fresh;
    fresh.setNumChars(5);
    fresh.resize(label.size());
    fresh.setText(QStringLiteral("XYZABCDEFGH"));
    fresh.setStep(3);
    // "XYZABCDEFGH" at step 3 shows "ABCDE", and the shown label must match a label that was never
    // hidden.
    EXPECT_EQ(label.cellText(), QStringLiteral("ABCDE"));
    EXPECT_EQ(label.grab().toImage(), fresh.grab().toImage());
}

TEST(LedFont, DrawsTheCharactersOfTheStatusTexts)
{
    const QString drawn =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789:-.,/_!?()'\"&+=%#@");
    for (QChar ch : drawn) {
        SCOPED_TRACE(QString(ch).toStdString());
        EXPECT_TRUE(ledfont::hasGlyph(ch));
        // A default Glyph has no dot lit, which is also what a missing character returns, so each
        // listed character must differ from it.
        EXPECT_NE(ledfont::glyph(ch), ledfont::Glyph{});
    }
    // No two glyphs alike, so no character is drawn as another.
    for (int i = 0; i < drawn.size(); ++i)
        for (int j = i + 1; j < drawn.size(); ++j)
            EXPECT_NE(ledfont::glyph(drawn[i]), ledfont::glyph(drawn[j]))
                << drawn[i].toLatin1() << drawn[j].toLatin1();
    // The blank counts as drawn even though it has no lit dot; the accented letters, the tilde and
    // the tab are absent and come back blank.
    EXPECT_TRUE(ledfont::hasGlyph(QChar(' ')));
    EXPECT_EQ(ledfont::glyph(QChar(' ')), ledfont::Glyph{});
    for (QChar ch : QString::fromUtf8("\u00e9\u00f1\u00c7~\t")) {
        EXPECT_FALSE(ledfont::hasGlyph(ch));
        EXPECT_EQ(ledfont::glyph(ch), ledfont::Glyph{});
    }
}

}
