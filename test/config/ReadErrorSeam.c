/* read for the read-error tests: while tarnwickTestReadFailAfter is not negative, reads deliver
 * at most that many bytes in all and then fail with EIO; otherwise it forwards to the next read. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

long tarnwickTestReadFailAfter = -1;

ssize_t read(int fd, void* buf, size_t count) {
    typedef ssize_t (*ReadFn)(int, void*, size_t);
    ReadFn next = NULL;
    void* sym = dlsym(RTLD_NEXT, "read");
    memcpy(&next, &sym, sizeof(next)); /* ISO C has no cast from object to function pointer */
    if (tarnwickTestReadFailAfter < 0) {
        return next(fd, buf, count);
    }
    if (tarnwickTestReadFailAfter == 0) {
        errno = EIO;
        return -1;
    }
    if (count > (size_t)tarnwickTestReadFailAfter) {
        count = (size_t)tarnwickTestReadFailAfter;
    }
    const ssize_t n = next(fd, buf, count);
    if (n > 0) {
        tarnwickTestReadFailAfter -= n;
    }
    return n;
}
