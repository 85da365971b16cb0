// A package's per-user places; see UserPlaces.h.
#include "UserPlaces.h"

#include "PackageFile.h"
#include "Paths.h"
#include "Strings.h"
#include "SysInfo.h"

#include <new>

namespace UserPlaces {

std::string userFolder(Kind kind, const std::string& packageName, std::string& why) {
    // It would name a folder above the place, or another package's, or stop at a NUL byte.
    if (!PackageFile::isFolderName(packageName)) {
        why = "package name [" + tstrings::escapeControlChars(packageName) +
              "] is no usable folder name";
        return std::string();
    }
    if (!SysInfo::isEnvVariableSet("HOME")) {
        why = "HOME is not set";
        return std::string();
    }
    // Out of memory leaves here as it is: a start must not go on without the user's places.
    const std::string home = SysInfo::getEnvVariable(std::nothrow, "HOME", "");
    if (home.empty() || home[0] != '/') {
        // Taken as it is, it would name a folder under whatever the current directory is.
        why = "HOME [" + tstrings::escapeControlChars(home) + "] is not absolute";
        return std::string();
    }
    const char* const place =
        kind == Kind::Configuration ? "Library/Application Support" : "Library/Caches";
    return FileUtils::joinPath(FileUtils::joinPath(home, place), packageName);
}

} // namespace UserPlaces
