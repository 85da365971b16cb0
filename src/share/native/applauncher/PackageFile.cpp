// Package file reader; see PackageFile.h.
#include "PackageFile.h"

#include "Errors.h"
#include "Logging.h"
#include "Paths.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

PackageFile PackageFile::loadFromAppDir(const std::string& appDir) {
    const std::string path = FileUtils::mkpath() << appDir << ".package";
    if (!FileUtils::isFileExists(path)) {
        return PackageFile(std::string());
    }

    LOG_TRACE("Read \"" << path << "\" package file");

    std::string why;
    const int fd = FileUtils::openRegularFile(path, why);
    if (fd < 0) {
        TARNWICK_THROW(tstrings::any() << "Error opening \"" << path << "\" file: " << why);
    }
    const FileUtils::FileDescriptor owner(fd);

    // The first line only, and never more of it than the size bound; a read that fails ends the
    // line where it stands.
    std::string line;
    bool gotLine = false;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        gotLine = true;
        const char* const end = static_cast<const char*>(std::memchr(chunk, '\n', size_t(n)));
        const size_t take = end ? size_t(end - chunk) : size_t(n);
        if (take > FileUtils::maxReadFileSize - line.size()) {
            TARNWICK_THROW(tstrings::any() << "Failed to read \"" << path
                                           << "\" file up to the end: "
                                           << FileUtils::tooLargeReason());
        }
        line.append(chunk, take);
        if (end) {
            // A carriage return before the newline belongs to the line end, not to the name.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            break;
        }
    }
    if (!gotLine) {
        return PackageFile(std::string());
    }

    LOG_TRACE("Package name is [" << line << "]");
    return PackageFile(line);
}

bool PackageFile::isFolderName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}
