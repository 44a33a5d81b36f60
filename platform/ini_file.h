#pragma once
// A settings (profile) file read and written key by key, like the Windows profile routines:
// sections and keys match without regard to case; a text value reads as at most 2047
// characters; integers are written in decimal and read as decimal or 0x/$ hexadecimal (anything
// else gives the default); an empty text is written as an empty value; only the first "="
// separates key and value. UTF-8. Main thread only.
//
// Outside an update every read reads the file again and every write reaches the file by itself.
// beginUpdate() takes the file's text into memory once: reads answer from it and writes change
// only it, until commit() writes it back in one go, exactly as the same writes made one by one
// would have left it. A write replaces the file atomically (temporary file beside it, flushed,
// renamed), so a failed write leaves the previous complete file; where the folder cannot be
// written but the file can, the file is written in place instead.
#include <QString>
#include <functional>
#include <memory>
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

    explicit IniFile(QString path);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    const QString& path() const { return path_; }
    bool exists() const;

    QString readString(const QString& section, const QString& key, const QString& def) const;
    int readInteger(const QString& section, const QString& key, int def) const;

    // Outside an update: throw IniWriteError, naming the file, when the file cannot be written.
    void writeString(const QString& section, const QString& key, const QString& value);
    void writeInteger(const QString& section, const QString& key, int value);

    // One logical load or save. commit() writes the file once (nothing when nothing was
    // written) and ends the update, also when it throws IniWriteError; an update left without
    // commit() writes nothing.
    void beginUpdate();
    void commit();
    bool updating() const { return doc_ != nullptr; }

    // Test hook, process-wide: runs after the new text is fully written and flushed, just
    // before it replaces the file; returning false makes that write fail. Pass an empty
    // function to remove it.
    using ReplaceHook = std::function<bool(const QString& path)>;
    static void setReplaceHook(ReplaceHook hook);

private:
    struct Document;
    void store(const Document& doc) const;

    QString path_;
    std::unique_ptr<Document> doc_;  // while updating
    bool changed_ = false;
};

// Integer text as the settings file reads it: optional sign, then decimal digits or 0x/$ and
// hexadecimal digits (hexadecimal up to 32 bits, wrapping into the negative range); nullopt
// for anything else, or for a decimal value out of range.
std::optional<int> parseIniInteger(const QString& text);
