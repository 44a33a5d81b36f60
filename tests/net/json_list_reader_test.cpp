/*
 * Tests JsonListReader, which reads a JSON array of flat objects and passes each name/value pair
 * and each object's end to two callbacks. readTrace turns those callbacks into one compact string.
 * A table of cases then checks three things against that string: the outcome, the count of
 * finished objects, and that a message is present exactly when the result is not ok. Separate
 * tests cover isNothingToDo, the QString overload, a callback returning false to end the reading,
 * and an exception thrown from a callback.
 */
#include "json_list_reader.h"

#include <QStringList>
#include "qt_print.h"
#include <gtest/gtest.h>
#include <cctype>
#include <stdexcept>

namespace {

using Outcome = JsonListReader::Outcome;

// What the reader delivered, compactly: name="string", name=#number, name=!literal; ";" ends
// an object.
struct Trace {
    QString text;
    JsonListReader::Result result;
};

Trace readTrace(const QByteArray& input)
{
    Trace t;
    t.result = JsonListReader::read(
        input,
        [&](const QString& name, const JsonValue& jv) {
            // jv arrives const, so a copy is needed before its NUL characters can be replaced for
            // display.
            JsonValue v = jv;
            v.text.replace(QChar(0), QStringLiteral("\\0"));   // shown, not cut off
            t.text += name + u'=';
            switch (v.kind) {
            case JsonValue::Kind::String: t.text += u'"' + v.text + u'"'; break;
            case JsonValue::Kind::Number: t.text += u'#' + v.text; break;
            // Any kind other than String or Number (the literals true, false and null) is marked
            // with "!".
            default: t.text += u'!' + v.text; break;
            }
            // Each pair ends with a comma and each object with ";", so one object {"a":"1"} traces
            // as a="1",; and an empty object as a lone ";".
            t.text += u',';
            // Returning true lets the reading go on; HandlerEndsTheReading shows that false ends
            // it with Outcome::Stopped.
            return true;
        },
        [&] {
            t.text += u';';
            return true;
        });
    return t;
}

struct Case {
    const char* label;
    QByteArray input;
    // UTF-16 so that expected traces can hold non-ASCII text such as "café" or "🎵".
    const char16_t* trace;
    Outcome outcome;
    // Objects whose end was reached before the reading stopped. In "cut off after a pair" the
    // second object never closes, so the count is 1 even though its pair was delivered.
    int objects;
};

// Makes gtest print the label instead of dumping the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class JsonListReaderCases : public ::testing::TestWithParam<Case> {};

TEST_P(JsonListReaderCases, DeliversPairsThenStops)
{
    const Case& c = GetParam();
    const Trace t = readTrace(c.input);
    EXPECT_EQ(t.text, QString::fromUtf16(c.trace)) << c.label;
    EXPECT_EQ(t.result.outcome, c.outcome) << c.label << ": " << t.result.message.toStdString();
    EXPECT_EQ(t.result.objects, c.objects) << c.label;
    // A result carries a message exactly when it is not ok, and never carries one when it is ok.
    EXPECT_EQ(t.result.ok(), t.result.message.isEmpty()) << c.label;
}

// Pairs read before an error are still delivered, so failing cases show how far the reader got. In
// "leading zero", for example, a=#0 arrives before the 7 is rejected.
const Case kCases[] = {
    {"empty array", "[]", u"", Outcome::Done, 0},
    {"empty array with a blank", "[ ]", u"", Outcome::Done, 0},
    {"empty array, line break", "[]\r\n", u"", Outcome::Done, 0},
    {"empty object element", "[{}]", u";", Outcome::Done, 1},
    {"pairs in object order", R"([{"b":"2","a":"1"},{"a":"3"}])", u"b=\"2\",a=\"1\",;a=\"3\",;",
     Outcome::Done, 2},
    {"duplicate key delivered twice", R"([{"a":"1","a":"2"}])", u"a=\"1\",a=\"2\",;",
     Outcome::Done, 1},
    {"names are case-sensitive and kept", R"([{"CliNome":"A","cliNome":"b"}])",
     u"CliNome=\"A\",cliNome=\"b\",;", Outcome::Done, 1},
    {"numbers exactly as written",
     R"([{"i":7,"f":7.0,"e":1e3,"E":2E-2,"n":-0.50,"big":123456789012345678901234567890}])",
     u"i=#7,f=#7.0,e=#1e3,E=#2E-2,n=#-0.50,big=#123456789012345678901234567890,;",
     Outcome::Done, 1},
    {"string holding a number stays a string", R"([{"i":"7"}])", u"i=\"7\",;", Outcome::Done, 1},
    {"literals", R"([{"t":true,"f":false,"z":null}])", u"t=!true,f=!false,z=!null,;",
     Outcome::Done, 1},
    {"escapes resolved", R"([{"s":"caf\u00e9 \ud83c\udfb5 \"q\" \\ \/ \t"}])",
     u"s=\"café 🎵 \"q\" \\ / \t\",;", Outcome::Done, 1},
    {"raw UTF-8 text", "[{\"n\xc3\xa3o\":\"a\xc3\xa7\xc3\xa3o\"}]", u"não=\"ação\",;",
     Outcome::Done, 1},
    {"escaped NUL kept", R"([{"s":"a\u0000b"}])", u"s=\"a\\0b\",;", Outcome::Done, 1},
    {"blanks everywhere", " \n[ { \"a\" : 1 } , {\"a\":2} ] \n", u"a=#1,;a=#2,;", Outcome::Done, 2},

    {"empty text", "", u"", Outcome::Malformed, 0},
    {"object at the top", R"({"a":"1"})", u"", Outcome::NotAList, 0},
    {"empty object at the top", "{}", u"", Outcome::NotAList, 0},
    {"number at the top", "7", u"", Outcome::NotAList, 0},
    {"string at the top", R"("[]")", u"", Outcome::NotAList, 0},
    {"garbage", "<html>oops</html>", u"", Outcome::Malformed, 0},
    {"element not an object", R"([{"a":"1"},7,{"a":"2"}])", u"a=\"1\",;", Outcome::NotAnObject, 1},
    {"array element", "[[]]", u"", Outcome::NotAnObject, 0},
    {"nested object value", R"([{"a":"1"},{"b":"2","c":{"d":1}}])", u"a=\"1\",;b=\"2\",",
     Outcome::NestedValue, 1},
    {"nested array value", R"([{"c":[1]}])", u"", Outcome::NestedValue, 0},
    {"cut off after a pair", R"([{"a":"1"},{"b":"2")", u"a=\"1\",;b=\"2\",", Outcome::Malformed, 1},
    {"text after the array", R"([{"a":"1"}] x)", u"a=\"1\",;", Outcome::Malformed, 1},
    {"second array after the first", "[][]", u"", Outcome::Malformed, 0},
    {"NUL then text after the array", QByteArray("[]\0x", 4), u"", Outcome::Malformed, 0},
    {"bytes that are not UTF-8", "[{\"a\":\"\xff\"}]", u"", Outcome::Malformed, 0},
    {"UTF-8 sequence cut at the end", "[{\"a\":\"\xf0", u"", Outcome::Malformed, 0},
    {"byte-order mark", "\xef\xbb\xbf[]", u"", Outcome::Malformed, 0},
    {"lone surrogate", R"([{"a":"\ud800"}])", u"", Outcome::Malformed, 0},
    {"trailing comma", R"([{"a":"1"},])", u"a=\"1\",;", Outcome::Malformed, 1},
    {"leading zero", R"([{"a":07}])", u"a=#0,", Outcome::Malformed, 0},
    {"single quotes", "[{'a':'1'}]", u"", Outcome::Malformed, 0},
};

