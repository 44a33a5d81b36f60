#include "package_install.h"

#include "app_paths.h"
#include "defer.h"
#include "temp_files.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Outcome = PackageInstallResult::Outcome;

std::string native(const QString& path) { return QFile::encodeName(path).toStdString(); }

bool raised(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// Held on a folder of ours while we fill it: the start-up sweep of leftovers leaves a locked
// folder alone, so it never takes an unpack under way.
class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock() { release(); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    void take(const std::string& path)
    {
        release();
        fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0)
            (void)::flock(fd_, LOCK_EX | LOCK_NB);
    }
    // Locks the folder just made at path, waiting for a sweep that holds it; false when the
    // name no longer leads to it.
    bool takeMade(const std::string& path)
    {
        release();
        fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ >= 0 && platform::lockedAndStillNamed(fd_, QByteArray::fromStdString(path)))
            return true;
        release();
        return false;
    }
    void release()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// A folder of ours beside `of`, with the player's temporary pattern, locked; empty on failure.
std::string makeTempFolder(const std::string& of, FolderLock& lock)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = of + platform::kTempMarker + "XXXXXX";  // the sweep knows it
        if (!mkdtemp(name.data()))
            return {};
        // A sweep that listed it before our lock may have taken it: then another one is made.
        if (lock.takeMade(name))
            return name;
    }
    return {};
}

void removeTree(const std::string& path)
{
    std::error_code ec;
    fs::remove_all(path, ec);
}

uint64_t freeBytes(const std::string& path)
{
    struct statvfs st {};
    if (statvfs(path.c_str(), &st) != 0)
        return UINT64_MAX;
    return uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
}

// Copies a regular file; false (and nothing left) on failure.
bool copyFile(const std::string& from, const std::string& to, mode_t mode)
{
    std::error_code ec;
    if (fs::copy_file(from, to, fs::copy_options::none, ec)) {
        ::chmod(to.c_str(), mode & 07777);
        return true;
    }
    fs::remove(to, ec);
    return false;
}

// The process's file-creation mask, read without changing it (umask() would, for every thread).
mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
            if (line.startsWith("Umask:"))
                return mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
        }
    }
    return 022;
}

struct CarryOver {
    const std::atomic<bool>* cancel;
    uint64_t reserve;
    struct stat skip;   // the package, when it lies in the old folder
    QString error;
    bool cancelled = false;

    // Brings into `to` every entry of `from` that `to` does not hold yet. Hard links cost no
    // space; where the disk has none, files are copied, keeping the free-space reserve.
    bool run(const std::string& from, const std::string& to)
    {
        std::error_code ec;
        fs::directory_iterator it(from, ec);
        if (ec) {
            error = QStringLiteral("cannot read %1").arg(QString::fromStdString(from));
            return false;
        }
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (raised(cancel)) {
                cancelled = true;
                return false;
            }
            const std::string source = it->path().string();
            const std::string target = to + "/" + it->path().filename().string();
            struct stat st {};
            if (::lstat(target.c_str(), &st) == 0 || ::lstat(source.c_str(), &st) != 0)
                continue;   // the package's file wins; a name gone meanwhile is passed over
            if (st.st_dev == skip.st_dev && st.st_ino == skip.st_ino)
                continue;
            bool ok = true;
            if (S_ISDIR(st.st_mode)) {
                ok = ::mkdir(target.c_str(), st.st_mode & 07777) == 0 && run(source, target);
            } else if (S_ISLNK(st.st_mode)) {
                const fs::path dest = fs::read_symlink(source, ec);
                ok = !ec && (fs::create_symlink(dest, target, ec), !ec);
            } else if (S_ISREG(st.st_mode)) {
                if (::link(source.c_str(), target.c_str()) != 0) {
                    if (freeBytes(to) < reserve + uint64_t(st.st_size)) {
                        error = QStringLiteral("the disk is nearly full");
                        return false;
                    }
                    ok = copyFile(source, target, st.st_mode);
                }
            }   // devices, pipes and sockets stay behind
            if (!ok) {
                if (error.isEmpty() && !cancelled)
                    error = QStringLiteral("cannot carry %1 over").arg(QString::fromStdString(source));
                return false;
            }
        }
        if (ec) {
            error = QStringLiteral("cannot read %1").arg(QString::fromStdString(from));
            return false;
        }
        return true;
    }
};

