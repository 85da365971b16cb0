// The size of the launcher-data record the launcher hands the runtime, worked out from its layout
// rather than from the code that builds it: a 40-byte header, the library path, argv with its
// terminating null, then the names and the values, each array of pointers followed by its strings.
#ifndef TARNWICK_TEST_LAUNCHER_DATA_H
#define TARNWICK_TEST_LAUNCHER_DATA_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

inline size_t launcherDataSize(const std::string& lib, const std::vector<std::string>& args,
                               const std::vector<std::pair<std::string, std::string>>& env) {
    size_t size = 40 + lib.size() + 1 + 8 * (args.size() + 1);
    for (const std::string& a : args) {
        size += a.size() + 1;
    }
    for (const auto& [name, value] : env) {
        size += 8 + name.size() + 1 + 8 + value.size() + 1;
    }
    return size;
}

} // namespace testing_support

#endif
