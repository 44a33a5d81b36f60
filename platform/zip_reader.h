#pragma once
// Reads a ZIP archive and unpacks it into a folder.
//
// Contract:
//  - Only stored and deflated entries are read; any other method, or an encrypted entry, is an
//    error at that entry.
//  - extractAll() writes entries in the archive's order under their stored relative paths,
//    creating subfolders as needed and replacing existing files. It stops at the first error
//    (damaged data, CRC mismatch, a file that cannot be written); entries written before stay.
//    Each file is written to a temporary file beside it and renamed once complete, so a failed
//    entry leaves nothing under its name.
//  - Entry names are cleaned before use: "\" counts as a separator, "." and empty segments are
//    dropped. A name that is absolute, starts with a drive ("C:"), holds a ".." segment, or
//    would land outside the folder through a symbolic link already there is skipped (counted in
//    ExtractResult::skipped) and nothing is written for it.
// One object per thread; RAII closes the archive.
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

struct ZipEntry {
    QString name;              // as stored (after decoding), before cleaning
    bool isDirectory = false;
    int method = 0;            // 0 stored, 8 deflated, anything else unsupported
    bool encrypted = false;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
};

class ZipReader {
public:
    struct ExtractResult {
        bool ok = true;
        int extracted = 0;        // files written
        QStringList skipped;      // names refused as unsafe
        QString error;            // empty when ok
    };

    ZipReader();
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Opens path for reading; false (with errorString()) when it is missing or not a ZIP archive.
    bool open(const QString& path);
    void close();
    bool isOpen() const;
    QString errorString() const { return error_; }

    // The central directory; false (with errorString()) when it cannot be read.
    bool entries(QList<ZipEntry>* out);

    ExtractResult extractAll(const QString& folder);

    // The cleaned relative path for an entry name, or an empty text when the name is refused.
    static QString safeRelativePath(const QString& entryName);

private:
    struct Archive;
    std::unique_ptr<Archive> archive_;
    QString error_;
};
