/* The floor of a launcher's job, for comparison: finds its own path, reads the configuration
 * file's bytes (and does nothing with them), loads the runtime's launcher library, looks up the
 * entry and calls it with its own command line. Laid out like the launcher at
 * Foo.app/Contents/MacOS/Foo. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*LaunchEntry)(int, char**, int, const char**, int, const char**, const char*,
                           const char*, const char*, const char*, int, int, int, int);

/* Cuts path after its last '/' (kept) and returns the length of what remains. */
static size_t parentOf(char* path, size_t len) {
    while (len > 0 && path[len - 1] != '/') {
        --len;
    }
    path[len] = '\0';
    return len;
}

int main(int argc, char** argv) {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0) {
        perror("readlink");
        return 1;
    }
    exe[n] = '\0';
    const char* name = strrchr(exe, '/') + 1;

    char contents[4096];
    memcpy(contents, exe, (size_t)n + 1);
    size_t len = parentOf(contents, (size_t)n);      /* .../Contents/MacOS/ */
    len = parentOf(contents, len > 0 ? len - 1 : 0); /* .../Contents/ */

    char path[8192];
    snprintf(path, sizeof(path), "%sapp/%s.cfg", contents, name);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        perror(path);
        return 1;
    }
    char buf[65536];
    while (read(fd, buf, sizeof(buf)) > 0) {
    }
    close(fd);

    snprintf(path, sizeof(path), "%sruntime/Contents/Home/lib/libvek.dylib", contents);
    void* lib = dlopen(path, RTLD_LAZY);
    if (!lib) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    LaunchEntry entry;
    void* sym = dlsym(lib, "VEK_Launch");
    if (!sym) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    memcpy(&entry, &sym, sizeof(entry)); /* ISO C has no object-to-function pointer cast */
    return entry(argc, argv, 0, NULL, 0, NULL, "", "", "java", "java", 0, 0, 0, 0);
}
