#include "temp_files.h"

#include "app_paths.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

const char kTempMarker[] = ".zorvo-tmp-";

namespace {

constexpr int kRandomLength = 6;
constexpr int kMarkerLength = sizeof kTempMarker - 1;
std::atomic<bool> unnamedAllowed{true};

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

QByteArray randomSuffix()
{
    QByteArray s(kRandomLength, '\0');
    for (char& c : s)
        c = kAlphabet[QRandomGenerator::global()->bounded(int(sizeof kAlphabet - 1))];
    return s;
}

bool isTempName(const char* name, std::size_t length, bool needFinalName)
{
    if (length < std::size_t(kMarkerLength + kRandomLength + (needFinalName ? 1 : 0)))
        return false;
    const char* marker = name + length - kRandomLength - kMarkerLength;
    if (std::memcmp(marker, kTempMarker, kMarkerLength) != 0)
        return false;
    for (const char* c = marker + kMarkerLength; c < name + length; ++c) {
        if (!std::strchr(kAlphabet, *c) || *c == '\0')
            return false;
    }
    return true;
}

class Dir {
public:
    explicit Dir(int fd) : dir_(fd >= 0 ? ::fdopendir(fd) : nullptr)
    {
        if (fd >= 0 && !dir_)
            ::close(fd);
    }
    ~Dir()
    {
        if (dir_)
            ::closedir(dir_);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    bool ok() const { return dir_ != nullptr; }
    int fd() const { return ::dirfd(dir_); }
    // The names in it, "." and ".." left out. Read whole before anything is removed.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        while (const dirent* e = ::readdir(dir_)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, ".."))
                out.emplace_back(e->d_name);
        }
        return out;
    }

private:
    DIR* dir_;
};

bool stopped(const std::atomic<bool>* stop)
{
    return stop && stop->load();
}

