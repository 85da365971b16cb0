/* getcwd for the empty-current-directory test: while the switch is on it hands back the caller's
 * zero-filled buffer as it is, an empty string; otherwise it forwards to the next getcwd. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <string.h>

int tarnwickTestEmptyCwd = 0;

char* getcwd(char* buf, size_t size) {
    if (tarnwickTestEmptyCwd) {
        if (buf && size > 0) {
            buf[0] = '\0';
        }
        return buf;
    }
    typedef char* (*GetcwdFn)(char*, size_t);
    GetcwdFn next = NULL;
    void* sym = dlsym(RTLD_NEXT, "getcwd");
    memcpy(&next, &sym, sizeof(next)); /* ISO C has no cast from object to function pointer */
    return next(buf, size);
}
