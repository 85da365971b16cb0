// Whether the application runs translocated; see Translocation.h.
#include "Translocation.h"

#ifdef __APPLE__
#if __has_include(<CoreFoundation/CoreFoundation.h>)
#include <CoreFoundation/CoreFoundation.h>
#else
#include "CoreFoundationDecls.h"
#endif
#include <dlfcn.h>
#endif

namespace translocation {

#ifdef __APPLE__
bool systemAnswer(const std::string& path, bool& translocated) {
    // Looked up, never linked: Security is loaded only by a start that asks.
    typedef Boolean (*Query)(CFURLRef, bool*, void*);
    static void* const security =
        ::dlopen("/System/Library/Frameworks/Security.framework/Security", RTLD_LAZY | RTLD_LOCAL);
    if (!security) {
        return false;
    }
    Query query = nullptr;
    void* const symbol = ::dlsym(security, "SecTranslocateIsTranslocatedURL");
    static_assert(sizeof(query) == sizeof(symbol), "a function pointer fits a data pointer");
    __builtin_memcpy(&query, &symbol, sizeof(query));
    if (!query) {
        return false;
    }
    const CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.data()), static_cast<CFIndex>(path.size()),
        false);
    if (!url) {
        return false;
    }
    bool answer = false;
    const bool asked = query(url, &answer, nullptr);
    CFRelease(url);
    if (asked) {
        translocated = answer;
    }
    return asked;
}
#endif

bool pathSaysTranslocated(const std::string& path) {
    static const std::string mark = "/AppTranslocation/";
    const size_t at = path.find(mark);
    if (at == std::string::npos) {
        return false;
    }
    const size_t id = at + mark.size();
    const size_t slash = path.find('/', id);
    return slash != std::string::npos && slash > id && path.compare(slash, 3, "/d/") == 0;
}

bool isTranslocated(const std::string& path, std::string& how) {
    bool translocated = false;
    if (systemAnswer(path, translocated)) {
        how = "the system says so";
        return translocated;
    }
    how = "its path says so";
    return pathSaysTranslocated(path);
}

} // namespace translocation
