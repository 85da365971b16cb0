// On Linux the name the process was executed with is the auxiliary vector's AT_EXECFN, which,
// like the macOS answer, may be relative or a symbolic link.
#include "NSGetExecutablePath.h"

#include <cstring>
#include <sys/auxv.h>

extern "C" int _NSGetExecutablePath(char* buf, uint32_t* bufsize) {
    const char* path = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    if (!path || !bufsize) {
        return 1;
    }
    const size_t needed = std::strlen(path) + 1;
    if (needed > UINT32_MAX) {
        return 1;
    }
    if (!buf || *bufsize < needed) {
        *bufsize = static_cast<uint32_t>(needed);
        return -1;
    }
    std::memcpy(buf, path, needed);
    return 0;
}
