#pragma once
// The encodings a settings file may come in, told apart by their bytes: UTF-8 (with or without
// a BOM), UTF-16 LE or BE (by their byte-order mark) and, for bytes that are not valid UTF-8,
// Windows-1252, the code page the Windows profile routines write for Portuguese. Each encoding
// takes a text back to bytes the same way, BOM included, so a text read and written unchanged
// gives the very bytes it came from.
#include <QByteArray>
#include <QString>
#include <optional>

enum class IniEncoding { Utf8, Utf8Bom, Windows1252, Utf16LE, Utf16BE };

struct IniText {
    QString text;
    IniEncoding encoding = IniEncoding::Utf8;
};

IniText decodeIniText(const QByteArray& bytes);

// nullopt when the encoding cannot hold every character of text (only Windows-1252 may fail).
std::optional<QByteArray> encodeIniText(const QString& text, IniEncoding encoding);
