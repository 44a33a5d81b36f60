/*
 * Converts settings-file bytes to text and back, and keeps the encoding it found so that writing
 * can reproduce it. decodeIniText first looks for a byte-order mark in the order UTF-8, UTF-16 LE,
 * UTF-16 BE, then drops the mark and decodes the rest. Without a mark it tries strict UTF-8, then
 * falls back to Windows-1252, which accepts every byte. encodeIniText puts the matching mark back,
 * and of the listed encodings only Windows-1252 can refuse a text.
 */
#include "ini_encoding.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <array>

namespace {

const QByteArray kUtf8Bom("\xEF\xBB\xBF", 3);
const QByteArray kUtf16LEBom("\xFF\xFE", 2);
const QByteArray kUtf16BEBom("\xFE\xFF", 2);

// Windows-1252 at 0x80-0x9F; the five bytes the code page leaves undefined map to the control
// characters of the same value, as Windows does, so that every byte survives a round trip.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString fromWindows1252(const QByteArray& bytes)
{
    // Each byte becomes one character, so the text has the same length as the input. Only
    // 0x80-0x9F go through the table: byte 0x80 gives U+20AC, while 0x41 and 0xE9 keep their
    // values.
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = QChar(b >= 0x80 && b < 0xA0 ? kHighControls[b - 0x80] : char16_t(b));
    }
    return text;
}

std::optional<QByteArray> toWindows1252(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Code points that map to themselves take one byte. Any other is looked up in the table,
        // where index i gives byte 0x80+i: U+2018 sits at index 17 and becomes 0x91.
        if (u < 0x80 || (u >= 0xA0 && u < 0x100)) {
            bytes += char(u);
            continue;
        }
        bool found = false;
        for (size_t i = 0; i < kHighControls.size() && !found; ++i) {
            if (kHighControls[i] == u) {
                bytes += char(0x80 + i);
                found = true;
            }
        }
        // A character with no byte fails the whole text instead of being dropped.
        if (!found)
            return std::nullopt;
    }
    return bytes;
}

QString decodeWith(QStringConverter::Encoding encoding, QByteArrayView bytes, bool* valid = nullptr)
{
    // Our caller has taken the byte-order mark off; a U+FEFF after it is text and stays.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder(bytes);
    if (valid)
        *valid = !decoder.hasError();
    return text;
}

QByteArray encodeWith(QStringConverter::Encoding encoding, const QString& text)
{
    QStringEncoder encoder(encoding, QStringConverter::Flag::Stateless);
    return encoder(text);
}

}  // namespace

IniText decodeIniText(const QByteArray& bytes)
{
    if (bytes.startsWith(kUtf8Bom))
        return {decodeWith(QStringConverter::Utf8, QByteArrayView(bytes).sliced(3)), IniEncoding::Utf8Bom};
    if (bytes.startsWith(kUtf16LEBom))
        return {decodeWith(QStringConverter::Utf16LE, QByteArrayView(bytes).sliced(2)), IniEncoding::Utf16LE};
    if (bytes.startsWith(kUtf16BEBom))
        return {decodeWith(QStringConverter::Utf16BE, QByteArrayView(bytes).sliced(2)), IniEncoding::Utf16BE};
    // Plain ASCII and empty input are valid UTF-8 and come back as Utf8. A single invalid sequence
    // anywhere sends the whole file to Windows-1252.
    bool valid = false;
    QString text = decodeWith(QStringConverter::Utf8, bytes, &valid);
    if (valid)
        return {std::move(text), IniEncoding::Utf8};
    return {fromWindows1252(bytes), IniEncoding::Windows1252};
}

std::optional<QByteArray> encodeIniText(const QString& text, IniEncoding encoding)
{
    switch (encoding) {
    case IniEncoding::Utf8:
        return text.toUtf8();
    case IniEncoding::Utf8Bom:
        // The mark added here matches the one decodeIniText slices off, so a text read and written
        // unchanged gives its original bytes.
        return kUtf8Bom + text.toUtf8();
    case IniEncoding::Windows1252:
        return toWindows1252(text);
    case IniEncoding::Utf16LE:
        return kUtf16LEBom + encodeWith(QStringConverter::Utf16LE, text);
    case IniEncoding::Utf16BE:
        return kUtf16BEBom + encodeWith(QStringConverter::Utf16BE, text);
    }
    return std::nullopt;
}
