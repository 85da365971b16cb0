// The start-up cache's assembler: a process detached from the application (see
// Process::startDetached), in the cache's folder, holding the key's lock until it ends, that runs
// the runtime's bin/java to make the archive from a recorded class list, has bin/java confirm that
// it maps the archive as the start would, then puts the archive on the disk and makes it the cache
// under its crc32 (Folder::archive). When bin/java exits with a failure (the JVM would not map
// the archive, say), or leaves no archive that can be made the cache, it removes what it wrote
// and marks the key failed (Folder::failed); when a signal ends bin/java (a logout, say), it only removes
// what it wrote, and a later start tries again.
#ifndef TARNWICK_STARTUPCACHEASSEMBLER_H
#define TARNWICK_STARTUPCACHEASSEMBLER_H

#include "Files.h"

#include <string>
#include <vector>

namespace startup_cache {

struct Assembly {
    std::vector<std::string> argv;        // bin/java and its arguments, which make the archive
    std::vector<std::string> check;       // then bin/java mapping it as the start would: 0 if so
    std::vector<std::string> environment; // bin/java's, "NAME=value" each
    std::string folder;                   // the cache folder: bin/java's working folder
    std::string key;                      // the archive's key: it writes Folder::part(key)
    int lock = -1;                        // the key's lock, which the assembler holds
    // zlib's crc32, looked up before the fork: the assembler looks nothing up.
    FileUtils::Crc32Function crc32 = nullptr;
};

// Starts the assembler; returns once it runs on its own. Throws Skip when it cannot be started.
void startAssembler(const Assembly& assembly);

} // namespace startup_cache

#endif // TARNWICK_STARTUPCACHEASSEMBLER_H
