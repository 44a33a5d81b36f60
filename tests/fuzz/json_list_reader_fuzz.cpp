// Feeds arbitrary bytes to JsonListReader and checks it against RapidJSON's DOM parser: whenever
// the reader completes, the same bytes must form an array of flat objects whose pairs match
// what was delivered, in order, duplicates included.
#include "json_list_reader.h"

#include <rapidjson/document.h>
#include <cstdint>
#include <cstdlib>

namespace {

QString domTrace(const rapidjson::Value& v)
{
    QString t;
    for (const auto& obj : v.GetArray()) {
        for (const auto& m : obj.GetObject()) {
            t += QString::fromUtf8(m.name.GetString(), m.name.GetStringLength()) + u'=';
            if (m.value.IsString())
                t += QString::fromUtf8(m.value.GetString(), m.value.GetStringLength());
            else if (m.value.IsNull())
                t += QStringLiteral("null");
            else if (m.value.IsBool())
                t += m.value.GetBool() ? QStringLiteral("true") : QStringLiteral("false");
            else
                std::abort();   // nested values never pass the reader
            t += u'\x1f';
        }
        t += u'\x1e';
    }
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    QString trace;
    int ends = 0;
    const auto r = JsonListReader::read(
        input,
        [&](const QString& name, const JsonValue& v) {
            trace += name + u'=' + v.text + u'\x1f';
            return true;
        },
        [&] {
            trace += u'\x1e';
            ++ends;
            return true;
        });
    if (r.objects != ends)
        std::abort();
    if (!r.ok() && r.message.isEmpty())
        std::abort();

    rapidjson::Document dom;
    constexpr unsigned flags = rapidjson::kParseNumbersAsStringsFlag
                             | rapidjson::kParseValidateEncodingFlag;
    // The NUL-terminated form (a plain string stream, no BOM skipping), padded as the reader
    // pads its own copy: UTF-8 validation takes continuation bytes without an end check.
    const QByteArray padded = input + QByteArray(4, '\0');
    dom.Parse<flags>(padded.constData());
    // The DOM parse stops at a NUL byte; the reader refuses any text left after it.
    const bool flatList = !input.contains('\0') && !dom.HasParseError() && dom.IsArray() && [&] {
        for (const auto& e : dom.GetArray()) {
            if (!e.IsObject())
                return false;
            for (const auto& m : e.GetObject())
                if (m.value.IsObject() || m.value.IsArray())
                    return false;
        }
        return true;
    }();
    if (r.ok() != flatList)
        std::abort();
    if (r.ok() && domTrace(dom) != trace)
        std::abort();
    return 0;
}
