// What the system's loader makes of a file, which the launcher must quote word for word. Asked in
// a child process, so a library that loads stays out of the test and one that brings the loader
// down takes only the child with it.
#ifndef TARNWICK_TEST_LOADER_H
#define TARNWICK_TEST_LOADER_H

#include <optional>
#include <string>

namespace testing_support {

struct LoaderAnswer {
    bool crashed = false; // the loader itself brought the process down
    std::string error;    // dlerror() of the failing call; empty when every call worked
};

// dlopen(path, RTLD_LAZY), then dlsym(handle, symbol) when symbol is given, as uid when set.
LoaderAnswer askLoader(const std::string& path, const std::string& symbol = std::string(),
                       std::optional<unsigned> uid = std::nullopt);

// The loader's text for a library that does not load, or for a symbol it lacks; where the call
// works instead, a text in angle brackets that no loader gives, so the comparison fails.
std::string dlopenError(const std::string& path);
std::string dlsymError(const std::string& path, const std::string& symbol);

// Whether the library at path is loaded in this process, without keeping it so.
bool isResident(const std::string& path);

} // namespace testing_support

#endif