// Test names may hold only letters, digits and underscores, so every other character of the label
// becomes "_": "empty array, line break" turns into empty_array__line_break.
INSTANTIATE_TEST_SUITE_P(Table, JsonListReaderCases, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name;
        for (const char* p = info.param.label; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// isNothingToDo must accept only the empty string and the exact text "[]". Any blank or line
// break, before or after, is not accepted.
TEST(JsonListReader, NothingToDoOnlyForEmptyTextAndExactBrackets)
{
    EXPECT_TRUE(JsonListReader::isNothingToDo(QString()));
    EXPECT_TRUE(JsonListReader::isNothingToDo(QStringLiteral("[]")));
    EXPECT_FALSE(JsonListReader::isNothingToDo(QStringLiteral("[ ]")));
    EXPECT_FALSE(JsonListReader::isNothingToDo(QStringLiteral("[]\n")));
    EXPECT_FALSE(JsonListReader::isNothingToDo(QStringLiteral(" []")));
    EXPECT_FALSE(JsonListReader::isNothingToDo(QStringLiteral("{}")));
}

TEST(JsonListReader, TextOverloadEncodesAsUtf8)
{
    QString got;
    const auto r = JsonListReader::read(QStringLiteral("[{\"nome\":\"São João\"}]"),
        [&](const QString&, const JsonValue& v) { got = v.text; return true; }, nullptr);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(got, QStringLiteral("São João"));
}

TEST(JsonListReader, HandlerEndsTheReading)
{
    QStringList names;
    auto r = JsonListReader::read(QByteArray(R"([{"a":"1"},{"b":"2","stop":"x","c":"3"},{"d":"4"}])"),
        [&](const QString& n, const JsonValue&) { names << n; return n != u"stop"; },
        [] { return true; });
    EXPECT_EQ(r.outcome, Outcome::Stopped);
    EXPECT_EQ(r.objects, 1);
    EXPECT_EQ(names, QStringList({"a", "b", "stop"}));

    int ends = 0;
    r = JsonListReader::read(QByteArray(R"([{"a":"1"},{"a":"2"}])"), nullptr,
                             [&] { return ++ends < 1; });
    EXPECT_EQ(r.outcome, Outcome::Stopped);
    EXPECT_EQ(ends, 1);
}

TEST(JsonListReader, ExceptionFromHandlerPassesThrough)
{
    // The player converts integer keys inside the pair handler and throws on "7.0".
    int pairs = 0;
    // The exception leaves read() unchanged. pairs ends at 2: "7" converts, while the number 7.0
    // fails toInt and throws.
    EXPECT_THROW(JsonListReader::read(QByteArray(R"([{"n":"7"},{"n":7.0}])"),
        [&](const QString&, const JsonValue& v) {
            ++pairs;
            bool ok = false;
            v.text.toInt(&ok);
            if (!ok)
                throw std::runtime_error("not an integer");
            return true;
        }, nullptr), std::runtime_error);
    EXPECT_EQ(pairs, 2);
}

} // namespace
