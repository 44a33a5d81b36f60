/*
 * Decides how a settings file's new bytes reach the disk. writeIniFile follows links, stats the
 * target and refuses what must not be written. It then tries replaceIniFile, which writes a
 * temporary file and renames it over the old one, and falls back to rewriteIniFileInPlace where a
 * replace would change the file's links or owner. beforeChange runs on whichever path actually
 * changes the file, after the new bytes are ready.
 */
#include "ini_store.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app_paths.h"
#include "ini_file.h"
#include "temp_files.h"

namespace {

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Owns a descriptor and closes it on scope exit, so every throw in the in-place rewrite closes it;
// release() hands it over for a close whose error is checked.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Reads exactly size bytes from offset 0, retrying on EINTR; a read that returns zero before size
// bytes counts as a failure.
bool readAt(int fd, QByteArray& into, off_t size)
{
    into.resize(size);
    off_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, into.data() + done, size_t(size - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// pwrite from offset 0, so the descriptor's position never matters; a zero-byte write is reported
// as EIO so the caller has an errno to name.
bool writeAt(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

// False, with nothing changed, when the new file cannot be given the old one's owner and group.
bool replaceIniFile(const QString& path, const QString& target, const QByteArray& bytes, const struct stat* old,
                    const std::function<bool()>& beforeChange)
{
    platform::TempFile file(target);
    if (!file.open(0666) || !file.write(bytes.constData(), bytes.size()))
        throw IniWriteError(path, file.errorString());
    if (old) {
        struct stat now {};
        if (::fstat(file.fd(), &now) != 0)
            throw IniWriteError(path, errnoText(errno));
        // uid_t(-1) and gid_t(-1) tell fchown to leave that id alone, so fchown runs only when an
        // id differs. A file owned by another user makes fchown fail for a normal player, and the
        // false return sends the caller to the in-place path.
        const uid_t uid = now.st_uid == old->st_uid ? uid_t(-1) : old->st_uid;
        const gid_t gid = now.st_gid == old->st_gid ? gid_t(-1) : old->st_gid;
        if ((uid != uid_t(-1) || gid != gid_t(-1)) && ::fchown(file.fd(), uid, gid) != 0)
            return false;
        // After the owner: a change of owner clears the set-id bits.
        if (::fchmod(file.fd(), old->st_mode & 07777) != 0)
            throw IniWriteError(path, errnoText(errno));
    }
    if (beforeChange && !beforeChange())
        throw IniWriteError(path, QStringLiteral("write refused"));
    if (!file.commit())
        throw IniWriteError(path, file.errorString());
    return true;
}

void rewriteIniFileInPlace(const QString& path, const QString& target, const QByteArray& bytes,
                           const std::function<bool()>& beforeChange)
{
    Fd fd(::open(QFile::encodeName(target).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        throw IniWriteError(path, errnoText(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw IniWriteError(path, errnoText(errno));
    // Checked on the opened descriptor, since what the path names may have changed after
    // writeIniFile's stat.
    if (!S_ISREG(st.st_mode))
        throw IniWriteError(path, QStringLiteral("it is not a regular file"));
    QByteArray old;
    // The old bytes are kept so a failed write can put them back.
    if (!readAt(fd.get(), old, st.st_size))
        throw IniWriteError(path, errnoText(errno));
    const off_t oldSize = st.st_size;
    const off_t newSize = bytes.size();

    // Old 100 bytes, new 150: 50 bytes are reserved at offset 100 before anything is written. New
    // 80: nothing is reserved, and the file is cut to 80 after the write.
    if (newSize > oldSize) {
        if (const int err = ::posix_fallocate(fd.get(), oldSize, newSize - oldSize); err != 0) {
            // Whatever the attempt reserved goes again.
            (void)::ftruncate(fd.get(), oldSize);
            throw IniWriteError(path, errnoText(err));
        }
    }
    if (beforeChange && !beforeChange()) {
        (void)::ftruncate(fd.get(), oldSize);
        throw IniWriteError(path, QStringLiteral("write refused"));
    }
    if (!writeAt(fd.get(), bytes) || (newSize < oldSize && ::ftruncate(fd.get(), newSize) != 0)
        || ::fdatasync(fd.get()) != 0) {
        // errno is saved first, because the restoring calls below may overwrite it.
        const int err = errno;
        (void)writeAt(fd.get(), old);
        (void)::ftruncate(fd.get(), oldSize);
        (void)::fdatasync(fd.get());
        throw IniWriteError(path, errnoText(err));
    }
    // Closed here, not by Fd's destructor, so a close error fails the write.
    if (::close(fd.release()) != 0)
        throw IniWriteError(path, errnoText(errno));
}

}  // namespace

void writeIniFile(const QString& path, const QByteArray& bytes, const std::function<bool()>& beforeChange)
{
    // Where the start-up sweep looks for a killed save's temporary file too.
    const QString target = platform::followLinks(path);
    const QByteArray name = QFile::encodeName(target);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        if (errno != ENOENT)
            throw IniWriteError(path, errnoText(errno));
        // With no old file there is no owner or mode to copy.
        replaceIniFile(path, target, bytes, nullptr, beforeChange);  // a new file
        return;
    }
    if (!S_ISREG(st.st_mode))
        throw IniWriteError(path, QStringLiteral("it is not a regular file"));
    // Locked by its station; root would be let through by access().
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        throw IniWriteError(path, QStringLiteral("it is read-only"));
    // The write bits are set, so access() decides whether this process may write the file.
    if (::access(name.constData(), W_OK) != 0)
        throw IniWriteError(path, errnoText(errno));
    // A station's installation folder may be closed to the player while its settings file is
    // open to it; a replace would also split a hard link from the file's other names.
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    const bool folderWritable = ::access(folder.constData(), W_OK | X_OK) == 0;
    // The link count and the folder are checked before any replace is tried. A false from
    // replaceIniFile means nothing has changed yet and beforeChange has not run, so the in-place
    // rewrite starts from the untouched file.
    if (st.st_nlink > 1 || !folderWritable || !replaceIniFile(path, target, bytes, &st, beforeChange))
        rewriteIniFileInPlace(path, target, bytes, beforeChange);
}
