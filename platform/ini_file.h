#pragma once
// A settings (profile) file read and written key by key, like the Windows profile routines:
// sections and keys match without regard to case; a text value reads as at most 2047
// characters; integers are written in decimal and read as decimal or 0x/$ hexadecimal (anything
// else gives the default); an empty text is written as an empty value; only the first "="
// separates key and value. Every write reaches the file by itself and replaces it atomically
// (temporary file beside it, flushed, renamed), so a failed write leaves the previous complete
// file. UTF-8. Main thread only; no caching: every call reads the file again.
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

class IniWriteError : public std::runtime_error {
public:
    explicit IniWriteError(const QString& path, const QString& reason);
    const QString& path() const { return path_; }

private:
    QString path_;
};

class IniFile {
public:
    static constexpr int maxTextLength = 2047;

    explicit IniFile(QString path) : path_(std::move(path)) {}
    const QString& path() const { return path_; }
    bool exists() const;

    QString readString(const QString& section, const QString& key, const QString& def) const;
    int readInteger(const QString& section, const QString& key, int def) const;

    // Throw IniWriteError, naming the file, when the file cannot be replaced.
    void writeString(const QString& section, const QString& key, const QString& value);
    void writeInteger(const QString& section, const QString& key, int value);

    // Test hook, process-wide: runs after the temporary file is fully written and flushed,
    // just before it replaces the file; returning false makes that write fail. Pass an empty
    // function to remove it.
    using ReplaceHook = std::function<bool(const QString& path, const QString& section,
                                           const QString& key)>;
    static void setReplaceHook(ReplaceHook hook);

private:
    QString path_;
};

// Integer text as the settings file reads it: optional sign, then decimal digits or 0x/$ and
// hexadecimal digits (hexadecimal up to 32 bits, wrapping into the negative range); nullopt
// for anything else, or for a decimal value out of range.
std::optional<int> parseIniInteger(const QString& text);