// Only regular files go into a set: a link, a device or a pipe anywhere in the package, or a
// folder under a name that `accept` takes, is named here; empty when there is none. A package
// past the entry bound is left to the unpack, which refuses it from its count.
QString notRegularFile(ZipReader& zip, const PackageNameFilter& accept, const ZipReader::Limits& limits)
{
    QList<ZipEntry> entries;
    if (!zip.entries(&entries) || uint64_t(entries.size()) > limits.maxEntries)
        return {};
    for (const ZipEntry& e : entries) {
        const bool special = e.unixType != 0 && e.unixType != S_IFREG && e.unixType != S_IFDIR;
        const QString relative = ZipReader::safeRelativePath(e.name);
        const bool takenFolder = (e.isDirectory || e.unixType == S_IFDIR) && !relative.isEmpty()
                                 && (!accept || accept(relative));
        if (special || takenFolder)
            return QStringLiteral("%1 is not a regular file").arg(e.name);
    }
    return {};
}

// Puts `fresh` in place of `folder`; afterwards `fresh` names the old folder (or nothing).
bool swapIntoPlace(const std::string& fresh, const std::string& folder, QString* error)
{
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) == 0)
        return true;
    if (errno == ENOENT && ::access(folder.c_str(), F_OK) != 0) {
        if (::rename(fresh.c_str(), folder.c_str()) == 0)
            return true;
    } else if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP || errno == EOPNOTSUPP) {
        // No exchange on this file system: the old folder steps aside under our pattern, the
        // new one takes its name, and the old one comes back should that fail. The old set stays
        // locked while it is aside, so no other start's sweep removes it; a kill between the
        // renames leaves both sets whole under our pattern, and the next start puts one back.
        FolderLock asideLock;
        FolderLock oldLock;
        oldLock.take(folder);
        const std::string aside = makeTempFolder(folder, asideLock);
        if (!aside.empty() && ::rename(folder.c_str(), aside.c_str()) == 0) {
            if (::rename(fresh.c_str(), folder.c_str()) == 0) {
                // `fresh` is gone; let it name the old set for the caller to remove.
                if (::rename(aside.c_str(), fresh.c_str()) != 0)
                    removeTree(aside);
                return true;
            }
            ::rename(aside.c_str(), folder.c_str());
        } else if (!aside.empty()) {
            ::rmdir(aside.c_str());
        }
    }
    *error = QStringLiteral("cannot put the new set in place: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    return false;
}

}  // namespace

