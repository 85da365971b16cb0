// The start-up cache's folder, ~/Library/Caches/<package>/startup-cache/, and what lies in it,
// per key (16 hex digits, see StartupCacheKey.h), each name made by the function beside it:
//   KEY.lock        lock(key)        held (flock) by the start that records, then by the assembler
//   KEY.classlist   classList(key)   the classes a start loaded, recorded by its JVM
//   KEY.jsa.part    part(key)        the archive while the assembler writes it
//   KEY-CRC32.jsa   archive(key,crc) the cache: the archive, on the disk, its crc32 (8 hex digits)
//   KEY.failed      failed(key)      the assembly of this key failed: no start records or
//                                    assembles it until the mark is a day old (a mark dated in the
//                                    future is dated now), then it is tried once more
// Nothing else in the folder is the launcher's, and nothing else is ever removed. Of the
// launcher's files only regular ones of the user's own are read or used (Files.h openOwnFile).
#ifndef TARNWICK_STARTUPCACHEFOLDER_H
#define TARNWICK_STARTUPCACHEFOLDER_H

#include "Files.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SystemZlib;

namespace startup_cache {

// The most recently used keys kept, and the most bytes their files may take in all (the current
// key's are kept whatever they take). No archive larger than keptBytes is read.
constexpr size_t keptKeys = 4;
constexpr unsigned long long keptBytes = 1ull << 30;
// How long a failed assembly stands before its key is recorded and assembled again.
constexpr long long retryFailedAfter = 24LL * 3600 * 1000000000LL;

class Folder {
public:
    // The names of a key's files.
    static std::string lock(const std::string& key);
    static std::string classList(const std::string& key);
    static std::string part(const std::string& key);
    static std::string failed(const std::string& key);
    static std::string archive(const std::string& key, uint32_t crc);
    // Where archive(key, crc) has its 8 hex digits.
    static constexpr size_t archiveCrcAt = 17;
    // "KEY-CRC32.jsa" of key => the crc in crc, true; any other name => false.
    static bool parseArchive(const std::string& name, const std::string& key, uint32_t& crc);
    // The key of one of the names above, or "" for a name that is not the launcher's.
    static std::string keyOf(const std::string& name);

    // A preview looks only: it locks, removes, renames and touches nothing, and answers as the
    // start would after the same sweep.
    Folder(const std::string& path, const std::string& key, bool preview, const SystemZlib& zlib);

    // Lists the folder and keeps the current key and the most recently used others, at most
    // keptKeys in all, within keptBytes summed over the others; removes the files of the rest,
    // unless a process holds their lock. Of the current key, removes a second archive (the
    // newer stays) and a failed mark a day old with its class list; dates a mark from the future
    // now. Throws Skip when the folder cannot be listed.
    void sweep();

    // The current key's archive, opened (not close-on-exec) and verified, or -1: an archive that
    // is not a regular file of the user's own, is larger than keptBytes or whose content is not
    // the one written is removed. Marks the archive used (its time now), in a start only.
    int openCache(std::string& cachePath);

    // Whether the sweep found the current key's file of this name.
    bool has(const std::string& name) const;
    std::string file(const std::string& name) const;
    const std::string& path() const { return folderPath; }

    // Removes the file, or in a preview says it would; why ends the trace line.
    void remove(const std::string& name, const std::string& why);

private:
    struct KeyFiles;

    void removeKey(const KeyFiles& files);
    void retryFailed();
    void keepNewestArchive();

    std::string folderPath;
    std::string key;
    bool preview;
    const SystemZlib& zlib;
    std::vector<std::string> names; // of the current key, as a start would see them
};

} // namespace startup_cache

#endif // TARNWICK_STARTUPCACHEFOLDER_H
