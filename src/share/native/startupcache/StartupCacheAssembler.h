// The start-up cache's assembler: a process of its own, detached from the application (a session
// of its own, low priority, its standard streams on /dev/null), that runs the runtime's bin/java
// to make the archive from a recorded class list, then puts it on the disk and makes it the cache
// under its crc32. It holds the key's lock until it ends; when the runtime fails to make it or
// the JVM would not map it for the start, it leaves no archive behind and marks the key failed.
#ifndef TARNWICK_STARTUPCACHEASSEMBLER_H
#define TARNWICK_STARTUPCACHEASSEMBLER_H

#include <string>
#include <vector>

namespace startup_cache {

struct Assembly {
    std::vector<std::string> argv;  // bin/java and its arguments, which write the archive to part
    std::vector<std::string> check; // then bin/java mapping part as the start would: 0 if it can
    std::string part;              // where bin/java writes the archive
    std::string folder;            // the cache folder
    std::string key;               // the archive's key
    std::string failed;            // marked when bin/java fails
    // zlib's crc32, looked up before the fork: the assembler looks nothing up.
    unsigned long (*crc32)(unsigned long crc, const unsigned char* buf, unsigned len) = nullptr;
};

// Starts the assembler, which inherits lockFd; returns once it runs on its own. Throws Skip when
// it cannot be started.
void startAssembler(const Assembly& assembly);

} // namespace startup_cache

#endif // TARNWICK_STARTUPCACHEASSEMBLER_H
