// The shared reply envelope, the integer rule of the list keys, and the progress figures.
#include <QLocale>
#include <gtest/gtest.h>

#include "principal.h"
#include "principal_requests_reply.h"

namespace {

// Each case gives the reply text, the expected result, whether the replace callback ran, and how
// many times the object callback ran.
struct EnvelopeCase {
    const char* reply;
    ListReplyResult result;
    bool replaced;  // the list was replaced, once the whole reply had been read
    // Counts object callbacks. The cases show it rising only for objects that closed before the
    // fault: 1 in the cut-off reply, 0 when a nested object breaks the first one.
    int objects;
};

// Parse first, then replace: only a reply read to its end replaces the list.
TEST(ListReplyTest, OnlyAReplyReadWholeReplacesTheList)
{
    // Only "" and the exact "[]" give NothingToDo. "[ ]" with a blank inside, or with a newline or
    // blank around it, counts as Read and replaces the list with an empty one.
    const EnvelopeCase cases[] = {
        {"", ListReplyResult::NothingToDo, false, 0},
        {"[]", ListReplyResult::NothingToDo, false, 0},
        {"[ ]", ListReplyResult::Read, true, 0},
        {"[]\n", ListReplyResult::Read, true, 0},
        {" []", ListReplyResult::Read, true, 0},
        {"[{\"a\":1},{}]", ListReplyResult::Read, true, 2},
        {"{\"a\":1}", ListReplyResult::Broken, false, 0},
        {"[{\"a\":1},2,{\"b\":2}]", ListReplyResult::Broken, false, 1},
        {"[{\"a\":{\"n\":1}}]", ListReplyResult::Broken, false, 0},
        {"<html>error</html>", ListReplyResult::Broken, false, 0},
        {"[{\"a\":1},{\"b\":", ListReplyResult::Broken, false, 1},
    };
    for (const auto& c : cases) {
        bool replaced = false;
        int objects = 0;
        // The field callback accepts every field, so the result depends only on the shape of the
        // envelope.
        const ListReplyResult r = ReadListReply(
            QString::fromUtf8(c.reply), [](const QString&, const JsonValue&) { return true; },
            [&] {
                ++objects;
                return true;
            },
            [&] { replaced = true; });
        EXPECT_EQ(r, c.result) << c.reply;
        EXPECT_EQ(replaced, c.replaced) << c.reply;
        EXPECT_EQ(objects, c.objects) << c.reply;
    }
}

TEST(ListReplyTest, IntegerKeysTakeWholeDecimalNumbersOnly)
{
    using K = JsonValue::Kind;
    // Whole decimals within int range are accepted from numbers and strings, with a sign or
    // leading zeros. 2147483648 overflows and gives nullopt, as do "7.0", "1e3", " 7", "-", null
    // and true.
    const struct {
        K kind;
        const char* text;
        std::optional<int> value;
    } cases[] = {
        {K::Number, "7", 7},          {K::String, "7", 7},
        {K::Number, "-7", -7},        {K::String, "+7", 7},
        {K::String, "007", 7},        {K::Number, "2147483647", 2147483647},
        {K::Number, "-2147483648", std::numeric_limits<int>::min()},
        {K::Number, "2147483648", std::nullopt},
        {K::Number, "99999999999999999999", std::nullopt},
        {K::Number, "7.0", std::nullopt}, {K::Number, "1e3", std::nullopt},
        {K::String, "", std::nullopt},    {K::String, " 7", std::nullopt},
        {K::String, "7a", std::nullopt},  {K::String, "-", std::nullopt},
        {K::Null, "null", std::nullopt},  {K::True, "true", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ListInteger(JsonValue{c.kind, QString::fromUtf8(c.text)}), c.value) << c.text;

    // ListText turns null into an empty string and keeps a number's text as written, so "1.50"
    // stays "1.50" rather than 1.5.
    EXPECT_EQ(ListText(JsonValue{K::Null, QStringLiteral("null")}), QString());
    EXPECT_EQ(ListText(JsonValue{K::Number, QStringLiteral("1.50")}), QStringLiteral("1.50"));
}

TEST(ListReplyTest, KilobytesReadWithTheLocalesSeparators)
{
    const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);  // "." thousands, "," decimals
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    // Bytes are divided by 1024, shown with two decimals and padded to four integer digits. For
    // example, 1023/1024 ≈ 0.999 rounds to 0.001,00, and 4294967295/1024 rounds to 4.194.304,00.
    const struct {
        double bytes;
        const char* brazil;
        const char* us;
    } cases[] = {
        {0, "0.000,00 KB", "0,000.00 KB"},
        {12800, "0.012,50 KB", "0,012.50 KB"},
        {5000000, "4.882,81 KB", "4,882.81 KB"},
        {1023, "0.001,00 KB", "0,001.00 KB"},
        {4294967295.0, "4.194.304,00 KB", "4,194,304.00 KB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TfrmPrincipal::FormatKilobytes(c.bytes, brazil), QString::fromUtf8(c.brazil));
        EXPECT_EQ(TfrmPrincipal::FormatKilobytes(c.bytes, us), QString::fromUtf8(c.us));
    }
}

TEST(ListReplyTest, TrimDropsBlanksAndControlCharactersAtBothEndsOnly)
{
    // Tab, \x01, CR and LF are removed from both ends, while the blank between a and b stays.
    EXPECT_EQ(TfrmPrincipal::TrimControls(QStringLiteral(" \t\x01 a b \r\n")), QStringLiteral("a b"));
    EXPECT_EQ(TfrmPrincipal::TrimControls(QStringLiteral("  ")), QString());
    // U+00A0 (UTF-8 C2 A0) is not trimmed. This matches the G7 download, whose local name keeps
    // it.
    EXPECT_EQ(TfrmPrincipal::TrimControls(QString::fromUtf8("\xC2\xA0x")), QString::fromUtf8("\xC2\xA0x"));
}

}  // namespace
