// The start-up cache's folder, ~/Library/Caches/<package>/startup-cache/, and what lies in it,
// per key (16 hex digits, see StartupCacheKey.h):
//   KEY.lock             held (flock) by the start that records, then by the assembler
//   KEY.classlist        the classes a start loaded, recorded by its JVM
//   KEY.jsa.part         the archive while the assembler writes it
//   KEY-CRC32.jsa        the cache: the archive, on the disk, its crc32 (8 hex digits) in its name
//   KEY.failed           the assembly of this key failed: it is not tried again
// Nothing else in the folder is the launcher's, and nothing else is ever removed.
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
// key's are kept whatever they take).
constexpr size_t keptKeys = 4;
constexpr unsigned long long keptBytes = 1ull << 30;

// "KEY-CRC32.jsa" => the crc in crc, true; any other name => false.
bool parseArchiveName(const std::string& name, const std::string& key, uint32_t& crc);
std::string archiveName(const std::string& key, uint32_t crc);

// The crc32 of what fd holds from offset 0; false (errno set) when a read fails.
bool crcOfFile(int fd, const SystemZlib& zlib, uint32_t& crc);

class Folder {
public:
    // A preview looks only: it locks, removes and renames nothing.
    Folder(const std::string& path, const std::string& key, bool preview, const SystemZlib& zlib);

    // Lists the folder and keeps the most recently used keys within the budget; removes the files
    // of the others, when no process holds their lock, and a second archive of the current key.
    // Throws Skip when the folder cannot be listed.
    void sweep();

    // The current key's archive, opened (not close-on-exec) and verified, or -1: an archive whose
    // content is not the one written is removed. Marks the archive used.
    int openCache(std::string& cachePath);

    bool has(const std::string& suffix) const;
    std::string file(const std::string& name) const;
    const std::string& path() const { return folderPath; }

    // Removes the file, or in a preview says it would; why ends the trace line.
    void remove(const std::string& name, const std::string& why) const;

private:
    struct KeyFiles;

    void removeKey(const KeyFiles& files);

    std::string folderPath;
    std::string key;
    bool preview;
    const SystemZlib& zlib;
    std::vector<std::string> names; // of the current key
};

} // namespace startup_cache

#endif // TARNWICK_STARTUPCACHEFOLDER_H
