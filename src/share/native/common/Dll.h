// A dynamic library loaded by path (`Dll`) and a function looked up in one (`DllFunction`), which
// keeps its own reference to the library so the code stays loaded while the function object
// lives. Every failure becomes a TarnwickError quoting the loader's own text.
#ifndef TARNWICK_DLL_H
#define TARNWICK_DLL_H

#include "Errors.h"
#include "Strings.h"

#include <memory>
#include <string>

class Dll {
public:
    // Opens the library (dlopen with RTLD_LAZY); throws "dlopen(path) failed. Error: ...".
    explicit Dll(const tstrings::any& libPath);
    // Opens the same library again: the copy holds a handle of its own.
    Dll(const Dll& other);
    Dll& operator=(const Dll&) = delete;
    ~Dll() = default;

    // The symbol's address; null when missing and !throwIfNotFound, else throws
    // "dlsym(path, name) failed. Error: ...".
    void* getFunction(const std::string& name, bool throwIfNotFound) const;

    template <class T>
    void getFunction(const tstrings::any& name, T& fn) const {
        fn = reinterpret_cast<T>(getFunction(name.str(), true));
    }

    // dlclose on a non-null handle; its result is ignored.
    static void freeLibrary(void* handle);

    const std::string& path() const { return thePath; }

private:
    struct LibraryReleaser {
        void operator()(void* handle) const { freeLibrary(handle); }
    };

    std::string thePath;
    std::unique_ptr<void, LibraryReleaser> handle;
};

template <class T>
class DllFunction {
public:
    // Copies dll (a second open) and looks name up; a missing symbol throws at construction.
    DllFunction(const Dll& dll, const tstrings::any& name)
        : lib(dll), funcPtr(nullptr), funcName(name.str()) {
        lib.template getFunction<T>(funcName, funcPtr);
    }

    operator T() const {
        if (!funcPtr) {
            throw makeException(tstrings::any()
                                    << funcName << "() function is not available in " << lib.path(),
                                SourceCodePos(__FILE__, "operator void *", __LINE__));
        }
        return funcPtr;
    }

private:
    Dll lib;
    T funcPtr;
    std::string funcName;
};

#endif // TARNWICK_DLL_H