// A maker that still lives holds its lock: try to take it, without waiting.
bool takeLock(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// Removes the folder `name` in parent and everything in it; links are removed, never followed.
// Deeper than any folder of ours: left alone.
void removeTree(int parent, const char* name, int depth, const std::atomic<bool>* stop)
{
    if (depth > 8)
        return;
    const Dir dir(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.ok())
        return;
    for (const std::string& entry : dir.names()) {
        if (stopped(stop))
            return;
        struct stat st {};
        if (::fstatat(dir.fd(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            removeTree(dir.fd(), entry.c_str(), depth + 1, stop);
        else
            (void)::unlinkat(dir.fd(), entry.c_str(), 0);
    }
    (void)::unlinkat(parent, name, AT_REMOVEDIR);
}

// Opens each entry of folder that `wanted` names, never through a link, and counts those that
// `take` (given the folder, the name and the open entry) removed.
template <class Wanted, class Take>
int sweep(const QString& folder, int openFlags, Wanted wanted, Take take, const std::atomic<bool>* stop)
{
    const Dir dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok())
        return 0;
    int removed = 0;
    for (const std::string& name : dir.names()) {
        if (stopped(stop))
            break;
        if (!wanted(name))
            continue;
        const int fd = ::openat(dir.fd(), name.c_str(), openFlags | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        removed += take(dir.fd(), name, fd) ? 1 : 0;
        ::close(fd);
    }
    return removed;
}

// Whether name is finalName + marker + six characters.
bool isTempNameOf(const std::string& name, const QByteArray& finalName)
{
    return name.size() == std::size_t(finalName.size() + kMarkerLength + kRandomLength)
           && name.compare(0, std::size_t(finalName.size()), finalName.constData()) == 0
           && isTempName(name.data(), name.size(), true);
}

// The regular files of the player's pattern in folder; with finalName, only its own.
int sweepFiles(const QString& folder, const std::atomic<bool>* stop, const QByteArray& finalName = {})
{
    return sweep(
        folder, O_RDONLY | O_NONBLOCK,
        [&finalName](const std::string& name) {
            return finalName.isEmpty() ? isTempName(name.data(), name.size(), true) : isTempNameOf(name, finalName);
        },
        [](int parent, const std::string& name, int fd) {
            struct stat st {};
            return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && takeLock(fd)
                   && ::unlinkat(parent, name.c_str(), 0) == 0;
        },
        stop);
}

// The folders finalName + marker + six characters in parent.
int sweepFolders(const QString& parent, const QByteArray& finalName, const std::atomic<bool>* stop)
{
    return sweep(
        parent, O_RDONLY | O_DIRECTORY,
        [&finalName](const std::string& name) { return isTempNameOf(name, finalName); },
        [stop](int parentFd, const std::string& name, int fd) {
            if (!takeLock(fd))
                return false;
            removeTree(parentFd, name.c_str(), 0, stop);
            struct stat st {};
            return ::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
        },
        stop);
}

// "Horas" is missing only when a kill fell between the renames of a swap without an exchange
// rename (or someone removed it). Then the old set and the new one both sit under our pattern:
// the newest whole one, not held by a live unpack, takes the name back. 1 when one did.
int restoreSet(const QString& parent, const QByteArray& finalName, const std::function<bool(const QString&)>& wholeSet)
{
    const Dir dir(::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok())
        return 0;
    struct stat st {};
    if (::fstatat(dir.fd(), finalName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        return 0;
    std::string best;
    timespec bestTime{};
    int bestFd = -1;
    for (const std::string& name : dir.names()) {
        if (!isTempNameOf(name, finalName))
            continue;
        const int fd = ::openat(dir.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        // The lock is held until the rename: no other start takes it meanwhile.
        if (!takeLock(fd) || ::fstat(fd, &st) != 0
            || !wholeSet(parent + QLatin1Char('/') + QFile::decodeName(name.c_str()))) {
            ::close(fd);
            continue;
        }
        const bool newer = bestFd < 0 || st.st_mtim.tv_sec > bestTime.tv_sec
                           || (st.st_mtim.tv_sec == bestTime.tv_sec && st.st_mtim.tv_nsec > bestTime.tv_nsec);
        if (!newer) {
            ::close(fd);
            continue;
        }
        if (bestFd >= 0)
            ::close(bestFd);
        best = name;
        bestTime = st.st_mtim;
        bestFd = fd;
    }
    if (bestFd < 0)
        return 0;
    int r = ::renameat2(dir.fd(), best.c_str(), dir.fd(), finalName.constData(), RENAME_NOREPLACE);
    if (r != 0 && (errno == EINVAL || errno == ENOSYS)
        && ::fstatat(dir.fd(), finalName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        r = ::renameat(dir.fd(), best.c_str(), dir.fd(), finalName.constData());
    ::close(bestFd);
    return r == 0 ? 1 : 0;
}

// Where "Horas" is written: the end of its links.
QFileInfo horasFolder(const TempSweepPlaces& places)
{
    return QFileInfo(followLinks(places.appFolder + QStringLiteral("/Horas")));
}

// A package left in "Horas": an unpack deletes it in every case, so at a start it is a killed
// run's. Removed before anything of this run can fetch a new one.
int removeLeftoverPackage(const TempSweepPlaces& places)
{
    const QByteArray package = QFile::encodeName(horasFolder(places).absoluteFilePath() + QStringLiteral("/Horas.zip"));
    struct stat st {};
    return ::lstat(package.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(package.constData()) == 0 ? 1 : 0;
}

// Everything but the package.
TempSweepCount sweepTheRest(const TempSweepPlaces& places, const std::atomic<bool>* stop)
{
    TempSweepCount count;
    const QFileInfo horas = horasFolder(places);
    const QString besideHoras = horas.absolutePath();
    const QByteArray horasName = QFile::encodeName(horas.fileName());
    if (places.wholeSet)
        count.restored = restoreSet(besideHoras, horasName, places.wholeSet);
    // The unpack's folders first: what a live unpack of this run makes later is not listed yet.
    count.folders = sweepFolders(besideHoras, horasName, stop);
    for (const char* folder : {"Audios", "Comerciais"})
        count.files += sweepFiles(places.appFolder + QLatin1Char('/') + QLatin1String(folder), stop);
    count.files += sweepFiles(horas.absoluteFilePath(), stop);
    if (!places.settingsFile.isEmpty()) {
        const QFileInfo settings(followLinks(places.settingsFile));
        count.files += sweepFiles(settings.absolutePath(), stop, QFile::encodeName(settings.fileName()));
    }
    return count;
}

}  // namespace

bool lockedAndStillNamed(int fd, const QByteArray& path)
{
    int r;
    do
        r = ::flock(fd, LOCK_EX);
    while (r != 0 && errno == EINTR);
    if (r != 0)
        return true;  // no locks on this disk: no sweep can take it by one either
    struct stat mine {};
    struct stat named {};
    return ::fstat(fd, &mine) == 0 && ::lstat(path.constData(), &named) == 0 && mine.st_dev == named.st_dev
           && mine.st_ino == named.st_ino;
}

bool isTempFileName(const QString& fileName)
{
    const QByteArray name = QFile::encodeName(fileName);
    return !name.contains('/') && isTempName(name.constData(), std::size_t(name.size()), true);
}

TempFile::TempFile(QString target) : target_(std::move(target)) {}

TempFile::~TempFile()
{
    discard();
}

bool TempFile::fail(int err)
{
    error_ = err;
    return false;
}

bool TempFile::open(mode_t mode)
{
    discard();
    error_ = 0;
    const QByteArray target = QFile::encodeName(target_);
    const QByteArray folder = QFile::encodeName(QFileInfo(target_).absolutePath());
    if (unnamedAllowed.load())
        fd_ = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd_ < 0) {
        // No unnamed files here: one of the player's names, which a later start can sweep.
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            named_ = target + kTempMarker + randomSuffix();
            fd_ = ::open(named_.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd_ < 0 && errno != EEXIST) {
                named_.clear();
                return fail(errno);
            }
            // A sweep may have listed the name and locked it in the moment before our lock: the
            // lock waits for it, and a file it took is made again under another name.
            if (fd_ >= 0 && !lockedAndStillNamed(fd_, named_)) {
                ::close(fd_);
                fd_ = -1;
            }
        }
        if (fd_ < 0) {
            named_.clear();
            return fail(EEXIST);
        }
        return true;
    }
    // Held until the file is gone or has its final name: no sweep takes it meanwhile.
    (void)::flock(fd_, LOCK_EX | LOCK_NB);
    return true;
}

bool TempFile::write(const char* data, qint64 size)
{
    if (fd_ < 0)
        return fail(EBADF);
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, std::size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n == 0 ? EIO : errno);
        done += n;
    }
    return true;
}

bool TempFile::commit()
{
    if (fd_ < 0)
        return fail(EBADF);
    if (::fsync(fd_) != 0)
        return fail(errno);
    const QByteArray target = QFile::encodeName(target_);
    if (named_.isEmpty()) {
        // An unnamed file gets a name of the pattern first: link() never replaces a file.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd_);
        for (int attempt = 0; attempt < 100 && named_.isEmpty(); ++attempt) {
            const QByteArray name = target + kTempMarker + randomSuffix();
            int r = ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW);
            if (r != 0 && errno == ENOENT)  // no /proc
                r = ::linkat(fd_, "", AT_FDCWD, name.constData(), AT_EMPTY_PATH);
            if (r == 0)
                named_ = name;
            else if (errno != EEXIST)
                return fail(errno);
        }
        if (named_.isEmpty())
            return fail(EEXIST);
    }
    if (::rename(named_.constData(), target.constData()) != 0)
        return fail(errno);
    named_.clear();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        return fail(errno);
    return true;
}

void TempFile::discard()
{
    if (!named_.isEmpty())
        (void)::unlink(named_.constData());
    named_.clear();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

QString TempFile::errorString() const
{
    return QString::fromLocal8Bit(std::strerror(error_));
}

void setUnnamedTempFilesAllowed(bool allowed)
{
    unnamedAllowed.store(allowed);
}

TempSweepCount sweepTempLeftovers(const TempSweepPlaces& places, const std::atomic<bool>* stop)
{
    const int package = removeLeftoverPackage(places);
    TempSweepCount count = sweepTheRest(places, stop);
    count.files += package;
    return count;
}

TempSweepCount sweepTempLeftovers(const QString& appFolder, const std::atomic<bool>* stop)
{
    return sweepTempLeftovers(TempSweepPlaces{appFolder, {}, {}}, stop);
}

TempLeftoverSweep::TempLeftoverSweep(TempSweepPlaces places)
{
    // One unlink, here: a package this run fetches later must not be taken for a leftover.
    const int package = removeLeftoverPackage(places);
    thread_ = std::thread([this, package, places = std::move(places)] {
        count_ = sweepTheRest(places, &stop_);
        count_.files += package;
    });
}

TempLeftoverSweep::~TempLeftoverSweep()
{
    stop_.store(true);
    wait();
}

TempSweepCount TempLeftoverSweep::wait()
{
    if (thread_.joinable())
        thread_.join();
    return count_;
}

}  // namespace platform
