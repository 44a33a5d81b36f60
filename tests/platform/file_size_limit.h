#pragma once
// While a FileSizeLimit lives, no file of the process may grow past the given size, as on a disk
// with no space left: a write or posix_fallocate past it fails (EFBIG instead of ENOSPC; the
// SIGXFSZ that would end the process is ignored meanwhile). Process-wide: hold it only around
// the writes under test.
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

class FileSizeLimit {
public:
    explicit FileSizeLimit(off_t bytes)
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &savedAction_);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        active_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        sigaction(SIGXFSZ, &savedAction_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool active() const { return active_; }

private:
    rlimit saved_{};
    struct sigaction savedAction_ {};
    bool active_ = false;
};
