// Linked into a copy of the launcher to make chosen allocations fail and to count what a run
// leaves behind. Every operator new of the process and every malloc of the launcher's own code
// is counted from the start of the executable's initialisation;
// FAULTS_FAIL_AT=N makes the Nth of them fail (bad_alloc, or a null malloc with ENOMEM) and only
// that one; FAULTS_FAIL_FROM=N makes the Nth and every later one fail, as when memory is gone.
// dlopen and dlclose of the launcher's code are counted too, so a run can show that it released
// every library it loaded. Only the executable's own calls come here: on a Mac its definitions of
// malloc, free, dlopen and dlclose below take them, as the two-level namespace binds an image's
// calls to its own definitions and leaves the system's libraries theirs; an ELF linker would
// let such definitions take every library's calls too, so there the linker redirects the
// executable's calls alone (--wrap, test/faults/CMakeLists.txt). operator new and delete take
// every image's calls: on a Mac because this executable exports them as weak definitions, which
// dyld's weak-definition coalescing binds the system's C++ library to as well (FAULTS_REPLACEMENT
// below, and the exports list in test/faults/CMakeLists.txt). FAULTS_REPORT names a file that
// receives, at exit, one line: "allocations=A failed=F live=L opened=O closed=C".
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "Switches.h"

#if defined(__APPLE__)
#define FAULTS_SEAM(name) name
// A replacement that libc++.dylib's own calls reach too: dyld binds them to the first image that
// exports a weak definition, which is the executable; one it does not export binds its own alone.
#define FAULTS_REPLACEMENT __attribute__((weak, visibility("default")))
#else
#define FAULTS_REPLACEMENT
#define FAULTS_SEAM(name) __wrap_##name
extern "C" {
void* __real_malloc(size_t size);
void __real_free(void* p);
void* __real_dlopen(const char* file, int mode);
int __real_dlclose(void* handle);
}
#endif

namespace {

// Plain atomics in static storage: usable before any constructor and after every destructor.
std::atomic<long> allocations{0};
std::atomic<long> failed{0};
std::atomic<long> live{0};
std::atomic<long> opened{0};
std::atomic<long> closed{0};
long failAt = 0;
bool failLater = false; // every allocation after the Nth fails too
bool armed = false;

#if defined(__APPLE__)
// The system's own, found past this executable.
template <class F>
F systemFunction(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}
void* __real_malloc(size_t size) {
    static const auto f = systemFunction<void* (*)(size_t)>("malloc");
    return f(size);
}
void __real_free(void* p) {
    static const auto f = systemFunction<void (*)(void*)>("free");
    f(p);
}
void* __real_dlopen(const char* file, int mode) {
    static const auto f = systemFunction<void* (*)(const char*, int)>("dlopen");
    return f(file, mode);
}
int __real_dlclose(void* handle) {
    static const auto f = systemFunction<int (*)(void*)>("dlclose");
    return f(handle);
}
#endif

// getenv before main, without allocating.
__attribute__((constructor(101))) void arm() {
    const char* at = std::getenv(ENV_FAULTS_FAIL_AT);
    const char* from = std::getenv(ENV_FAULTS_FAIL_FROM);
    failLater = from != nullptr;
    failAt = at ? std::strtol(at, nullptr, 10) : from ? std::strtol(from, nullptr, 10) : 0;
    armed = true;
}

bool failThisOne() {
    if (!armed) {
        return false;
    }
    const long n = ++allocations;
    if (n == failAt || (failLater && failAt > 0 && n > failAt)) {
        ++failed;
        return true;
    }
    return false;
}

void* allocate(size_t size) {
    if (failThisOne()) {
        return nullptr;
    }
    void* p = __real_malloc(size ? size : 1);
    if (p) {
        ++live;
    }
    return p;
}

void release(void* p) {
    if (p) {
        --live;
        __real_free(p);
    }
}

void* allocateOrThrow(size_t size) {
    void* p = allocate(size);
    if (!p) {
        throw std::bad_alloc();
    }
    return p;
}

// The aligned forms are not used by the launcher; they only keep the counts whole.
void* allocateAligned(size_t size, std::align_val_t al) {
    if (failThisOne()) {
        return nullptr;
    }
    void* p = nullptr;
    if (::posix_memalign(&p, static_cast<size_t>(al), size ? size : 1) != 0) {
        return nullptr;
    }
    ++live;
    return p;
}

// Written with write(2) from a stack buffer: the heap may be in any state at exit.
__attribute__((destructor(101))) void report() {
    const char* path = std::getenv(ENV_FAULTS_REPORT);
    if (!path || !*path) {
        return;
    }
    char line[160];
    const int n = std::snprintf(
        line, sizeof line, "allocations=%ld failed=%ld live=%ld opened=%ld closed=%ld\n",
        allocations.load(), failed.load(), live.load(), opened.load(), closed.load());
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (n > 0 && ::write(fd, line, static_cast<size_t>(n)) < 0) {
            // Nothing to be done at exit; the reader sees a missing report.
        }
        ::close(fd);
    }
}

} // namespace

