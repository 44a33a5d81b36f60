#pragma once
// Reads a JSON array of flat objects and hands each name/value pair to the caller as text.
//
// Contract:
//  - Pairs are delivered in the order the object writes them; a name that occurs twice in one
//    object is delivered twice. After an object's last pair, onObjectEnd runs.
//  - Values are text: a string gives its characters (escapes resolved), a number exactly as
//    written ("7.0" stays "7.0", "1e3" stays "1e3"), true/false/null give "true"/"false"/"null";
//    JsonValue::kind says which it was.
//  - The whole input is one JSON value. Anything else ends the reading at the point where it is
//    met: a top-level value that is not an array (NotAList), an element that is not an object
//    (NotAnObject), an object or array as a pair's value (NestedValue), malformed text or bytes
//    that are not UTF-8 (Malformed). Objects completed before that point were already delivered.
//  - A handler returning false ends the reading (Stopped). Exceptions thrown by a handler pass
//    through to the caller; the reader holds no resource that would leak.
//  - The reader does not apply the "nothing to do" rule itself; isNothingToDo() states it.
// Reentrant; no state is kept between calls; any thread.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <functional>

struct JsonValue {
    enum class Kind { String, Number, True, False, Null };
    Kind kind = Kind::String;
    QString text;
};

class JsonListReader {
public:
    enum class Outcome { Done, NotAList, NotAnObject, NestedValue, Malformed, Stopped };

    struct Result {
        Outcome outcome = Outcome::Done;
        int objects = 0;          // objects completed and delivered (onObjectEnd called)
        std::size_t offset = 0;   // byte offset in the UTF-8 input where the reading ended early
        QString message;          // English description; empty when outcome is Done
        bool ok() const { return outcome == Outcome::Done; }
    };

    using PairHandler = std::function<bool(const QString& name, const JsonValue& value)>;
    using ObjectEndHandler = std::function<bool()>;

    // A reply that is exactly the empty text or exactly "[]" (no blanks) asks for nothing.
    static bool isNothingToDo(const QString& reply);

    static Result read(const QByteArray& utf8, const PairHandler& onPair,
                       const ObjectEndHandler& onObjectEnd);
    // Encodes text as UTF-8 first.
    static Result read(const QString& text, const PairHandler& onPair,
                       const ObjectEndHandler& onObjectEnd);
};
