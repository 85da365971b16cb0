// Path functions on strings: taking a path apart, joining paths, and the path builder `mkpath`.
// Both '/' and '\' count as separators when a path is taken apart; '/' is written when one is put
// together. Nothing resolves '.', '..' or links, and only isFileExists and toAbsolutePath touch
// the file system (they live in UnixFileUtils).
#ifndef TARNWICK_PATHS_H
#define TARNWICK_PATHS_H

#include <cstddef>
#include <string>

namespace FileUtils {

// Separates the entries of a path list (library path variables, class paths).
constexpr char pathSeparator = ':';

bool isDirSeparator(char c);

// dirname("a/b/") => "a/b"; dirname("/a") => ""; dirname("a/b/.") => "a"; dirname("a//b") => "a"
std::string dirname(const std::string& path);
// basename("a/b") => "b"; basename("a/b/") => ""
std::string basename(const std::string& path);
// suffix("f.tar.gz") => ".gz"; suffix(".profile") => ".profile"; suffix("a/..") => ""
std::string suffix(const std::string& path);
// combinePath("a/", "/b") => "a/b"; combinePath("a//", "//b") => "a//b"; combinePath("", "/b") =>
// "/b"
std::string combinePath(const std::string& a, const std::string& b);
// removeTrailingSlash("a/\\/") => "a"; removeTrailingSlash("///") => ""
std::string removeTrailingSlash(const std::string& path);
// Every '\' becomes '/'.
std::string normalizePath(std::string path);
// replaceSuffix("a.txt", ".cfg") => "a.cfg"; replaceSuffix("a", ".cfg") => "a.cfg"
std::string replaceSuffix(const std::string& path, const std::string& newSuffix);

// The launcher's own places. On macOS only '/' separates components and '\' is an ordinary
// character of a name, so everything derived from the executable's path is taken apart and put
// together with these, at '/' alone (the functions above also split at '\').
// parentDir("/a/b\\c/d") => "/a/b\\c"; parentDir("/a") => "/"; parentDir("/") => "/";
// parentDir("a//b/") => "a"; parentDir("a") => ""
std::string parentDir(const std::string& path);
// lastComponent("/a/b\\c") => "b\\c"; lastComponent("a/") => ""
std::string lastComponent(const std::string& path);
// joinPath("/a\\", "b") => "/a\\/b"; joinPath("/", "b") => "/b"; joinPath("a/", "/b") => "a/b";
// joinPath("", "b") => "b"; joinPath("a", "") => "a"
std::string joinPath(const std::string& a, const std::string& b);

// True when stat() succeeds on path (links count only when their target exists).
bool isFileExists(const std::string& path);
// Opens path read-only when it is a regular file (links followed), never blocking on a FIFO or a
// device: the descriptor (close-on-exec; the caller closes it), or -1 with the reason in why: the
// system's text, "Is a directory" or "Not a regular file".
int openRegularFile(const std::string& path, std::string& why);
// Why an entry of this st_mode is no regular file: "Is a directory" or "Not a regular file".
std::string notRegularReason(unsigned mode);

// Owns one open descriptor and closes it when destroyed.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const noexcept { return fd; }
    // Gives the descriptor to the caller, who closes it from now on.
    int release() noexcept {
        const int kept = fd;
        fd = -1;
        return kept;
    }

private:
    int fd;
};

// The most the launcher reads of its configuration or package file: far above any real file,
// and a bound for one that never ends.
constexpr size_t maxReadFileSize = size_t(64) << 20;
// Why a read stopped at that bound: "File too large (more than 67108864 bytes)".
std::string tooLargeReason();

// '' => the current directory; a path starting with a separator => unchanged; otherwise joined to
// the current directory with joinPath, so a current folder "/w\\" gives "/w\\/x". Throws when
// getcwd fails or returns an empty string.
std::string toAbsolutePath(const std::string& path);
// Executables have no suffix on this platform: the path unchanged.
std::string stripExeSuffix(const std::string& path);

// Builds a path component by component: mkpath() << "/x" << "y" << "z.cfg" => "/x/y/z.cfg".
class mkpath {
public:
    mkpath& operator<<(const std::string& component) {
        path = combinePath(path, component);
        return *this;
    }
    operator const std::string&() const { return path; }

private:
    std::string path;
};

} // namespace FileUtils

#endif // TARNWICK_PATHS_H
