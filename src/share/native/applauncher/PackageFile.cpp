// Package file reader; see PackageFile.h.
#include "PackageFile.h"

#include "Errors.h"
#include "Files.h"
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
    const FileUtils::ReadEnd end =
        FileUtils::readBounded(fd, FileUtils::maxReadFileSize, line, '\n');
    if (end == FileUtils::ReadEnd::TooLarge) {
        TARNWICK_THROW(tstrings::any() << "Failed to read \"" << path
                                       << "\" file up to the end: " << FileUtils::tooLargeReason());
    }
    // A carriage return before the newline belongs to the line end, not to the name.
    if (end == FileUtils::ReadEnd::Delimiter && !line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    const bool gotLine = end == FileUtils::ReadEnd::Delimiter || !line.empty();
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
