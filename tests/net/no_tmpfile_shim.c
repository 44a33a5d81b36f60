// Preloaded (LD_PRELOAD) into a process, makes every open with O_TMPFILE fail as it does on the
// file systems that have no unnamed files (NFS, CIFS, vfat): EOPNOTSUPP. Everything else goes
// to the C library as it is.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/types.h>

static int unnamed(int flags)
{
    return (flags & O_TMPFILE) == O_TMPFILE;
}

static mode_t modeOf(int flags, va_list args)
{
    return (flags & O_CREAT) || unnamed(flags) ? va_arg(args, mode_t) : 0;
}

#define UNPAREN(...) __VA_ARGS__

// Defines the open call `name`, whose parameters before the flags are `params`, passed on as
// `args` (both in parentheses).
#define OPEN_SHIM(name, params, args)                                     \
    int name(UNPAREN params, int flags, ...)                              \
    {                                                                     \
        va_list ap;                                                       \
        va_start(ap, flags);                                              \
        const mode_t mode = modeOf(flags, ap);                            \
        va_end(ap);                                                       \
        if (unnamed(flags)) {                                             \
            errno = EOPNOTSUPP;                                           \
            return -1;                                                    \
        }                                                                 \
        int (*real)(UNPAREN params, int, ...) = dlsym(RTLD_NEXT, #name);  \
        return real(UNPAREN args, flags, mode);                           \
    }

OPEN_SHIM(open, (const char* path), (path))
OPEN_SHIM(open64, (const char* path), (path))
OPEN_SHIM(openat, (int dir, const char* path), (dir, path))
OPEN_SHIM(openat64, (int dir, const char* path), (dir, path))
