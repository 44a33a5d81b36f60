/*
 * Unpacks ZIP archives through minizip's unzFile API. open() wraps the handle in an Archive that
 * also owns a name buffer; entries() walks the central directory; extractAll() walks it again. For
 * each entry, extractAll cleans the name with safeRelativePath, builds its folders with
 * makeDirsInside, and streams the inflated bytes through an OpenEntry into an EntrySink. An entry
 * abandoned before its commit is removed when the sink goes out of scope. error_ keeps the text of
 * the last failure, while counts and refusal flags return in ExtractResult.
 */
#include "zip_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <unzip.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr int kMethodStored = 0;
constexpr int kMethodDeflated = Z_DEFLATED;
// Bit 0 of the general-purpose flags marks encryption, and bit 11 (0x800) marks a UTF-8 name.
constexpr unsigned long kFlagEncrypted = 0x1;
constexpr unsigned long kFlagUtf8Name = 0x800;

QString decodeName(const char* raw, unsigned long flags)
{
    const QByteArray bytes(raw);
    if (flags & kFlagUtf8Name)
        return QString::fromUtf8(bytes);
    // Old archivers wrote the system code page; take UTF-8 when it is valid, else Latin-1.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString name = utf8(bytes);
    // Example: the single byte 0xE9 is not valid UTF-8, so the name decodes as Latin-1 "é".
    return utf8.hasError() ? QString::fromLatin1(bytes) : name;
}

bool isInside(const QString& canonicalRoot, const QString& canonicalPath)
{
    // The '/' check keeps a sibling such as /a/b2 from counting as inside /a/b, and an empty
    // canonical path is never inside.
    return canonicalPath == canonicalRoot || canonicalPath.startsWith(canonicalRoot + u'/');
}

enum class DirOutcome { Ok, Unsafe, Failed };

// Creates root/rel one level at a time, refusing to pass through a link that leads out of root.
DirOutcome makeDirsInside(const QString& root, const QString& rel)
{
    QString cur = root;
    for (const QString& seg : rel.split(u'/', Qt::SkipEmptyParts)) {
        cur += u'/' + seg;
        const QFileInfo fi(cur);
        // isSymLink also catches a dangling link, which exists() reports as absent; its canonical
        // path is empty, so the walk ends as Unsafe.
        if (fi.exists() || fi.isSymLink()) {
            if (!isInside(root, fi.canonicalFilePath()))
                return DirOutcome::Unsafe;
            if (!fi.isDir())
                return DirOutcome::Failed;
        } else if (!QDir().mkdir(cur)) {
            return DirOutcome::Failed;
        }
    }
    return DirOutcome::Ok;
}

// Bytes the caller may still fill on the disk holding path; max when it cannot be told.
uint64_t freeBytes(const QString& path)
{
    struct statvfs st {};
    // When statvfs fails, max lets every free-space check pass instead of refusing.
    if (statvfs(QFile::encodeName(path).constData(), &st) != 0)
        return std::numeric_limits<uint64_t>::max();
    // f_bavail counts the blocks open to an unprivileged caller, and f_frsize gives their size.
    return uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
}

// Where an entry's bytes go: a file written straight under its name in a fresh folder, or a
// QSaveFile that takes its name only when complete. Discarded unless committed.
class EntrySink {
public:
    EntrySink(const QString& target, bool direct) : target_(target), direct_(direct), save_(target) {}
    ~EntrySink() { discard(); }
    EntrySink(const EntrySink&) = delete;
    EntrySink& operator=(const EntrySink&) = delete;

