/* The shell-script launcher's last step, standing where a script would exec the runtime's java
 * program: vekcall LIBRARY ARG... loads LIBRARY and calls its entry with ARG... as argv. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

typedef int (*LaunchEntry)(int, char**, int, const char**, int, const char**, const char*,
                           const char*, const char*, const char*, int, int, int, int);

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs("usage: vekcall LIBRARY [ARG...]\n", stderr);
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_LAZY);
    if (!lib) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    void* sym = dlsym(lib, "VEK_Launch");
    if (!sym) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    LaunchEntry entry;
    memcpy(&entry, &sym, sizeof(entry)); /* ISO C has no object-to-function pointer cast */
    return entry(argc - 2, argv + 2, 0, NULL, 0, NULL, "", "", "java", "java", 0, 0, 0, 0);
}
