/* open for the swap tests: when tarnwickTestSwapPath names the path being opened, the entry is
 * replaced first, as another process could do between the caller's stat and its open: by a
 * directory when tarnwickTestSwapKind is 'd', by a FIFO when it is 'p'. The swap happens once;
 * otherwise, and afterwards, it forwards to the next open. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

const char* tarnwickTestSwapPath = NULL;
char tarnwickTestSwapKind = 0;

int open(const char* path, int flags, ...) {
    typedef int (*OpenFn)(const char*, int, ...);
    OpenFn next = NULL;
    void* sym = dlsym(RTLD_NEXT, "open");
    memcpy(&next, &sym, sizeof(next)); /* ISO C has no cast from object to function pointer */
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list args;
        va_start(args, flags);
        mode = (mode_t)va_arg(args, int);
        va_end(args);
    }
    if (tarnwickTestSwapPath && strcmp(path, tarnwickTestSwapPath) == 0) {
        tarnwickTestSwapPath = NULL;
        if (unlink(path) == 0) {
            if (tarnwickTestSwapKind == 'd') {
                mkdir(path, 0755);
            } else {
                mkfifo(path, 0644);
            }
        }
    }
    return next(path, flags, mode);
}