    bool open()
    {
        if (!direct_)
            return save_.open(QIODevice::WriteOnly);
        const QByteArray path = QFile::encodeName(target_);
        // O_CREAT with O_EXCL fails on any existing name, a symbolic link included, so the open
        // never follows a link that sits at target.
        fd_ = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // A name the archive holds twice: the later entry replaces the earlier one.
        if (fd_ < 0 && errno == EEXIST && ::unlink(path.constData()) == 0)
            fd_ = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        return fd_ >= 0;
    }
    bool write(const char* data, size_t n)
    {
        if (!direct_)
            return save_.write(data, qint64(n)) == qint64(n);
        // Loops over partial writes and retries EINTR; a return of 0 counts as failure so the loop
        // cannot spin.
        while (n > 0) {
            const ssize_t w = ::write(fd_, data, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            data += w;
            n -= size_t(w);
        }
        return true;
    }
    bool commit()
    {
        if (!direct_)
            return save_.commit();
        // fd_ is cleared before close, so the destructor's discard() never unlinks a committed
        // file, even when close reports an error.
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }
    // In direct mode the text is read from errno at the moment of the call, so it must be asked
    // right after the failing open, write or close.
    QString errorString() const { return direct_ ? QString::fromLocal8Bit(strerror(errno)) : save_.errorString(); }

private:
    void discard()
    {
        // Only an open direct file is unlinked here; an uncommitted QSaveFile drops its own
        // temporary file when save_ is destroyed.
        if (direct_ && fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
            ::unlink(QFile::encodeName(target_).constData());
        }
    }
    QString target_;
    bool direct_;
    QSaveFile save_;
    int fd_ = -1;
};

} // namespace

struct ZipReader::Archive {
    unzFile handle = nullptr;
    // Holds the longest name a 16-bit ZIP length field allows, plus the NUL that current() writes
    // at the end.
    std::vector<char> nameBuffer = std::vector<char>(65536 + 1, '\0');
    explicit Archive(unzFile h) : handle(h) {}
    ~Archive() { unzClose(handle); }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Reads the current entry's header; false on a damaged central directory.
    bool current(ZipEntry* e, unz_file_info64* info)
    {
        std::vector<char>& name = nameBuffer;
        if (unzGetCurrentFileInfo64(handle, info, name.data(), uLong(name.size() - 1),
                                    nullptr, 0, nullptr, 0) != UNZ_OK)
            return false;
        name[name.size() - 1] = '\0';
        e->name = decodeName(name.data(), info->flag);
        e->isDirectory = e->name.endsWith(u'/') || e->name.endsWith(u'\\');
        e->method = int(info->compression_method);
        e->encrypted = (info->flag & kFlagEncrypted) != 0;
        e->compressedSize = info->compressed_size;
        e->size = info->uncompressed_size;
        const unsigned long madeOn = info->version >> 8;   // 3 Unix, 19 macOS
        // Unix archivers store st_mode in the high 16 bits, and only its type bits are kept.
        // Example: a link stored with 0xA1FF0000 gives 0xA1FF & S_IFMT = S_IFLNK.
        e->unixType = madeOn == 3 || madeOn == 19 ? uint32_t(info->external_fa >> 16) & S_IFMT : 0;
        return true;
    }
};

// Closes the entry opened with unzOpenCurrentFile when the write leaves early.
class OpenEntry {
public:
    explicit OpenEntry(unzFile h) : h_(h) {}
    ~OpenEntry() { if (open_) unzCloseCurrentFile(h_); }
    OpenEntry(const OpenEntry&) = delete;
    OpenEntry& operator=(const OpenEntry&) = delete;
    bool open() { open_ = unzOpenCurrentFile(h_) == UNZ_OK; return open_; }
    // Returns minizip's result, which is how a CRC mismatch in a fully read entry reaches the
    // caller.
    int close() { open_ = false; return unzCloseCurrentFile(h_); }
private:
    unzFile h_;
    bool open_ = false;
};

ZipReader::ZipReader() = default;
ZipReader::~ZipReader() = default;

bool ZipReader::open(const QString& path)
{
    // Reopening drops any archive already open, along with the last error.
    close();
    error_.clear();
    unzFile h = unzOpen64(QFile::encodeName(path).constData());
    if (!h) {
        error_ = QFileInfo::exists(path)
            ? QStringLiteral("%1 is not a readable ZIP archive").arg(path)
            : QStringLiteral("%1 does not exist").arg(path);
        return false;
    }
    archive_ = std::make_unique<Archive>(h);
    return true;
}

void ZipReader::close()
{
    archive_.reset();
}

bool ZipReader::isOpen() const
{
    return archive_ != nullptr;
}

