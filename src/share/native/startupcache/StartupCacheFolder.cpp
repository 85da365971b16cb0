// The start-up cache's folder; see StartupCacheFolder.h.
#include "StartupCacheFolder.h"

#include "Errors.h"
#include "Logging.h"
#include "Paths.h"
#include "StartupCacheKey.h"
#include "Strings.h"
#include "SystemZlib.h"

#include <algorithm>
#include <map>

// Manages a folder whose file names are its only index: key, role and checksum are read back from
// each name. A sweep groups the listed names by key, drops the least recently used keys, then
// settles the current key's failed mark and duplicate archives. It also fills the list of the
// current key's names, which the lookups and the opening of the archive work from, so it has to
// run before them. Removal edits that list too, which lets a preview, deleting nothing, reach the
// same answers as a start.
#define CACHE_TRACE(msg) LOG_TRACE("Startup cache: " << msg)

namespace startup_cache {

namespace {

const size_t keyDigits = 16;
const char* const lockSuffix = ".lock";
const char* const classListSuffix = ".classlist";
const char* const partSuffix = ".jsa.part";
const char* const failedSuffix = ".failed";
const char* const archiveSuffix = ".jsa";
// The archive suffix is absent because a checksum stands between key and suffix there; keyOf tests
// that form through parseArchive.
const char* const ownSuffixes[] = {lockSuffix, classListSuffix, partSuffix, failedSuffix};

// Upper-case digits are refused. The length test comes first, so a short name is never indexed
// past its end.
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

} // namespace

std::string Folder::lock(const std::string& key) {
    return key + lockSuffix;
}

std::string Folder::classList(const std::string& key) {
    return key + classListSuffix;
}

std::string Folder::part(const std::string& key) {
    return key + partSuffix;
}

std::string Folder::failed(const std::string& key) {
    return key + failedSuffix;
}

std::string Folder::archive(const std::string& key, uint32_t crc) {
    return key + "-" + tstrings::toHex(crc, 8) + archiveSuffix;
}

// Builds a sample name with checksum 0 and compares what lies before and after the digits, so the
// layout is defined in archive() alone. With a 16-digit key and its dash the digits start at 17:
// "0123456789abcdef-0000002a.jsa" gives crc 42. On false, crc is left as it was.
bool Folder::parseArchive(const std::string& name, const std::string& key, uint32_t& crc) {
    const std::string made = archive(key, 0);
    if (name.size() != made.size() || name.compare(0, archiveCrcAt, made, 0, archiveCrcAt) != 0 ||
        !isHex(name, archiveCrcAt, 8) ||
        name.compare(archiveCrcAt + 8, std::string::npos, made, archiveCrcAt + 8,
                     std::string::npos) != 0) {
        return false;
    }
    // Cannot throw or overflow: exactly eight hex digits were checked above.
    crc = static_cast<uint32_t>(std::stoul(name.substr(archiveCrcAt, 8), nullptr, 16));
    return true;
}

// The whole name must match, not just its start: "KEY.jsa.part.bak" yields "", so the sweep leaves
// that file alone.
std::string Folder::keyOf(const std::string& name) {
    if (!isHex(name, 0, keyDigits)) {
        return std::string();
    }
    const std::string key = name.substr(0, keyDigits);
    uint32_t crc = 0;
    if (parseArchive(name, key, crc)) {
        return key;
    }
    for (const char* suffix : ownSuffixes) {
        if (name == key + suffix) {
            return key;
        }
    }
    return std::string();
}

struct Folder::KeyFiles {
    std::string key;
    std::vector<std::string> names;
    // The newest modification time among the key's files; it stays 0 when none could be examined,
    // which sorts the key last.
    long long lastUse = 0;
    unsigned long long bytes = 0;
};

Folder::Folder(const std::string& path, const std::string& key, bool preview,
               const SystemZlib& zlib)
    : folderPath(path), key(key), preview(preview), zlib(zlib) {}

std::string Folder::file(const std::string& name) const {
    return FileUtils::joinPath(folderPath, name);
}

bool Folder::has(const std::string& name) const {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The name leaves the list even when the unlink fails, so has() then answers false for a file
// still on the disk. ENOENT is passed over silently, as the file is gone either way.
void Folder::remove(const std::string& name, const std::string& why) {
    const std::string path = file(name);
    if (preview) {
        CACHE_TRACE("a start would remove " << quoted(path) << ": " << why);
    } else if (FileUtils::removeFile(path)) {
        CACHE_TRACE("removed " << quoted(path) << ": " << why);
    } else if (errno != ENOENT) {
        CACHE_TRACE(failedCall("unlink", path));
    }
    // Gone for what follows, in a preview as in the start it tells of.
    names.erase(std::remove(names.begin(), names.end(), name), names.end());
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
        FileUtils::FileInfo info;
        // A file that vanished since the listing adds no time or size, but its name stays in the
        // group.
        if (FileUtils::fileInfo(file(name), info, false)) {
            files.lastUse = std::max(files.lastUse, info.mtime);
            files.bytes += info.size;
        }
    }

    // The current key first, then the others from the most recently used.
    std::vector<const KeyFiles*> order;
    for (const auto& k : keys) {
        if (k.first != key) {
            order.push_back(&k.second);
        }
    }
    // Equal times fall back to the key, so the order does not depend on the sort.
    std::sort(order.begin(), order.end(), [](const KeyFiles* a, const KeyFiles* b) {
        return a->lastUse != b->lastUse ? a->lastUse > b->lastUse : a->key < b->key;
    });
    // Starts at 1 for the current key, even when it has no files yet, which leaves room for three
    // others. Its bytes count as well, but never cause its own removal.
    size_t kept = 1;
    unsigned long long bytes = 0;
    const auto current = keys.find(key);
    if (current != keys.end()) {
        names = current->second.names;
        bytes = current->second.bytes;
    }
    for (const KeyFiles* files : order) {
        // A key that does not fit is dropped without ending the loop, so a smaller, older one may
        // still stay. With 700 MiB current and others of 200, 200 and 100 MiB, the first makes
        // 900, the second would make 1100 and goes, the third makes 1000 and stays.
        if (kept < keptKeys && bytes + files->bytes <= keptBytes) {
            ++kept;
            bytes += files->bytes;
        } else {
            removeKey(*files);
        }
    }
    retryFailed();
    keepNewestArchive();
}

// A failed assembly is tried again, from a new recording, a day later: what failed it (a full
// disk, a recording start that was killed) may have passed by then.
void Folder::retryFailed() {
    FileUtils::FileInfo failedInfo;
    if (!has(failed(key)) || !FileUtils::fileInfo(file(failed(key)), failedInfo, false)) {
        return;
    }
    const long long now = FileUtils::nanosecondsNow();
    if (failedInfo.mtime > now) {
        // A clock set back, or a copied folder: counted from now, not from a time to come.
        if (!preview) {
            FileUtils::touch(file(failed(key)));
        }
        CACHE_TRACE(quoted(file(failed(key))) << " is dated in the future: counted from now");
        return;
    }
    if (failedInfo.mtime < now - retryFailedAfter) {
        // The class list goes before the mark: if the process stops in between, the mark is still
        // there and a later sweep finishes the job.
        remove(classList(key), "recorded for an assembly that failed a day ago or more");
        remove(failed(key), "the assembly is tried again");
    }
}

// Of two archives of the current key (two assemblers raced), the newer one stays.
void Folder::keepNewestArchive() {
    std::string newest;
    long long newestTime = -1;
    // Iterates over a copy, because remove() erases from names and would invalidate the iteration
    // and the reference to the name.
    for (const std::string& name : std::vector<std::string>(names)) {
        uint32_t crc = 0;
        FileUtils::FileInfo info;
        if (!parseArchive(name, key, crc) || !FileUtils::fileInfo(file(name), info, false)) {
            continue;
        }
        // On equal times the archive met first stays and the later one goes. One whose details
        // cannot be read neither wins nor is removed.
        if (info.mtime > newestTime) {
            if (!newest.empty()) {
                remove(newest, "a second archive of its key");
            }
            newest = name;
            newestTime = info.mtime;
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
    // Taking the lock before deleting keeps files from disappearing under a process that is
    // recording or assembling this key.
    std::unique_ptr<FileUtils::LockFile> held =
        FileUtils::LockFile::tryLock(file(lock(files.key)), false, result, failure);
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
        // The lock file goes last, while still held. Unlinked earlier, its name could be created
        // and locked anew by another process while this loop was still deleting that key's files.
        if (name != lock(files.key)) {
            remove(name, why);
        }
    }
    if (held) {
        CACHE_TRACE("removed " << quoted(held->path()) << ": " << why);
        held->removeAndRelease();
    }
}

// The caller owns the returned descriptor; cachePath is set only on success.
int Folder::openCache(std::string& cachePath) {
    for (const std::string& name : std::vector<std::string>(names)) {
        uint32_t crc = 0;
        if (!parseArchive(name, key, crc)) {
            continue;
        }
        const std::string path = file(name);
        // Not close-on-exec: the JVM opens it again as /dev/fd/N, also after an exec.
        FileUtils::OwnFile end;
        const int fd = FileUtils::openOwnFile(path, FileUtils::Access::Read, true, keptBytes, end);
        if (fd < 0) {
            // Only these two outcomes condemn the file itself. Other failures may pass, so the
            // file stays and is merely traced.
            if (end == FileUtils::OwnFile::NotOwn || end == FileUtils::OwnFile::TooLarge) {
                remove(name, FileUtils::ownFileProblem(path, end, keptBytes));
            } else if (end != FileUtils::OwnFile::Missing) {
                CACHE_TRACE(FileUtils::ownFileProblem(path, end, keptBytes));
            }
            continue;
        }
        FileUtils::FileDescriptor owner(fd);
        std::vector<unsigned char> chunk(1 << 20);
        uint32_t actual = 0;
        // Reads through the descriptor that is returned, so the bytes checked belong to the file
        // handed on, even if the path is replaced meanwhile. A read error proves nothing about the
        // content, so the archive is kept.
        if (!FileUtils::crc32OfFile(fd, zlib.crc32Function(), chunk.data(), chunk.size(), actual)) {
            CACHE_TRACE(failedCall("read", path));
            continue;
        }
        if (actual != crc) {
            remove(name, "damaged: its content is not the one written (crc32 " +
                             tstrings::toHex(actual, 8) + ")");
            continue;
        }
        // Its time tells the sweep when it was last used; the check reads only its bytes.
        if (!preview) {
            FileUtils::touch(fd);
        }
        cachePath = path;
        return owner.release();
    }
    return -1;
}

} // namespace startup_cache
