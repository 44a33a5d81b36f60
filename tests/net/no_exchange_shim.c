// Preloaded (LD_PRELOAD) into a process, takes RENAME_EXCHANGE away as file systems without it
// do (EINVAL), so the fallback of two renames runs. With ZORVO_STOP_BEFORE_RENAME=N set, the
// process stops itself (SIGSTOP) right before its Nth rename(), so a test can kill it there;
// with ZORVO_RENAME_MATCH=TEXT too, only the renames with TEXT in either path count.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int renames;

int renameat2(int oldDir, const char* oldPath, int newDir, const char* newPath, unsigned int flags)
{
    if (flags & RENAME_EXCHANGE) {
        errno = EINVAL;
        return -1;
    }
    int (*real)(int, const char*, int, const char*, unsigned int) = dlsym(RTLD_NEXT, "renameat2");
    return real(oldDir, oldPath, newDir, newPath, flags);
}

int rename(const char* oldPath, const char* newPath)
{
    const char* stopAt = getenv("ZORVO_STOP_BEFORE_RENAME");
    const char* match = getenv("ZORVO_RENAME_MATCH");
    const int counted = !match || strstr(oldPath, match) || strstr(newPath, match);
    if (stopAt && counted && atoi(stopAt) == __atomic_add_fetch(&renames, 1, __ATOMIC_SEQ_CST))
        raise(SIGSTOP);
    int (*real)(const char*, const char*) = dlsym(RTLD_NEXT, "rename");
    return real(oldPath, newPath);
}