bool ZipReader::entries(QList<ZipEntry>* out)
{
    out->clear();
    if (!archive_) {
        error_ = QStringLiteral("no archive is open");
        return false;
    }
    int rc = unzGoToFirstFile(archive_->handle);
    while (rc == UNZ_OK) {
        ZipEntry e;
        unz_file_info64 info{};
        // A damaged header breaks with rc still UNZ_OK, which the check below reports as damage;
        // out keeps the entries read before it.
        if (!archive_->current(&e, &info))
            break;
        out->append(e);
        rc = unzGoToNextFile(archive_->handle);
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE) {
        error_ = QStringLiteral("the archive's directory is damaged");
        return false;
    }
    return true;
}

QString ZipReader::safeRelativePath(const QString& entryName)
{
    QString name = entryName;
    name.replace(u'\\', u'/');
    // A name that cleans to nothing, such as "./", also returns empty and is refused. Example:
    // "a/./b//c" gives "a/b/c", while "a/../b" gives empty.
    if (name.startsWith(u'/'))
        return {};
    QStringList kept;
    for (const QString& seg : name.split(u'/', Qt::SkipEmptyParts)) {
        if (seg == QLatin1String("."))
            continue;
        if (seg == QLatin1String("..") || seg.contains(QChar(0)))
            return {};
        kept.append(seg);
    }
    // "C:", "C:x": a drive, meaningless here and absolute where it means something.
    if (!kept.isEmpty() && kept.first().size() >= 2 && kept.first().at(1) == u':'
        && kept.first().at(0).isLetter())
        return {};
    return kept.join(u'/');
}

ZipReader::ExtractResult ZipReader::extractAll(const QString& folder)
{
    return extractAll(folder, Options());
}

