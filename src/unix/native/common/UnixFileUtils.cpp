// The path functions that ask the file system: existence and the current directory.
#include "Paths.h"

#include "Errors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileUtils {

bool isFileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string notRegularReason(unsigned mode) {
    return S_ISDIR(mode) ? std::strerror(EISDIR) : "Not a regular file";
}

FileDescriptor::~FileDescriptor() {
    if (fd >= 0) {
        ::close(fd); // not retried on EINTR: the descriptor is gone either way
    }
}

std::string tooLargeReason() {
    return std::string(std::strerror(EFBIG)) + " (more than " + std::to_string(maxReadFileSize) +
           " bytes)";
}

namespace {

// Empty for a regular file, else why it is not one.
std::string notRegular(const struct stat& st) {
    return S_ISREG(st.st_mode) ? std::string() : notRegularReason(st.st_mode);
}

} // namespace

int openRegularFile(const std::string& path, std::string& why) {
    // Looked at before the open, so that no device is opened at all; the open itself does not
    // wait for a FIFO's writer, and what it opened is looked at again, as the entry may have
    // been replaced in between.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !(why = notRegular(st)).empty()) {
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = lastCRTError();
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        why = lastCRTError();
        ::close(fd);
        return -1;
    }
    why = notRegular(st);
    if (!why.empty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string toAbsolutePath(const std::string& path) {
    if (!path.empty() && isDirSeparator(path[0])) {
        return path;
    }

    char buffer[1024] = {};
    if (!::getcwd(buffer, sizeof(buffer))) {
        const std::string error = lastCRTError();
        TARNWICK_THROW(failedCall("getcwd", "", error));
    }
    const std::string cwd(buffer);
    if (cwd.empty()) {
        TARNWICK_THROW("getcwd() returned empty string");
    }
    if (path.empty()) {
        return cwd;
    }
    // Joined at '/' only: a current folder whose name ends in '\' keeps it.
    return joinPath(cwd, path);
}

std::string stripExeSuffix(const std::string& path) {
    return path;
}

} // namespace FileUtils
