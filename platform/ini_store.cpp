#include "ini_store.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ini_file.h"

namespace {

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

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

}  // namespace

void replaceIniFile(const QString& path, const QByteArray& bytes, const std::function<bool()>& beforeChange)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw IniWriteError(path, file.errorString());
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw IniWriteError(path, reason);
    }
    if (beforeChange && !beforeChange()) {
        file.cancelWriting();
        throw IniWriteError(path, QStringLiteral("write refused"));
    }
    if (!file.commit())
        throw IniWriteError(path, file.errorString());
}

void rewriteIniFileInPlace(const QString& path, const QByteArray& bytes, const std::function<bool()>& beforeChange)
{
    Fd fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0)
        throw IniWriteError(path, errnoText(errno));
    struct stat st {};
    QByteArray old;
    if (::fstat(fd.get(), &st) != 0 || !readAt(fd.get(), old, st.st_size))
        throw IniWriteError(path, errnoText(errno));
    const off_t oldSize = st.st_size;
    const off_t newSize = bytes.size();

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
        const int err = errno;
        (void)writeAt(fd.get(), old);
        (void)::ftruncate(fd.get(), oldSize);
        (void)::fdatasync(fd.get());
        throw IniWriteError(path, errnoText(err));
    }
    if (::close(fd.release()) != 0)
        throw IniWriteError(path, errnoText(errno));
}