ZipReader::ExtractResult ZipReader::extractAll(const QString& folder, const Options& options)
{
    ExtractResult result;
    // Every exit records the reason in both the result and error_, and returns the counts gathered
    // so far.
    auto fail = [&](const QString& why) {
        result.ok = false;
        result.error = why;
        error_ = why;
        return result;
    };
    auto refuse = [&](const QString& why) {
        result.refused = true;
        return fail(why);
    };
    auto cancelled = [&] { return options.cancel && options.cancel->load(std::memory_order_relaxed); };
    auto stopCancelled = [&] {
        result.cancelled = true;
        return fail(QStringLiteral("cancelled"));
    };
    const Limits& limits = options.limits;
    if (!archive_)
        return fail(QStringLiteral("no archive is open"));
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("cannot create %1").arg(folder));
    // Canonical, so it compares like for like with the canonical paths that isInside receives.
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return fail(QStringLiteral("cannot resolve %1").arg(folder));

    unzFile h = archive_->handle;
    // The count the archive announces, before walking it; the walk counts again.
    unz_global_info64 global{};
    // If the global info cannot be read, the walk's own count below still enforces maxEntries.
    if (unzGetGlobalInfo64(h, &global) == UNZ_OK && global.number_entry > limits.maxEntries)
        return refuse(QStringLiteral("the archive holds %1 entries, more than %2")
                          .arg(global.number_entry).arg(limits.maxEntries));
    uint64_t looked = 0;
    uint64_t total = 0;
    int rc = unzGoToFirstFile(h);
    std::vector<char> buf(64 * 1024);
    for (; rc == UNZ_OK; rc = unzGoToNextFile(h)) {
        if (cancelled())
            return stopCancelled();
        // Counts every entry looked at, including directories and entries later skipped or
        // ignored.
        if (++looked > limits.maxEntries)
            return refuse(QStringLiteral("the archive holds more than %1 entries").arg(limits.maxEntries));
        ZipEntry e;
        unz_file_info64 info{};
        if (!archive_->current(&e, &info))
            return fail(QStringLiteral("the archive's directory is damaged"));
        const QString rel = safeRelativePath(e.name);
        if (rel.isEmpty()) {
            result.skipped.append(e.name);
            continue;
        }
        if (options.accept && !options.accept(rel)) {
            ++result.ignored;
            continue;
        }
        const QString target = root + u'/' + rel;
        const qsizetype cut = rel.lastIndexOf(u'/');
        // Example: "a/b/c.mp3" needs "a/b"; a directory entry cleaned to "a/b" needs all of it;
        // "c.mp3" needs nothing.
        const QString relDir = e.isDirectory ? rel : (cut < 0 ? QString() : rel.left(cut));
        const DirOutcome dirs = makeDirsInside(root, relDir);
        if (dirs == DirOutcome::Failed)
            return fail(QStringLiteral("cannot create folder for %1").arg(e.name));
        // A symbolic link already in the folder must not carry a write outside it.
        if (dirs == DirOutcome::Unsafe || (!e.isDirectory && QFileInfo(target).isSymLink())) {
            result.skipped.append(e.name);
            continue;
        }
        // A directory entry is complete once its folders exist.
        if (e.isDirectory)
            continue;
        if (e.encrypted)
            return fail(QStringLiteral("%1 is encrypted").arg(e.name));
        if (e.method != kMethodStored && e.method != kMethodDeflated)
            return fail(QStringLiteral("%1 uses unsupported compression method %2")
                            .arg(e.name).arg(e.method));
        // The announced size refuses early; the count below holds whatever it says.
        if (e.size > limits.maxEntryBytes)
            return refuse(QStringLiteral("%1 is larger than %2 bytes").arg(e.name).arg(limits.maxEntryBytes));
        // Example: with a 100 MB reserve, an entry announcing 5 MB and 104 MB free, the check
        // refuses before anything is written.
        if (limits.freeSpaceReserve > 0 && freeBytes(root) < limits.freeSpaceReserve + e.size)
            return refuse(QStringLiteral("the disk is nearly full"));

        OpenEntry entry(h);
        if (!entry.open())
            return fail(QStringLiteral("cannot read %1").arg(e.name));
        // freshFolder picks the direct sink, and otherwise QSaveFile is used.
        EntrySink out(target, options.freshFolder);
        if (!out.open())
            return fail(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
        uint64_t written = 0;
        uint64_t sinceSpaceCheck = 0;
        for (;;) {
            if (cancelled())
                return stopCancelled();
            const int n = unzReadCurrentFile(h, buf.data(), unsigned(buf.size()));
            if (n < 0)
                return fail(QStringLiteral("%1 is damaged").arg(e.name));
            if (n == 0)
                break;
            // Both bounds are checked before the chunk is written, so no byte past a bound reaches
            // the disk.
            if (written + uint64_t(n) > limits.maxEntryBytes)
                return refuse(QStringLiteral("%1 inflates past %2 bytes").arg(e.name).arg(limits.maxEntryBytes));
            if (total + uint64_t(n) > limits.maxTotalBytes)
                return refuse(QStringLiteral("the archive inflates past %1 bytes").arg(limits.maxTotalBytes));
            sinceSpaceCheck += uint64_t(n);
            // The disk is asked again after about every mebibyte; the reserve plus the current
            // chunk must still be free.
            if (limits.freeSpaceReserve > 0 && sinceSpaceCheck >= (1u << 20)) {
                sinceSpaceCheck = 0;
                if (freeBytes(root) < limits.freeSpaceReserve + uint64_t(n))
                    return refuse(QStringLiteral("the disk is nearly full"));
            }
            if (!out.write(buf.data(), size_t(n)))
                return fail(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
            written += uint64_t(n);
            total += uint64_t(n);
            result.bytesWritten += uint64_t(n);
        }
        // The count catches a header size that disagrees with the inflated data.
        if (entry.close() != UNZ_OK || written != e.size)
            return fail(QStringLiteral("%1 is damaged").arg(e.name));
        // Until this point the sink is uncommitted, so any return above removes the entry's file.
        if (!out.commit())
            return fail(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
        ++result.extracted;
    }
    // Only UNZ_END_OF_LIST_OF_FILE marks a normal end; any other code means the directory broke
    // mid-walk.
    if (rc != UNZ_END_OF_LIST_OF_FILE)
        return fail(QStringLiteral("the archive's directory is damaged"));
    return result;
}
