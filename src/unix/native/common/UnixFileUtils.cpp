// The path functions that ask the file system: existence and the current directory.
#include "Paths.h"

#include "Errors.h"

#include <sys/stat.h>
#include <unistd.h>

namespace FileUtils {

bool isFileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string toAbsolutePath(const std::string& path) {
    if (!path.empty() && isDirSeparator(path[0])) {
        return path;
    }

    char buffer[1024] = {};
    if (!::getcwd(buffer, sizeof(buffer))) {
        const std::string error = lastCRTError();
        TARNWICK_THROW(tstrings::any() << "getcwd() failed. Error: " << error);
    }
    const std::string cwd(buffer);
    if (cwd.empty()) {
        TARNWICK_THROW("getcwd() returned empty string");
    }
    if (path.empty()) {
        return cwd;
    }
    return mkpath() << cwd << path;
}

std::string stripExeSuffix(const std::string& path) {
    return path;
}

} // namespace FileUtils
