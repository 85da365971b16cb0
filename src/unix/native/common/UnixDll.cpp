// Dynamic loading through dlopen, dlsym, dlerror and dlclose.
#include "Dll.h"

#include <dlfcn.h>

namespace {

void* loadLibrary(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY);
    if (!handle) {
        const char* error = ::dlerror();
        TARNWICK_THROW(failedCall("dlopen", path, error ? error : ""));
    }
    return handle;
}

} // namespace

Dll::Dll(const tstrings::any& libPath) : thePath(libPath.str()), handle(loadLibrary(thePath)) {}

Dll::Dll(const Dll& other) : thePath(other.thePath), handle(loadLibrary(thePath)) {}

void* Dll::getFunction(const std::string& name, bool throwIfNotFound) const {
    ::dlerror(); // a stale message must not be taken for this lookup's
    void* fn = ::dlsym(handle.get(), name.c_str());
    if (!fn && throwIfNotFound) {
        const char* error = ::dlerror();
        TARNWICK_THROW(failedCall("dlsym", thePath + ", " + name, error ? error : ""));
    }
    return fn;
}

void Dll::freeLibrary(void* handle) {
    if (handle) {
        ::dlclose(handle);
    }
}
