#include "zip_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <unzip.h>

#include <vector>

namespace {

constexpr int kMethodStored = 0;
constexpr int kMethodDeflated = Z_DEFLATED;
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
    return utf8.hasError() ? QString::fromLatin1(bytes) : name;
}

bool isInside(const QString& canonicalRoot, const QString& canonicalPath)
{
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

} // namespace

struct ZipReader::Archive {
    unzFile handle = nullptr;
    explicit Archive(unzFile h) : handle(h) {}
    ~Archive() { unzClose(handle); }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Reads the current entry's header; false on a damaged central directory.
    bool current(ZipEntry* e, unz_file_info64* info)
    {
        std::vector<char> name(65536 + 1, '\0');
        if (unzGetCurrentFileInfo64(handle, info, name.data(), uLong(name.size() - 1),
                                    nullptr, 0, nullptr, 0) != UNZ_OK)
            return false;
        e->name = decodeName(name.data(), info->flag);
        e->isDirectory = e->name.endsWith(u'/') || e->name.endsWith(u'\\');
        e->method = int(info->compression_method);
        e->encrypted = (info->flag & kFlagEncrypted) != 0;
        e->compressedSize = info->compressed_size;
        e->size = info->uncompressed_size;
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
    int close() { open_ = false; return unzCloseCurrentFile(h_); }
private:
    unzFile h_;
    bool open_ = false;
};

ZipReader::ZipReader() = default;
ZipReader::~ZipReader() = default;

bool ZipReader::open(const QString& path)
{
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
    ExtractResult result;
    auto fail = [&](const QString& why) {
        result.ok = false;
        result.error = why;
        error_ = why;
        return result;
    };
    if (!archive_)
        return fail(QStringLiteral("no archive is open"));
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("cannot create %1").arg(folder));
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return fail(QStringLiteral("cannot resolve %1").arg(folder));

    unzFile h = archive_->handle;
    int rc = unzGoToFirstFile(h);
    std::vector<char> buf(64 * 1024);
    for (; rc == UNZ_OK; rc = unzGoToNextFile(h)) {
        ZipEntry e;
        unz_file_info64 info{};
        if (!archive_->current(&e, &info))
            return fail(QStringLiteral("the archive's directory is damaged"));
        const QString rel = safeRelativePath(e.name);
        if (rel.isEmpty()) {
            result.skipped.append(e.name);
            continue;
        }
        const QString target = root + u'/' + rel;
        const qsizetype cut = rel.lastIndexOf(u'/');
        const QString relDir = e.isDirectory ? rel : (cut < 0 ? QString() : rel.left(cut));
        const DirOutcome dirs = makeDirsInside(root, relDir);
        if (dirs == DirOutcome::Failed)
            return fail(QStringLiteral("cannot create folder for %1").arg(e.name));
        // A symbolic link already in the folder must not carry a write outside it.
        if (dirs == DirOutcome::Unsafe || (!e.isDirectory && QFileInfo(target).isSymLink())) {
            result.skipped.append(e.name);
            continue;
        }
        if (e.isDirectory)
            continue;
        if (e.encrypted)
            return fail(QStringLiteral("%1 is encrypted").arg(e.name));
        if (e.method != kMethodStored && e.method != kMethodDeflated)
            return fail(QStringLiteral("%1 uses unsupported compression method %2")
                            .arg(e.name).arg(e.method));

        OpenEntry entry(h);
        if (!entry.open())
            return fail(QStringLiteral("cannot read %1").arg(e.name));
        QSaveFile out(target);
        if (!out.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
        uint64_t total = 0;
        for (;;) {
            const int n = unzReadCurrentFile(h, buf.data(), unsigned(buf.size()));
            if (n < 0)
                return fail(QStringLiteral("%1 is damaged").arg(e.name));
            if (n == 0)
                break;
            total += uint64_t(n);
            if (out.write(buf.data(), n) != n)
                return fail(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
        }
        if (entry.close() != UNZ_OK || total != e.size)
            return fail(QStringLiteral("%1 is damaged").arg(e.name));
        if (!out.commit())
            return fail(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
        ++result.extracted;
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE)
        return fail(QStringLiteral("the archive's directory is damaged"));
    return result;
}
