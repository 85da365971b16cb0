// The per-user start-up cache; see StartupCache.h.
//
// The folder holds, per key (16 hex digits over what makes an archive valid):
//   KEY-SIZE.aot, KEY-SIZE.jsa   the cache: an ahead-of-time cache or a dynamic archive, SIZE bytes
//   KEY.WRITER.lock              held locked by the start that writes KEY.WRITER.aot or .jsa
// A writer's archive becomes the cache by a rename, once its lock is free and the archive is
// whole; the size in the name lets every start see a cache truncated afterwards.
#include "StartupCache.h"

#include "CfgFile.h"
#include "ClassSources.h"
#include "Errors.h"
#include "Logging.h"
#include "PackageFile.h"
#include "Paths.h"
#include "StartupCacheKey.h"
#include "Strings.h"
#include "SysInfo.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#define CACHE_TRACE(msg) LOG_TRACE("Startup cache: " << msg)

namespace {

using namespace startup_cache;

// One way of keeping classes: its file suffix, the magic number its writer puts first (the
// header, written last), and the JVM flags that read and write it.
struct Mechanism {
    const char* name;
    const char* suffix;
    uint32_t magic;
    const char* useFlag;
    const char* writeFlag;
};

const Mechanism aotCache = {"ahead-of-time cache", ".aot", 0xf00baba2u,
                            "-XX:AOTCache=", "-XX:AOTCacheOutput="};
const Mechanism dynamicArchive = {"dynamic archive", ".jsa", 0xf00baba8u,
                                  "-XX:SharedArchiveFile=", "-XX:ArchiveClassesAtExit="};
const Mechanism* const mechanisms[] = {&aotCache, &dynamicArchive};

// A writer needs room for its archive and the JVM's own temporary files: a dump that runs out of
// space fails the application's exit.
const unsigned long long minFreeBytes = 512ull << 20;

bool isKey(const std::string& s) {
    return s.size() == 16 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool isDigits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

bool isDevNull(int fd) {
    struct stat st, null;
    return ::fstat(fd, &st) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(st.st_mode) &&
           st.st_rdev == null.st_rdev;
}

// <java home> from the launcher library's path: the folder above the nearest "lib".
std::string javaHomeOf(const std::string& jvmLibPath) {
    for (std::string dir = FileUtils::parentDir(jvmLibPath); dir.size() > 1;
         dir = FileUtils::parentDir(dir)) {
        if (FileUtils::lastComponent(dir) == "lib") {
            return FileUtils::parentDir(dir);
        }
    }
    skip("no runtime home above " + quoted(jvmLibPath));
}

void removeFile(const std::string& path, const std::string& why) {
    if (::unlink(path.c_str()) == 0) {
        CACHE_TRACE("removed " << quoted(path) << ": " << why);
    } else if (errno != ENOENT) {
        CACHE_TRACE(failedCall("unlink", path));
    }
}

// JDK 17 maps the regions of an archive that a third party cut short and dies of SIGBUS (25
// checks the size itself). Its header (version 11) starts with seven regions of 72 bytes at
// offset 16, each with its offset in the file at 24 and its size at 40.
const uint32_t jdk17HeaderVersion = 11;

std::string truncation(int fd, unsigned long long fileSize) {
    unsigned char header[16 + 72 * 7];
    if (::pread(fd, header, sizeof(header), 0) != static_cast<ssize_t>(sizeof(header))) {
        return "no complete header";
    }
    for (int i = 0; i < 7; ++i) {
        uint64_t offset = 0, used = 0;
        std::memcpy(&offset, header + 16 + 72 * i + 24, sizeof(offset));
        std::memcpy(&used, header + 16 + 72 * i + 40, sizeof(used));
        if (used != 0 && (offset > fileSize || used > fileSize - offset)) {
            return tstrings::any() << "truncated: a region ends after byte " << fileSize;
        }
    }
    return std::string();
}

// Empty when the file is a whole archive of this kind (of expectedSize bytes, when not
// negative), else what is wrong with it.
std::string archiveProblem(const std::string& path, const Mechanism& m, long long expectedSize) {
    std::string why;
    const int fd = FileUtils::openRegularFile(path, why);
    if (fd < 0) {
        return why;
    }
    const FileUtils::FileDescriptor owner(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        return failedCall("fstat", path);
    }
    if (expectedSize >= 0 && static_cast<long long>(st.st_size) != expectedSize) {
        return tstrings::any() << static_cast<long long>(st.st_size) << " bytes, not "
                               << expectedSize;
    }
    uint32_t head[3] = {};
    if (::pread(fd, head, sizeof(head), 0) != static_cast<ssize_t>(sizeof(head)) ||
        head[0] != m.magic) {
        return "no complete " + std::string(m.name);
    }
    if (head[2] == jdk17HeaderVersion) {
        return truncation(fd, static_cast<unsigned long long>(st.st_size));
    }
    return std::string();
}

// A lock file, open and locked, or -1 with errno and the failed call's name in call: "open", or
// "flock" when another process holds it.
int lockFile(const std::string& path, int flags, const char*& call) {
    call = "open";
    const int fd = ::open(path.c_str(), flags | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return -1;
    }
    call = "flock";
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// One start's view of the folder: removes what older keys and finished writers left, makes
// a finished writer's archive of the current key the cache, and finds the cache.
class Folder {
public:
    // A preview looks only: it removes, locks and renames nothing.
    Folder(const std::string& path, const std::string& key, bool preview)
        : path(path), key(key), preview(preview) {}

    void sweep() {
        DIR* const dir = ::opendir(path.c_str());
        if (!dir) {
            skip(failedCall("opendir", path));
        }
        std::vector<std::string> names;
        while (const struct dirent* e = ::readdir(dir)) {
            names.push_back(e->d_name);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());

        std::map<std::string, std::vector<std::string>> writers; // "KEY.WRITER" => its files
        for (const std::string& name : names) {
            const std::string nameKey = name.substr(0, 16);
            if (name.size() < 18 || !isKey(nameKey)) {
                continue; // not ours
            }
            if (name[16] == '-') {
                sweepCache(name, nameKey);
            } else if (name[16] == '.') {
                const size_t end = name.find('.', 17);
                if (end != std::string::npos) {
                    writers[name.substr(0, end)].push_back(name);
                }
            }
        }
        for (const auto& w : writers) {
            sweepWriter(w.first, w.second);
        }
    }

    // The cache of this kind, or "".
    std::string cacheFile(const Mechanism& m) const {
        const auto it = caches.find(m.suffix);
        return it == caches.end() ? std::string() : it->second;
    }

    bool writerRunning() const { return liveWriter; }

    std::string file(const std::string& name) const { return FileUtils::joinPath(path, name); }

private:
    // "KEY-SIZE.SUFFIX": kept when it is the current key's and whole, else removed.
    void sweepCache(const std::string& name, const std::string& nameKey) {
        for (const Mechanism* m : mechanisms) {
            const std::string suffix = m->suffix;
            if (!tstrings::endsWith(name, suffix)) {
                continue;
            }
            const std::string size = name.substr(17, name.size() - 17 - suffix.size());
            if (!isDigits(size) || size.size() > 18) {
                return;
            }
            const std::string full = file(name);
            if (nameKey != key) {
                removeFile(full, "made under an older key");
                return;
            }
            if (caches.count(suffix)) {
                removeFile(full, "a second cache of its kind");
                return;
            }
            const std::string problem = archiveProblem(full, *m, std::stoll(size));
            if (!problem.empty()) {
                removeFile(full, problem);
                return;
            }
            caches[suffix] = full;
            return;
        }
    }

    // The files of one writer, "KEY.WRITER.*": left alone while its lock is held; once it is
    // free, its archive of the current key becomes the cache, when whole, and the rest goes.
    void sweepWriter(const std::string& prefix, const std::vector<std::string>& names) {
        const std::string lockPath = file(prefix + ".lock");
        if (preview) {
            CACHE_TRACE("a start would look at the writer " << quoted(file(prefix)));
            return;
        }
        int fd = -1;
        if (std::find(names.begin(), names.end(), prefix + ".lock") != names.end()) {
            const char* call = "";
            fd = lockFile(lockPath, 0, call);
            if (fd < 0) {
                if (errno == EWOULDBLOCK || errno == EAGAIN) {
                    liveWriter = liveWriter || prefix.compare(0, 16, key) == 0;
                    CACHE_TRACE(quoted(lockPath) << " is held: its writer is still running");
                } else {
                    CACHE_TRACE(failedCall(call, lockPath));
                }
                return;
            }
        }
        const FileUtils::FileDescriptor owner(fd);
        if (prefix.compare(0, 16, key) == 0) {
            for (const Mechanism* m : mechanisms) {
                promote(file(prefix + m->suffix), *m);
            }
        }
        for (const std::string& name : names) {
            if (name != prefix + ".lock") {
                removeFile(file(name), "left by a finished writer");
            }
        }
        if (fd >= 0) {
            removeFile(lockPath, "its writer has finished");
        }
    }

    void promote(const std::string& written, const Mechanism& m) {
        struct stat st;
        if (::lstat(written.c_str(), &st) != 0 || caches.count(m.suffix)) {
            return;
        }
        const std::string problem = archiveProblem(written, m, -1);
        if (!problem.empty()) {
            CACHE_TRACE(quoted(written) << " is not taken: " << problem);
            return;
        }
        const std::string cache =
            file(key + "-" + std::to_string(static_cast<long long>(st.st_size)) + m.suffix);
        if (::rename(written.c_str(), cache.c_str()) != 0) {
            CACHE_TRACE(failedCall("rename", written + ", " + cache));
            return;
        }
        CACHE_TRACE("the " << m.name << " " << quoted(written) << " becomes the cache "
                           << quoted(cache));
        caches[m.suffix] = cache;
    }

    void removeFile(const std::string& file, const std::string& why) const {
        if (preview) {
            CACHE_TRACE("a start would remove " << quoted(file) << ": " << why);
        } else {
            ::removeFile(file, why);
        }
    }

    std::string path;
    std::string key;
    bool preview;
    std::map<std::string, std::string> caches; // suffix => file
    bool liveWriter = false;
};

// The folder made if missing (0700, as are the ones above it that were missing), and made 0700
// when it is this user's own; throws Skip otherwise.
void makeFolder(const std::string& path) {
    const std::string parent = FileUtils::parentDir(path);
    struct stat st;
    if (::stat(parent.c_str(), &st) != 0 && parent != path) {
        makeFolder(parent);
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        skip(failedCall("mkdir", path));
    }
    if (::lstat(path.c_str(), &st) != 0) {
        skip(failedCall("lstat", path));
    }
    if (!S_ISDIR(st.st_mode)) {
        skip(quoted(path) + " is not a directory");
    }
    if (st.st_uid != ::geteuid()) {
        skip(quoted(path) + " belongs to another user");
    }
    if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
        skip(failedCall("chmod", path));
    }
}

// What this start does: the options for the JVM and, when it writes, the lock it holds.
class Plan {
public:
    Plan(const std::string& folderPath, const std::string& key, int version, bool preview)
        : folder(folderPath, key, preview), key(key), version(version), preview(preview) {}

    std::vector<std::string> options;
    std::unique_ptr<FileUtils::FileDescriptor> lock;

    void decide(const std::string& javaHome) {
        folder.sweep();
        const bool finder = isDevNull(STDOUT_FILENO) && isDevNull(STDERR_FILENO);
        if (version >= 25) {
            if (use(aotCache)) {
                return;
            }
            // Recording prints to both streams, whatever the log switches say: only where
            // nobody reads them, as for an application opened from the Finder.
            if (!finder) {
                CACHE_TRACE("standard output or error is not /dev/null: no " << aotCache.name
                                                                             << " recorded");
            } else if (::access(FileUtils::joinPath(javaHome, "bin/java").c_str(), X_OK) != 0) {
                // The JVM assembles the cache in a child started from the runtime's bin/java.
                CACHE_TRACE(quoted(FileUtils::joinPath(javaHome, "bin/java"))
                            << " cannot be run: no " << aotCache.name << " recorded");
            } else if (write(aotCache)) {
                return;
            }
        } else {
            // Without its base archive the JVM refuses to start with a dump flag.
            for (const char* base : {"lib/server/classes.jsa", "lib/server/classes_nocoops.jsa"}) {
                const std::string file = FileUtils::joinPath(javaHome, base);
                if (!FileUtils::isFileExists(file)) {
                    skip("no base archive " + quoted(file));
                }
            }
        }
        if (!use(dynamicArchive)) {
            write(dynamicArchive);
        }
    }

private:
    std::string logOption() const {
        // 17 fails to start on a tag it does not know ("aot"); 25 writes under both.
        return version >= 25 ? "-Xlog:aot*=off,cds*=off" : "-Xlog:cds*=off";
    }

    bool use(const Mechanism& m) {
        const std::string cache = folder.cacheFile(m);
        if (cache.empty()) {
            return false;
        }
        CACHE_TRACE("using the " << m.name << " " << quoted(cache));
        options = {logOption(), m.useFlag + cache};
        return true;
    }

    bool write(const Mechanism& m) {
        if (folder.writerRunning()) {
            CACHE_TRACE("another start is writing: nothing written");
            return false;
        }
        if (preview) {
            CACHE_TRACE("a start would write the " << m.name << " to " << quoted(folder.file(""))
                                                   << ": no options in a preview");
            return true;
        }
        if (!lock && !takeLock()) {
            return false;
        }
        const std::string written = folder.file(writer + m.suffix);
        CACHE_TRACE("writing the " << m.name << " to " << quoted(written));
        options = {logOption(), m.writeFlag + written};
        return true;
    }

    // The free space, then this writer's lock, which also proves the folder writable: without
    // both, a dump flag would fail the application's exit.
    bool takeLock() {
        struct statvfs fs;
        const std::string dir = folder.file("");
        if (::statvfs(dir.c_str(), &fs) != 0) {
            CACHE_TRACE(failedCall("statvfs", dir) << ": nothing written");
            return false;
        }
        const unsigned long long freeBytes = static_cast<unsigned long long>(fs.f_bavail) *
                                             static_cast<unsigned long long>(fs.f_frsize);
        if (freeBytes < minFreeBytes) {
            CACHE_TRACE(freeBytes << " bytes free in " << quoted(dir) << ", less than "
                                  << minFreeBytes << ": nothing written");
            return false;
        }
        struct timespec now = {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        writer = tstrings::any() << key << "." << static_cast<long long>(::getpid()) << "-"
                                 << nanoseconds(now);
        const std::string lockPath = folder.file(writer + ".lock");
        const char* call = "";
        const int fd = lockFile(lockPath, O_CREAT | O_EXCL, call);
        if (fd < 0) {
            CACHE_TRACE(failedCall(call, lockPath) << ": nothing written");
            return false;
        }
        lock.reset(new FileUtils::FileDescriptor(fd));
        // Another start may have taken the fresh file for a finished writer's and removed it.
        struct stat held, named;
        if (::fstat(fd, &held) != 0 || ::stat(lockPath.c_str(), &named) != 0 ||
            held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
            CACHE_TRACE(quoted(lockPath) << " was removed: nothing written");
            lock.reset();
            return false;
        }
        return true;
    }

    Folder folder;
    std::string key;
    std::string writer;
    int version;
    bool preview;
};

} // namespace

StartupCache::~StartupCache() = default;

std::string StartupCache::folder(const std::string* home, const std::string& packageName,
                                 std::string& why) {
    if (!PackageFile::isFolderName(packageName)) {
        why = "package name [" + tstrings::escapeControlChars(packageName) +
              "] is no usable folder name";
        return std::string();
    }
    if (!home) {
        why = "HOME is not set";
        return std::string();
    }
    if (home->empty() || (*home)[0] != '/') {
        why = "HOME [" + tstrings::escapeControlChars(*home) + "] is not absolute";
        return std::string();
    }
    return FileUtils::joinPath(FileUtils::joinPath(*home, "Library/Caches"), packageName);
}

int StartupCache::featureVersion(const std::string& releaseText) {
    static const std::string name = "JAVA_VERSION=";
    size_t pos = 0;
    while (pos < releaseText.size()) {
        size_t end = releaseText.find('\n', pos);
        if (end == std::string::npos) {
            end = releaseText.size();
        }
        std::string line = releaseText.substr(pos, end - pos);
        pos = end + 1;
        if (!tstrings::startsWith(line, name)) {
            continue;
        }
        line = tstrings::trim(line.substr(name.size()), "\"\r ");
        // "1.8.0" is 8: the old scheme put the feature second.
        if (tstrings::startsWith(line, "1.")) {
            line = line.substr(2);
        }
        int version = 0;
        for (size_t i = 0; i < line.size() && line[i] >= '0' && line[i] <= '9' && version < 10000;
             ++i) {
            version = version * 10 + (line[i] - '0');
        }
        return version;
    }
    return 0;
}

std::unique_ptr<StartupCache> StartupCache::prepare(const CfgFile& cfg, const ClassSources& sources,
                                                    const std::string& jvmLibPath,
                                                    const Request& request) {
    const std::string& packageName = request.packageName;
    const bool preview = request.mode == Mode::Preview;
    const CfgFile::Properties& app = cfg.getProperties(SectionName::Application);
    const auto it = app.find(PropertyName::startupcache);
    if (it == app.end() || !CfgFile::asBoolean(*it)) {
        return nullptr;
    }
    std::unique_ptr<StartupCache> cache;
    try {
        cache.reset(new StartupCache());
        std::string why;
        const std::string home = SysInfo::getEnvVariable(std::nothrow, "HOME", "");
        const std::string folderPath =
            folder(SysInfo::isEnvVariableSet("HOME") ? &home : nullptr, packageName, why);
        if (folderPath.empty()) {
            skip(why);
        }
        const std::string javaHome = javaHomeOf(jvmLibPath);
        const Key madeKey = makeKey(sources, javaHome);
        const std::string& key = madeKey.hash;
        const int version = madeKey.featureVersion;
        CACHE_TRACE("key " << key << " in " << quoted(folderPath) << ", over "
                           << madeKey.lines.size() << " parts:");
        for (const std::string& line : madeKey.lines) {
            CACHE_TRACE("  " << line);
        }
        if (version < 13) {
            skip(tstrings::any() << "runtime feature version " << version
                                 << " keeps no application classes (13 or later does)");
        }
        CACHE_TRACE("runtime feature version "
                    << version << ": "
                    << (version >= 25 ? "ahead-of-time cache" : "dynamic archive"));
        if (!preview) {
            makeFolder(folderPath);
        } else if (!FileUtils::isFileExists(folderPath)) {
            skip("no folder " + quoted(folderPath) + " yet: a start would make it and write");
        }
        Plan plan(folderPath, key, version, preview);
        plan.decide(javaHome);
        if (plan.options.empty()) {
            CACHE_TRACE("no cache this start");
        }
        cache->jvmOptions = plan.options;
        cache->writerLock = std::move(plan.lock);
    } catch (const Skip& s) {
        CACHE_TRACE("not used: " << s.why);
        if (cache) {
            cache->jvmOptions.clear();
            cache->writerLock.reset();
        }
    } catch (...) {
        // The cache never fails a start: whatever went wrong, the start goes on without it.
        reportCurrentException(TARNWICK_SOURCE_CODE_POS);
        if (cache) {
            cache->jvmOptions.clear();
            cache->writerLock.reset();
        }
    }
    return cache;
}
