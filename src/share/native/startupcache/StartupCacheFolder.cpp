// The start-up cache's folder; see StartupCacheFolder.h.
#include "StartupCacheFolder.h"

#include "Errors.h"
#include "Logging.h"
#include "Paths.h"
#include "StartupCacheKey.h"
#include "Strings.h"
#include "SystemZlib.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#define CACHE_TRACE(msg) LOG_TRACE("Startup cache: " << msg)

namespace startup_cache {

namespace {

const char* const ownSuffixes[] = {".lock", ".classlist", ".jsa.part", ".failed"};

bool isHex(const std::string& s, size_t from, size_t count) {
    if (s.size() < from + count) {
        return false;
    }
    for (size_t i = from; i < from + count; ++i) {
        if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) {
            return false;
        }
    }
    return true;
}

// The key of one of the launcher's own names, or "".
std::string keyOf(const std::string& name) {
    if (!isHex(name, 0, 16)) {
        return std::string();
    }
    const std::string key = name.substr(0, 16);
    uint32_t crc = 0;
    if (parseArchiveName(name, key, crc)) {
        return key;
    }
    for (const char* suffix : ownSuffixes) {
        if (name.size() == 16 + std::char_traits<char>::length(suffix) &&
            name.compare(16, std::string::npos, suffix) == 0) {
            return key;
        }
    }
    return std::string();
}

// How long a failed assembly stands before its key is recorded and assembled again.
const long long retryFailedAfter = 24LL * 3600 * 1000000000LL;

long long nanosecondsNow() {
    struct timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

} // namespace

bool parseArchiveName(const std::string& name, const std::string& key, uint32_t& crc) {
    if (name.size() != 16 + 1 + 8 + 4 || name.compare(0, 16, key) != 0 || name[16] != '-' ||
        !isHex(name, 17, 8) || name.compare(25, 4, ".jsa") != 0) {
        return false;
    }
    crc = static_cast<uint32_t>(std::stoul(name.substr(17, 8), nullptr, 16));
    return true;
}

std::string archiveName(const std::string& key, uint32_t crc) {
    static const char digits[] = "0123456789abcdef";
    std::string hex(8, '0');
    for (int i = 7; i >= 0; --i, crc >>= 4) {
        hex[static_cast<size_t>(i)] = digits[crc & 15];
    }
    return key + "-" + hex + ".jsa";
}

bool crcOfFile(int fd, const SystemZlib& zlib, uint32_t& crc) {
    uLong sum = zlib.crc32(0L, Z_NULL, 0);
    std::vector<unsigned char> chunk(1 << 20);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, chunk.data(), chunk.size(), at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            crc = static_cast<uint32_t>(sum);
            return true;
        }
        sum = zlib.crc32(sum, chunk.data(), static_cast<uInt>(n));
        at += n;
    }
}

struct Folder::KeyFiles {
    std::string key;
    std::vector<std::string> names;
    long long lastUse = 0;
    unsigned long long bytes = 0;
};

Folder::Folder(const std::string& path, const std::string& key, bool preview,
               const SystemZlib& zlib)
    : folderPath(path), key(key), preview(preview), zlib(zlib) {}

std::string Folder::file(const std::string& name) const {
    return FileUtils::joinPath(folderPath, name);
}

bool Folder::has(const std::string& suffix) const {
    return std::find(names.begin(), names.end(), key + suffix) != names.end();
}

void Folder::remove(const std::string& name, const std::string& why) const {
    const std::string path = file(name);
    if (preview) {
        CACHE_TRACE("a start would remove " << quoted(path) << ": " << why);
    } else if (::unlink(path.c_str()) == 0) {
        CACHE_TRACE("removed " << quoted(path) << ": " << why);
    } else if (errno != ENOENT) {
        CACHE_TRACE(failedCall("unlink", path));
    }
}

