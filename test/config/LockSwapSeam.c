/* flock for the lock swap test: when tarnwickTestLockSwapPath is set, the file there is removed
 * and made anew first, as the lock's holder and another start can do between the caller's open
 * and its flock. Once; otherwise, and afterwards, it forwards to the next flock. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

const char* tarnwickTestLockSwapPath = NULL;

int flock(int fd, int operation) {
    typedef int (*FlockFn)(int, int);
    FlockFn next = NULL;
    void* sym = dlsym(RTLD_NEXT, "flock");
    memcpy(&next, &sym, sizeof(next)); /* ISO C has no cast from object to function pointer */
    if (tarnwickTestLockSwapPath) {
        const char* path = tarnwickTestLockSwapPath;
        tarnwickTestLockSwapPath = NULL;
        if (unlink(path) == 0) {
            const int made = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (made >= 0) {
                close(made);
            }
        }
    }
    return next(fd, operation);
}
