#include "json_list_reader.h"

#include <rapidjson/error/en.h>
#include <rapidjson/stream.h>
#include <rapidjson/reader.h>

namespace {

// SAX handler: depth 0 = before the root, 1 = inside the root array, 2 = inside an element.
class ListHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ListHandler> {
public:
    ListHandler(const JsonListReader::PairHandler& onPair,
                const JsonListReader::ObjectEndHandler& onObjectEnd)
        : onPair_(onPair), onObjectEnd_(onObjectEnd) {}

    JsonListReader::Outcome outcome = JsonListReader::Outcome::Done;
    int objects = 0;

    bool Null() { return scalar(JsonValue::Kind::Null, "null", 4); }
    bool Bool(bool b) { return b ? scalar(JsonValue::Kind::True, "true", 4)
                                 : scalar(JsonValue::Kind::False, "false", 5); }
    // Never called while numbers are parsed as strings, but a value all the same.
    bool Int(int) { return fail(misplacedScalar()); }
    bool Uint(unsigned) { return fail(misplacedScalar()); }
    bool Int64(int64_t) { return fail(misplacedScalar()); }
    bool Uint64(uint64_t) { return fail(misplacedScalar()); }
    bool Double(double) { return fail(misplacedScalar()); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
        return scalar(JsonValue::Kind::Number, s, n);
    }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        return scalar(JsonValue::Kind::String, s, n);
    }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        key_ = QString::fromUtf8(s, qsizetype(n));
        return true;
    }
    bool StartObject() {
        switch (depth_) {
        case 0: return fail(JsonListReader::Outcome::NotAList);
        case 1: depth_ = 2; return true;
        default: return fail(JsonListReader::Outcome::NestedValue);
        }
    }
    bool EndObject(rapidjson::SizeType) {
        depth_ = 1;
        ++objects;
        return call(onObjectEnd_ ? onObjectEnd_() : true);
    }
    bool StartArray() {
        switch (depth_) {
        case 0: depth_ = 1; return true;
        case 1: return fail(JsonListReader::Outcome::NotAnObject);
        default: return fail(JsonListReader::Outcome::NestedValue);
        }
    }
    bool EndArray(rapidjson::SizeType) {
        depth_ = 0;
        return true;
    }

private:
    JsonListReader::Outcome misplacedScalar() const {
        return depth_ == 0 ? JsonListReader::Outcome::NotAList
                           : JsonListReader::Outcome::NotAnObject;
    }
    bool scalar(JsonValue::Kind kind, const char* s, rapidjson::SizeType n) {
        if (depth_ != 2)
            return fail(misplacedScalar());
        value_.kind = kind;
        value_.text = QString::fromUtf8(s, qsizetype(n));
        return call(onPair_ ? onPair_(key_, value_) : true);
    }
    bool fail(JsonListReader::Outcome o) {
        outcome = o;
        return false;
    }
    bool call(bool goOn) { return goOn || fail(JsonListReader::Outcome::Stopped); }

    const JsonListReader::PairHandler& onPair_;
    const JsonListReader::ObjectEndHandler& onObjectEnd_;
    int depth_ = 0;
    QString key_;
    JsonValue value_;
};

QString describe(JsonListReader::Outcome o)
{
    switch (o) {
    case JsonListReader::Outcome::Done: return {};
    case JsonListReader::Outcome::NotAList: return QStringLiteral("the reply is not a JSON array");
    case JsonListReader::Outcome::NotAnObject:
        return QStringLiteral("an element of the JSON array is not an object");
    case JsonListReader::Outcome::NestedValue:
        return QStringLiteral("a JSON object holds a nested object or array");
    case JsonListReader::Outcome::Stopped: return QStringLiteral("reading stopped by the caller");
    case JsonListReader::Outcome::Malformed: break;
    }
    return QStringLiteral("malformed JSON");
}

} // namespace

bool JsonListReader::isNothingToDo(const QString& reply)
{
    return reply.isEmpty() || reply == QLatin1String("[]");
}

JsonListReader::Result JsonListReader::read(const QByteArray& utf8, const PairHandler& onPair,
                                            const ObjectEndHandler& onObjectEnd)
{
    // In-place parsing: strings and numbers are decoded inside our own copy of the text, so the
    // reader never grows its internal stack (whose first growth in RapidJSON 1.1 offsets a null
    // pointer, which UBSan reports).
    constexpr unsigned flags = rapidjson::kParseNumbersAsStringsFlag
                             | rapidjson::kParseValidateEncodingFlag
                             | rapidjson::kParseInsituFlag;
    // UTF-8 validation takes a multi-byte sequence's continuation bytes without looking for the
    // end, so a sequence cut off at the end would read past it: pad with NULs, which fail it.
    QByteArray buffer = utf8 + QByteArray(4, '\0');
    ListHandler handler(onPair, onObjectEnd);
    rapidjson::Reader reader;
    rapidjson::InsituStringStream is(buffer.data());
    rapidjson::ParseResult pr = reader.Parse<flags>(is, handler);
    // The stream reads a NUL byte as its end, so "[]\0x" would pass: text left over is an error.
    if (!pr.IsError() && is.Tell() < std::size_t(utf8.size()))
        pr.Set(rapidjson::kParseErrorDocumentRootNotSingular, is.Tell());

    Result r;
    r.objects = handler.objects;
    if (pr.IsError()) {
        r.outcome = handler.outcome == Outcome::Done ? Outcome::Malformed : handler.outcome;
        r.offset = pr.Offset();
        r.message = describe(r.outcome);
        if (r.outcome == Outcome::Malformed)
            r.message += QStringLiteral(": ") + QString::fromUtf8(rapidjson::GetParseError_En(pr.Code()));
        r.message += QStringLiteral(" (at byte %1)").arg(qulonglong(r.offset));
    }
    return r;
}

JsonListReader::Result JsonListReader::read(const QString& text, const PairHandler& onPair,
                                            const ObjectEndHandler& onObjectEnd)
{
    return read(text.toUtf8(), onPair, onObjectEnd);
}