extern "C" {

void* FAULTS_SEAM(malloc)(size_t size) {
    void* p = allocate(size);
    if (!p) {
        errno = ENOMEM;
    }
    return p;
}

void FAULTS_SEAM(free)(void* p) {
    release(p);
}

void* FAULTS_SEAM(dlopen)(const char* file, int mode) {
    void* handle = __real_dlopen(file, mode);
    if (handle) {
        ++opened;
    }
    return handle;
}

int FAULTS_SEAM(dlclose)(void* handle) {
    ++closed;
    return __real_dlclose(handle);
}

} // extern "C"

FAULTS_REPLACEMENT void* operator new(size_t size) {
    return allocateOrThrow(size);
}
FAULTS_REPLACEMENT void* operator new[](size_t size) {
    return allocateOrThrow(size);
}
FAULTS_REPLACEMENT void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
FAULTS_REPLACEMENT void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
FAULTS_REPLACEMENT void operator delete(void* p) noexcept {
    release(p);
}
FAULTS_REPLACEMENT void operator delete[](void* p) noexcept {
    release(p);
}
FAULTS_REPLACEMENT void operator delete(void* p, size_t) noexcept {
    release(p);
}
FAULTS_REPLACEMENT void operator delete[](void* p, size_t) noexcept {
    release(p);
}
FAULTS_REPLACEMENT void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
FAULTS_REPLACEMENT void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}

FAULTS_REPLACEMENT void* operator new(size_t size, std::align_val_t al) {
    void* p = allocateAligned(size, al);
    if (!p) {
        throw std::bad_alloc();
    }
    return p;
}
FAULTS_REPLACEMENT void* operator new[](size_t size, std::align_val_t al) {
    return operator new(size, al);
}
FAULTS_REPLACEMENT void* operator new(size_t size, std::align_val_t al,
                                      const std::nothrow_t&) noexcept {
    return allocateAligned(size, al);
}
FAULTS_REPLACEMENT void* operator new[](size_t size, std::align_val_t al,
                                        const std::nothrow_t&) noexcept {
    return allocateAligned(size, al);
}
FAULTS_REPLACEMENT void operator delete(void* p, std::align_val_t) noexcept {
    release(p);
}
FAULTS_REPLACEMENT void operator delete[](void* p, std::align_val_t) noexcept {
    release(p);
}
FAULTS_REPLACEMENT void operator delete(void* p, size_t, std::align_val_t) noexcept {
    release(p);
}
FAULTS_REPLACEMENT void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    release(p);
}
FAULTS_REPLACEMENT void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    release(p);
}
FAULTS_REPLACEMENT void operator delete[](void* p, std::align_val_t,
                                          const std::nothrow_t&) noexcept {
    release(p);
}
