#pragma once
// A settings (profile) file read and written key by key, like the Windows profile routines:
// sections and keys match without regard to case; a text value reads as at most 2047
// characters; integers are written in decimal and read as decimal or 0x/$ hexadecimal (anything
// else gives the default); an empty text is written as an empty value; only the first "="
// separates key and value. Main thread only.
//
// Encoding: a file is read as UTF-8 (with or without a BOM), as UTF-16 LE or BE when it starts
// with that byte-order mark, and as Windows-1252 when it is not valid UTF-8 (what the Windows
// profile routines write). It is written back in the encoding and line breaks it was read in, so
// lines that did not change keep their bytes; a value that Windows-1252 cannot hold turns such a
// file into UTF-16 LE, which those routines read too. A new file is UTF-8 without a BOM.
//
// Outside an update every read reads the file again and every write reaches the file by itself.
// beginUpdate() takes the file's text into memory once: reads answer from it and writes change
// only it, until commit() writes it back in one go, exactly as the same writes made one by one
// would have left it. A write replaces the file atomically (temporary file beside it, flushed,
// renamed), keeping its owner, group and mode, so a failed write leaves the previous complete
// file. Where a replace cannot keep the file as it was (a folder the player cannot write, an
// owner it cannot give, more than one hard link), the file is written in place: the new length
// is reserved before a byte changes, so a full disk fails the write and leaves the old file
// whole. A file with no write bit set is never written, whoever runs the player (ini_store.h).
//
// Only a regular file (after links) of at most 16 MB is read. Anything else that exists there (a
// FIFO, a device, a folder, a larger file), or a file that cannot be read (permissions, an I/O
// error), reads as empty and is never written: writes outside an update and commit() throw
// IniWriteError instead.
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
    // Something is there (links followed), whether or not it can be read.
    bool exists() const;
    // Why the file could not be read the last time it was read (it exists, but permissions or
    // an I/O error kept it closed); empty when it was read or does not exist.
    const QString& readFailure() const { return readFailure_; }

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
    // before it replaces the file (in place: once the new length is reserved, before a byte
    // changes); returning false makes that write fail. Pass an empty function to remove it.
    using ReplaceHook = std::function<bool(const QString& path)>;
    static void setReplaceHook(ReplaceHook hook);

private:
    struct Document;
    Document load() const;
    void store(const Document& doc) const;

    QString path_;
    mutable QString readFailure_;
    std::unique_ptr<Document> doc_;  // while updating
    bool changed_ = false;
};

// Integer text as the settings file reads it: optional sign, then decimal digits or 0x/$ and
// hexadecimal digits (hexadecimal up to 32 bits, wrapping into the negative range); nullopt
// for anything else, or for a decimal value out of range.
std::optional<int> parseIniInteger(const QString& text);
