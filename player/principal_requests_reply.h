#pragma once
// The reply envelope shared by the three list readers (affiliates, contingency, commercials).
//
//  - A reply that is the empty text or exactly "[]" asks for nothing: the list stays as it is.
//    Any other text (an empty array written with a blank included) is read as UTF-8 JSON: one
//    array of flat objects.
//  - Pairs arrive in the object's order; a name met twice in one object is applied twice. Each
//    value is text (JsonValue): a string's characters, a number exactly as written.
//  - onPair returns false when a value does not convert: the reading ends there.
//  - Parse first, then replace: the reader's handlers collect the objects aside, and
//    replaceList runs only once the whole reply was read. A reply that is not a readable list
//    (an HTML page, a truncated array, a value that does not convert) leaves the list exactly
//    as a failed request does.
// Stateless; the caller's thread (the main thread for the player).
#include <QString>
#include <cstddef>
#include <functional>
#include <optional>

#include "json_list_reader.h"

enum class ListReplyResult {
    NothingToDo,  // "" or "[]": the list keeps its content
    Read,         // the whole reply was read and replaceList ran
    Broken,       // not a readable list: replaceList did not run
};

ListReplyResult ReadListReply(const QString& reply, const JsonListReader::PairHandler& onPair,
                              const JsonListReader::ObjectEndHandler& onObjectEnd,
                              const std::function<void()>& replaceList);

// Text for a text field: a string's characters, a number as written, "true"/"false", and the
// empty text for null.
QString ListText(const JsonValue& value);
// A whole decimal number with an optional sign that fits 32 bits, from a JSON number or string;
// nullopt for anything else (7.0, 1e3, the empty text, null, true, false).
std::optional<int> ListInteger(const JsonValue& value);

// One key of a list and the field of its scratch record that it fills (text or integer).
template <class Record>
struct ListKey {
    const char* name;
    QString Record::*text = nullptr;
    int Record::*integer = nullptr;
};

// Applies one pair to the record: a name matching no key (exact, case-sensitive) is passed over.
// False when the key is an integer key and the value does not convert.
template <class Record, std::size_t N>
bool ApplyListPair(Record& record, const ListKey<Record> (&keys)[N], const QString& name, const JsonValue& value)
{
    for (const ListKey<Record>& key : keys) {
        if (name != QLatin1String(key.name))
            continue;
        if (key.text) {
            record.*key.text = ListText(value);
        } else {
            const std::optional<int> n = ListInteger(value);
            if (!n)
                return false;
            record.*key.integer = *n;
        }
    }
    return true;
}