PackageInstallResult installPackage(const QString& package, const QString& folder,
                                    const PackageNameFilter& accept, const ZipReader::Limits& limits,
                                    const std::atomic<bool>* cancel)
{
    PackageInstallResult result;
    const std::string packagePath = native(QFileInfo(package).absoluteFilePath());
    // A link to a folder stands for that folder: the new set goes where the link leads.
    const QString resolved = platform::followLinks(folder);
    const std::string target = native(resolved);
    std::string fresh;
    FolderLock freshLock;  // held until the install returns
    auto finish = [&](Outcome outcome, const QString& error) {
        result.outcome = outcome;
        result.error = error;
        if (!fresh.empty())
            removeTree(fresh);
        ::unlink(packagePath.c_str());
        return result;
    };

    struct stat old {};
    const bool hadFolder = ::stat(target.c_str(), &old) == 0 && S_ISDIR(old.st_mode);
    fresh = makeTempFolder(target, freshLock);
    if (fresh.empty())
        return finish(Outcome::Failed, QStringLiteral("cannot create a folder beside %1").arg(resolved));
    ::chmod(fresh.c_str(), hadFolder ? (old.st_mode & 07777) : (0777 & ~currentUmask()));
    struct stat packageStat {};
    ::stat(packagePath.c_str(), &packageStat);

    {
        ZipReader zip;
        if (!zip.open(package))
            return finish(Outcome::Failed, zip.errorString());
        const QString notRegular = notRegularFile(zip, accept, limits);
        if (!notRegular.isEmpty())
            return finish(Outcome::Refused, notRegular);
        ZipReader::Options options;
        options.limits = limits;
        options.accept = accept;
        options.cancel = cancel;
        options.freshFolder = true;
        const ZipReader::ExtractResult r = zip.extractAll(QString::fromStdString(fresh), options);
        result.files = r.extracted;
        result.bytesWritten = r.bytesWritten;
        if (r.cancelled)
            return finish(Outcome::Cancelled, r.error);
        if (r.refused)
            return finish(Outcome::Refused, r.error);
        if (!r.ok)
            return finish(Outcome::Failed, r.error);
        if (r.extracted == 0)
            return finish(Outcome::Failed, QStringLiteral("the package holds none of the files looked for"));
    }

    if (hadFolder) {
        CarryOver carry{cancel, limits.freeSpaceReserve, packageStat, {}};
        if (!carry.run(target, fresh))
            return finish(carry.cancelled ? Outcome::Cancelled : Outcome::Failed, carry.error);
    }
    if (raised(cancel))
        return finish(Outcome::Cancelled, QStringLiteral("cancelled"));
    // The files reach the disk before their folder takes the old one's place.
    const int dir = ::open(fresh.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::syncfs(dir);
        ::close(dir);
    }
    QString error;
    if (!swapIntoPlace(fresh, target, &error))
        return finish(Outcome::Failed, error);
    // `fresh` now names the old set, and the package with it when it lay there.
    return finish(Outcome::Installed, QString());
}

struct PackageInstallJob::Shared {
    std::atomic<bool> cancel{false};
    std::atomic<bool> live{true};    // done may still run; main thread clears it
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;           // guarded by mutex
    Done done;                       // main thread only
};

PackageInstallJob::~PackageInstallJob()
{
    stop();
}

bool PackageInstallJob::start(const QString& package, const QString& folder, PackageNameFilter accept,
                              const ZipReader::Limits& limits, Done done)
{
    if (busy())
        return false;
    if (worker_.joinable())
        worker_.join();   // the last one has posted its result, so it is ending
    auto shared = std::make_shared<Shared>();
    shared->done = std::move(done);
    shared_ = shared;
    worker_ = std::thread([shared, package, folder, accept = std::move(accept), limits] {
        PackageInstallResult result = installPackage(package, folder, accept, limits, &shared->cancel);
        {
            std::lock_guard lock(shared->mutex);
            shared->finished = true;
        }
        shared->ended.notify_all();
        if (!shared->live.load())
            return;
        defer([shared, result = std::move(result)] {
            if (!shared->live.exchange(false))
                return;
            Done callback = std::move(shared->done);
            shared->done = nullptr;
            if (callback)
                callback(result);
        });
    });
    return true;
}

bool PackageInstallJob::busy() const
{
    return shared_ && shared_->live.load();
}

void PackageInstallJob::stop()
{
    if (!shared_)
        return;
    shared_->live.store(false);
    shared_->cancel.store(true);
    shared_->done = nullptr;
    if (worker_.joinable()) {
        bool finished = false;
        {
            std::unique_lock lock(shared_->mutex);
            finished = shared_->ended.wait_for(lock, std::chrono::milliseconds(kStopWaitMs),
                                               [this] { return shared_->finished; });
        }
        if (finished)
            worker_.join();
        else
            worker_.detach();   // it ends on its own; it touches nothing of ours but `shared`
    }
    shared_.reset();
}
