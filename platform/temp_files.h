#pragma once
// The player's temporary files: a file being made takes its final name only once it is whole.
// It is written unnamed (O_TMPFILE) where the file system allows it; where it does not (NFS,
// CIFS, vfat) it is written as "<final name>.zorvo-tmp-XXXXXX" beside its final name, X being
// six random letters or digits. That pattern is the player's own, so a start can sweep what a
// kill or a power cut left under it, and nothing else. The maker of a temporary file holds a
// lock (flock) on it while it lives, so a sweep never takes a file that a running player is
// still writing.
#include <QString>
#include <atomic>
#include <functional>
#include <sys/types.h>
#include <thread>

namespace platform {

// ".zorvo-tmp-": what stands between a final name and the six random characters.
extern const char kTempMarker[];

// Whether fileName (no folder) is a temporary name of the player's: a final name, the marker,
// six letters or digits.
bool isTempFileName(const QString& fileName);

class TempFile {
public:
    explicit TempFile(QString target);
    ~TempFile();  // a temporary file that was not committed goes
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Creates it in the target's folder; a new file's mode is `mode` less the umask.
    bool open(mode_t mode = 0666);
    int fd() const { return fd_; }
    // All of it or a failure.
    bool write(const char* data, qint64 size);
    // Flushed to the disk, then given the target's name, replacing what was there.
    bool commit();
    void discard();
    // Why the last step failed.
    QString errorString() const;

private:
    bool fail(int err);

    QString target_;
    QByteArray named_;  // the temporary name, when it has one
    int fd_ = -1;
    int error_ = 0;
};

// Takes the lock on fd, a file or folder just made under path, waiting for a sweep that holds it;
// false when the name no longer leads to it (that sweep took it). For the makers of our names.
bool lockedAndStillNamed(int fd, const QByteArray& path);

// Test hook, process-wide: false makes unnamed temporary files fail as they do on the file
// systems that have none (EOPNOTSUPP), so every temporary file gets a name.
void setUnnamedTempFilesAllowed(bool allowed);

struct TempSweepCount {
    int files = 0;
    int folders = 0;
    int restored = 0;  // whole sets put back in place of a missing "Horas"
};

// Where a start looks for the player's leftovers.
struct TempSweepPlaces {
    QString appFolder;     // holds "Audios", "Comerciais" and "Horas"
    QString settingsFile;  // its temporary files are swept beside it; empty: none
    // Whether a folder holds a whole time-check set; none: no set is ever put back.
    std::function<bool(const QString& folder)> wholeSet;
};

// Removes the player's leftovers: temporary files (regular files of the player's pattern) in
// "Audios", "Comerciais" and "Horas", a package ("Horas.zip") left in "Horas", the settings
// file's temporary files beside it, and the unpack's folders "<Horas>.zorvo-tmp-XXXXXX" beside
// "Horas" (removed whole; links in them are removed, never followed). Folders behind links are
// swept where the links lead, as that is where they are written. When "Horas" is missing (a
// kill between the renames that swap sets where the disk has no exchange rename), the newest
// leftover folder that holds a whole set is put back as "Horas" first.
// A file or folder that a live maker holds locked stays. Stops between entries once *stop is set.
TempSweepCount sweepTempLeftovers(const TempSweepPlaces& places, const std::atomic<bool>* stop = nullptr);
TempSweepCount sweepTempLeftovers(const QString& appFolder, const std::atomic<bool>* stop = nullptr);

// The sweep on a thread of its own, so a slow disk does not hold up the start; it ends (between
// entries) and is joined when this goes. The leftover package goes at once, in the constructor,
// so the sweep never meets one that this run fetched.
class TempLeftoverSweep {
public:
    explicit TempLeftoverSweep(TempSweepPlaces places);
    ~TempLeftoverSweep();
    TempLeftoverSweep(const TempLeftoverSweep&) = delete;
    TempLeftoverSweep& operator=(const TempLeftoverSweep&) = delete;

    // Waits for the sweep to end; what it removed.
    TempSweepCount wait();

private:
    std::atomic<bool> stop_{false};
    TempSweepCount count_;
    std::thread thread_;
};

}  // namespace platform