void Folder::sweep() {
    std::vector<std::string> all;
    if (!FileUtils::listFolder(folderPath, all)) {
        skip(failedCall("opendir", folderPath));
    }
    std::map<std::string, KeyFiles> keys;
    for (const std::string& name : all) {
        const std::string nameKey = keyOf(name);
        if (nameKey.empty()) {
            continue; // not the launcher's
        }
        KeyFiles& files = keys[nameKey];
        files.key = nameKey;
        files.names.push_back(name);
        struct stat st;
        if (::lstat(file(name).c_str(), &st) == 0) {
            files.lastUse = std::max(files.lastUse, mtimeOf(st));
            files.bytes += static_cast<unsigned long long>(st.st_size);
        }
    }

    // The current key first, then the others from the most recently used.
    std::vector<const KeyFiles*> order;
    for (const auto& k : keys) {
        if (k.first != key) {
            order.push_back(&k.second);
        }
    }
    std::sort(order.begin(), order.end(), [](const KeyFiles* a, const KeyFiles* b) {
        return a->lastUse != b->lastUse ? a->lastUse > b->lastUse : a->key < b->key;
    });
    size_t kept = 1;
    unsigned long long bytes = 0;
    const auto current = keys.find(key);
    if (current != keys.end()) {
        names = current->second.names;
        bytes = current->second.bytes;
    }
    for (const KeyFiles* files : order) {
        if (kept < keptKeys && bytes + files->bytes <= keptBytes) {
            ++kept;
            bytes += files->bytes;
        } else {
            removeKey(*files);
        }
    }

    // A failed assembly is tried again, from a new recording, a day later: what failed it (a
    // full disk, a recording start that was killed) may have passed by then.
    struct stat failed;
    if (has(".failed") && ::lstat(file(key + ".failed").c_str(), &failed) == 0 &&
        mtimeOf(failed) < nanosecondsNow() - retryFailedAfter) {
        remove(key + ".classlist", "recorded for an assembly that failed a day ago or more");
        remove(key + ".failed", "the assembly is tried again");
        if (!preview) {
            names.erase(std::remove_if(names.begin(), names.end(),
                                       [this](const std::string& n) {
                                           return n == key + ".failed" || n == key + ".classlist";
                                       }),
                        names.end());
        }
    }

    // Of two archives of the current key (two assemblers raced), the newer one stays.
    std::string newest;
    long long newestTime = -1;
    for (const std::string& name : names) {
        uint32_t crc = 0;
        struct stat st;
        if (!parseArchiveName(name, key, crc) || ::lstat(file(name).c_str(), &st) != 0) {
            continue;
        }
        if (mtimeOf(st) > newestTime) {
            if (!newest.empty()) {
                remove(newest, "a second archive of its key");
            }
            newest = name;
            newestTime = mtimeOf(st);
        } else {
            remove(name, "a second archive of its key");
        }
    }
}

void Folder::removeKey(const KeyFiles& files) {
    const std::string why = tstrings::any() << "beyond the " << keptKeys << " keys and "
                                            << keptBytes << " bytes kept";
    if (preview) {
        for (const std::string& name : files.names) {
            remove(name, why);
        }
        return;
    }
    FileUtils::LockFile::Result result;
    std::string failure;
    std::unique_ptr<FileUtils::LockFile> lock =
        FileUtils::LockFile::tryLock(file(files.key + ".lock"), false, result, failure);
    if (result == FileUtils::LockFile::Result::Busy) {
        CACHE_TRACE("the key " << files.key
                               << " is kept: a start records it or an assembler "
                                  "makes its archive");
        return;
    }
    if (result == FileUtils::LockFile::Result::Failed) {
        CACHE_TRACE(failure);
        return;
    }
    for (const std::string& name : files.names) {
        if (name != files.key + ".lock") {
            remove(name, why);
        }
    }
    if (lock) {
        CACHE_TRACE("removed " << quoted(lock->path()) << ": " << why);
        lock->removeAndRelease();
    }
}

int Folder::openCache(std::string& cachePath) {
    for (const std::string& name : names) {
        uint32_t crc = 0;
        if (!parseArchiveName(name, key, crc)) {
            continue;
        }
        const std::string path = file(name);
        // Not close-on-exec: the JVM opens it again as /dev/fd/N, also after an exec.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) {
            CACHE_TRACE(failedCall("open", path));
            continue;
        }
        struct stat st;
        uint32_t actual = 0;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            CACHE_TRACE(quoted(path) << " is not used: not a regular file");
            continue;
        }
        if (!crcOfFile(fd, zlib, actual)) {
            CACHE_TRACE(failedCall("read", path));
            ::close(fd);
            continue;
        }
        if (actual != crc) {
            ::close(fd);
            remove(name, tstrings::any() << "damaged: its content is not the one written (crc32 "
                                         << archiveName("", actual).substr(1, 8) << ")");
            continue;
        }
        // Its time tells the sweep when it was last used; the check reads only its bytes.
        if (!preview) {
            ::futimens(fd, nullptr);
        }
        cachePath = path;
        return fd;
    }
    return -1;
}

} // namespace startup_cache
