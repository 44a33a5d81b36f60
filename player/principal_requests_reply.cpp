// The shared reply envelope of the list readers.
#include "principal_requests_reply.h"

#include <limits>

ListReplyResult ReadListReply(const QString& reply, const JsonListReader::PairHandler& onPair,
                              const JsonListReader::ObjectEndHandler& onObjectEnd,
                              const std::function<void()>& replaceList)
{
    // An empty reply or exactly "[]" returns before any parsing, so the list keeps its content.
    if (JsonListReader::isNothingToDo(reply))
        return ListReplyResult::NothingToDo;
    if (!JsonListReader::read(reply, onPair, onObjectEnd).ok())
        return ListReplyResult::Broken;
    // Runs only after every object was read without a failed conversion; a Broken reply never
    // reaches it.
    replaceList();
    return ListReplyResult::Read;
}

QString ListText(const JsonValue& value)
{
    return value.kind == JsonValue::Kind::Null ? QString() : value.text;
}

std::optional<int> ListInteger(const JsonValue& value)
{
    if (value.kind != JsonValue::Kind::String && value.kind != JsonValue::Kind::Number)
        return std::nullopt;
    const QString& t = value.text;
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) {
        negative = t[i] == u'-';
        ++i;
    }
    // An empty text or a lone sign has no digits and gives nullopt.
    if (i == t.size())
        return std::nullopt;
    long long n = 0;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        // Any other character, such as '.' or 'e', rejects the value, so "7.0" and "1e3" give
        // nullopt.
        if (c < u'0' || c > u'9')
            return std::nullopt;
        n = n * 10 + (c - u'0');
        // The limit is INT_MAX+1 so "-2147483648" still fits, and the early stop keeps n from
        // overflowing on long digit runs.
        if (n > std::numeric_limits<int>::max() + 1LL)
            return std::nullopt;
    }
    if (negative)
        n = -n;
    // Catches "2147483648", which passed the loop but fits only when negative.
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(n);
}
