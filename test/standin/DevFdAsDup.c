/*
 * Preloaded (LD_PRELOAD) into a JVM on Linux: opening /dev/fd/N duplicates
 * descriptor N, as on macOS, so that the copy shares N's file offset. Linux
 * opens the file anew, at offset 0, and so hides what a reader that reads
 * twice without seeking back gets on a Mac.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* N of "/dev/fd/N", or -1 for any other path. */
static int devFdNumber(const char* path) {
    /* sizeof counts the terminating NUL, so the comparison covers the 8 characters up to and
       including the last slash. "/dev/fd" itself does not match and is opened normally. */
    static const char prefix[] = "/dev/fd/";
    if (!path || strncmp(path, prefix, sizeof(prefix) - 1) != 0) {
        return -1;
    }
    const char* digits = path + sizeof(prefix) - 1;
    char* end = NULL;
    /* strtol sets errno only when it fails, so a value left by an earlier call would make a good
       number look out of range. */
    errno = 0;
    const long n = strtol(digits, &end, 10);
    /* Rejects a missing number ("/dev/fd/"), trailing text ("/dev/fd/3/x"), overflow and negative
       numbers. The upper bound of 1048576 also keeps the cast to int from changing the value. */
    if (end == digits || *end != '\0' || errno != 0 || n < 0 || n > 1 << 20) {
        return -1;
    }
    return (int)n;
}

/* Both calls return the lowest free descriptor, or -1 with errno set when n is not open, so
   callers can treat the result like that of open. dup leaves close-on-exec off in the copy, hence
   the separate call for O_CLOEXEC. The other flags have no effect: the copy keeps the access mode
   of n. */
static int dupOf(int n, int flags) {
    return (flags & O_CLOEXEC) ? fcntl(n, F_DUPFD_CLOEXEC, 0) : dup(n);
}

typedef int (*OpenFunction)(const char*, int, ...);
typedef int (*OpenAtFunction)(int, const char*, int, ...);

/* RTLD_NEXT searches the libraries after this one, so the lookup finds the real function; a plain
   call by name would come back here and recurse. The static pointer belongs to one expansion and
   is filled on the first path that is not a descriptor path. */
#define OPEN(name)                                                                  \
    int name(const char* path, int flags, ...) {                                    \
        const int n = devFdNumber(path);                                            \
        if (n >= 0) {                                                               \
            return dupOf(n, flags);                                                 \
        }                                                                           \
        va_list args;                                                               \
        va_start(args, flags);                                                      \
        const mode_t mode = (mode_t)va_arg(args, int);                              \
        va_end(args);                                                               \
        static OpenFunction next;                                                   \
        if (!next) {                                                                \
            next = (OpenFunction)dlsym(RTLD_NEXT, #name);                           \
        }                                                                           \
        return next(path, flags, mode);                                             \
    }

/* As OPEN, with dir passed on unchanged. A descriptor path is absolute, so dir plays no part in
   it; a relative path such as "fd/3" never matches the prefix. */
#define OPENAT(name)                                                                \
    int name(int dir, const char* path, int flags, ...) {                           \
        const int n = devFdNumber(path);                                            \
        if (n >= 0) {                                                               \
            return dupOf(n, flags);                                                 \
        }                                                                           \
        va_list args;                                                               \
        va_start(args, flags);                                                      \
        const mode_t mode = (mode_t)va_arg(args, int);                              \
        va_end(args);                                                               \
        static OpenAtFunction next;                                                 \
        if (!next) {                                                                \
            next = (OpenAtFunction)dlsym(RTLD_NEXT, #name);                         \
        }                                                                           \
        return next(dir, path, flags, mode);                                        \
    }

/* Each name needs its own wrapper, because programs built for large files call the 64 variants,
   which are separate symbols to the dynamic linker. */
OPEN(open)
OPEN(open64)
OPENAT(openat)
OPENAT(openat64)
