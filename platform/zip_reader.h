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
//  - extractAll() with Options bounds what it writes: each entry's inflated bytes and the total
//    are counted as they are inflated (sizes in the archive are never trusted), the entries
//    looked at are counted, and the folder's disk keeps a free-space reserve. Breaking a bound
//    stops the extraction with `refused` set; the entry being written is removed. An entry
//    whose cleaned name `accept` turns down is passed over (counted in `ignored`). A raised
//    `cancel` flag stops it between entries and within an entry, with `cancelled` set.
//    With `freshFolder`, files are written straight under their names (the folder is new and
//    private to the caller, which makes the whole folder count or not), with no per-file sync.
//  - Entry names are cleaned before use: "\" counts as a separator, "." and empty segments are
//    dropped. A name that is absolute, starts with a drive ("C:"), holds a ".." segment, or
//    would land outside the folder through a symbolic link already there is skipped (counted in
//    ExtractResult::skipped) and nothing is written for it.
// One object per thread; RAII closes the archive.
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

struct ZipEntry {
    QString name;              // as stored (after decoding), before cleaning
    bool isDirectory = false;
    int method = 0;            // 0 stored, 8 deflated, anything else unsupported
    bool encrypted = false;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint32_t unixType = 0;     // the file type a Unix archiver recorded (S_IFREG, S_IFLNK...), else 0
};

class ZipReader {
public:
    struct ExtractResult {
        bool ok = true;
        bool refused = false;     // a bound was broken
        bool cancelled = false;
        int extracted = 0;        // files written
        int ignored = 0;          // entries that `accept` turned down
        uint64_t bytesWritten = 0;  // to disk, entries dropped half-way included
        QStringList skipped;      // names refused as unsafe
        QString error;            // empty when ok
    };

    struct Limits {
        static constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
        uint64_t maxEntryBytes = kNone;   // inflated bytes of one entry
        uint64_t maxTotalBytes = kNone;   // inflated bytes of every entry written
        uint64_t maxEntries = kNone;      // entries looked at, directories and passed-over ones too
        uint64_t freeSpaceReserve = 0;    // bytes that must stay free on the folder's disk
    };

    struct Options {
        Limits limits;
        std::function<bool(const QString& relativePath)> accept;  // empty: every entry
        const std::atomic<bool>* cancel = nullptr;
        bool freshFolder = false;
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
    ExtractResult extractAll(const QString& folder, const Options& options);

    // The cleaned relative path for an entry name, or an empty text when the name is refused.
    static QString safeRelativePath(const QString& entryName);

private:
    struct Archive;
    std::unique_ptr<Archive> archive_;
    QString error_;
};
