#pragma once
// Installs a ZIP package as a folder: whole, bounded, and off the main thread.
//
// installPackage() (blocking, any thread):
//  - Unpacks the entries that `accept` takes, within `limits` (ZipReader::Options), into a new
//    folder beside `folder` named "<folder's name>.zorvo-tmp-XXXXXX". What `folder` held and
//    the package does not replace is carried into it (hard links; copies where the disk has
//    none), the package file excepted. The new folder then takes `folder`'s place in one step
//    (renameat2 RENAME_EXCHANGE; where the file system has no exchange, two renames close
//    together), and the old one is removed. A kill at any moment leaves `folder` either as it
//    was or as the new set, plus leftover folders of that pattern beside it; between the two
//    renames, `folder` is missing and both sets lie whole under the pattern, the old one
//    locked while it is aside (the start's sweep puts the newest whole one back).
//  - A package that is missing, cannot be read, breaks a bound, holds no entry that `accept`
//    takes, holds an entry that is not a regular file (a link, a device, a pipe, or a folder
//    under a name `accept` takes), or meets a raised `cancel` changes nothing in `folder`.
//  - The package file is removed in every case.
//  - A `folder` that is a symbolic link is resolved: the set replaces the folder it leads to.
//
// PackageInstallJob runs installPackage() on a worker thread of its own; every member is for
// the main thread.
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "zip_reader.h"

struct PackageInstallResult {
    enum class Outcome { Installed, Failed, Refused, Cancelled };
    Outcome outcome = Outcome::Failed;
    QString error;             // English; empty when installed
    int files = 0;             // files taken from the package
    uint64_t bytesWritten = 0; // unpacked to disk, entries dropped half-way included
    bool ok() const { return outcome == Outcome::Installed; }
};

using PackageNameFilter = std::function<bool(const QString& relativePath)>;

PackageInstallResult installPackage(const QString& package, const QString& folder,
                                    const PackageNameFilter& accept, const ZipReader::Limits& limits,
                                    const std::atomic<bool>* cancel = nullptr);

class PackageInstallJob {
public:
    // The longest stop() waits for a worker to end; one that has not ended by then is left to
    // end on its own (a kill then finds the old set or the new one).
    static constexpr int kStopWaitMs = 500;
    using Done = std::function<void(const PackageInstallResult&)>;

    PackageInstallJob() = default;
    ~PackageInstallJob();
    PackageInstallJob(const PackageInstallJob&) = delete;
    PackageInstallJob& operator=(const PackageInstallJob&) = delete;

    // Returns at once; done runs later on the main thread as deferred work (defer()), after the
    // caller has returned. False, with nothing started, while an install is under way.
    bool start(const QString& package, const QString& folder, PackageNameFilter accept,
               const ZipReader::Limits& limits, Done done);
    // From start() until done has run or stop() was called.
    bool busy() const;
    // Cancels the install under way: done never runs after this.
    void stop();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::thread worker_;
};
