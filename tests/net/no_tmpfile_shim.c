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

#define PATH_OPEN(name)                                                   \
    int name(const char* path, int flags, ...)                            \
    {                                                                     \
        va_list args;                                                     \
        va_start(args, flags);                                            \
        const mode_t mode = modeOf(flags, args);                          \
        va_end(args);                                                     \
        if (unnamed(flags)) {                                             \
            errno = EOPNOTSUPP;                                           \
            return -1;                                                    \
        }                                                                 \
        int (*real)(const char*, int, ...) = dlsym(RTLD_NEXT, #name);     \
        return real(path, flags, mode);                                   \
    }

#define AT_OPEN(name)                                                     \
    int name(int dir, const char* path, int flags, ...)                   \
    {                                                                     \
        va_list args;                                                     \
        va_start(args, flags);                                            \
        const mode_t mode = modeOf(flags, args);                          \
        va_end(args);                                                     \
        if (unnamed(flags)) {                                             \
            errno = EOPNOTSUPP;                                           \
            return -1;                                                    \
        }                                                                 \
        int (*real)(int, const char*, int, ...) = dlsym(RTLD_NEXT, #name); \
        return real(dir, path, flags, mode);                              \
    }

PATH_OPEN(open)
PATH_OPEN(open64)
AT_OPEN(openat)
AT_OPEN(openat64)
