#pragma once
// The tests' own encoders for settings files that other programs write: Windows-1252 (for the
// characters the samples use) and UTF-16 with its byte-order mark.
#include <QByteArray>
#include <QString>
#include <utility>

inline QByteArray windows1252(const QString& text)
{
    // Latin-1, plus the letters of 0x80-0x9F that the samples use.
    static const std::pair<char16_t, char> extra[] = {{u'€', '\x80'}, {u'–', '\x96'}, {u'“', '\x93'}, {u'”', '\x94'}};
    QByteArray out;
    for (QChar c : text) {
        char byte = c.unicode() < 0x100 ? char(c.unicode()) : '?';
        for (const auto& [u, b] : extra)
            if (c.unicode() == u)
                byte = b;
        out += byte;
    }
    return out;
}

inline QByteArray utf16(const QString& text, bool bigEndian)
{
    QByteArray out = bigEndian ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
    for (QChar c : text) {
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}
