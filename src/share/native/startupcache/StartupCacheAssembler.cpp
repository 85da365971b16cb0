// The start-up cache's assembler; see StartupCacheAssembler.h. What runs in the detached process
// (promote, afterDump) calls only what allocates nothing, on memory prepared before the fork.
#include "StartupCacheAssembler.h"

#include "Errors.h"
#include "Files.h"
#include "Paths.h"
#include "Process.h"
#include "StartupCacheFolder.h"
#include "StartupCacheKey.h"
#include "Strings.h"

namespace startup_cache {

namespace {

// Everything the assembler needs once bin/java ended, made before the fork.
struct Prepared {
    std::string part, folder, failed;
    std::string cachePath; // Folder::archive(key, 0) in the folder; its crc written in place
    size_t crcAt = 0;      // where in cachePath
    std::vector<unsigned char> chunk;
    FileUtils::Crc32Function crc32 = nullptr;
};

// The archive on the disk, then the cache under its crc32.
bool promote(Prepared& p) {
    FileUtils::OwnFile end;
    const int fd = FileUtils::openOwnFile(p.part, FileUtils::Access::Read, false, keptBytes, end);
    if (fd < 0) {
        return false;
    }
    FileUtils::FileInfo info;
    uint32_t crc = 0;
    const bool whole = FileUtils::fileInfo(fd, info) && info.size > 0 && FileUtils::syncFile(fd) &&
                       FileUtils::crc32OfFile(fd, p.crc32, p.chunk.data(), p.chunk.size(), crc);
    const FileUtils::FileDescriptor closed(fd);
    if (!whole) {
        return false;
    }
    tstrings::writeHex(&p.cachePath[p.crcAt], crc, 8);
    if (!FileUtils::renameFile(p.part, p.cachePath)) {
        return false;
    }
    FileUtils::syncFolder(p.folder); // the new name on the disk too
    return true;
}

void afterDump(const Process::Exit& exit, void* context) {
    Prepared& p = *static_cast<Prepared*>(context);
    const bool ran = exit.how == Process::Exit::How::Exited && exit.code == 0;
    if (ran && promote(p)) {
        return;
    }
    FileUtils::removeFile(p.part);
    // Only a dump that ended as it chose is the key's failure: a signal (a logout, an out of
    // memory kill) or a fork that failed may pass by the next start.
    if (exit.how == Process::Exit::How::Exited) {
        FileUtils::OwnFile end;
        const int mark =
            FileUtils::openOwnFile(p.failed, FileUtils::Access::WriteAnew, false, 0, end);
        const FileUtils::FileDescriptor closed(mark);
    }
}

} // namespace

void startAssembler(const Assembly& assembly) {
    Prepared p;
    p.part = FileUtils::joinPath(assembly.folder, Folder::part(assembly.key));
    p.folder = assembly.folder;
    p.failed = FileUtils::joinPath(assembly.folder, Folder::failed(assembly.key));
    const std::string unnamed = Folder::archive(assembly.key, 0);
    p.cachePath = FileUtils::joinPath(assembly.folder, unnamed);
    p.crcAt = p.cachePath.size() - unnamed.size() + Folder::archiveCrcAt;
    p.chunk.resize(1 << 20);
    p.crc32 = assembly.crc32;

    Process::Detached d;
    d.argv = assembly.argv;
    d.then = assembly.check;
    d.environment = assembly.environment;
    d.folder = assembly.folder;
    d.keep = assembly.lock;
    d.after = afterDump;
    d.context = &p;
    const std::string why = Process::startDetached(d);
    if (!why.empty()) {
        skip("the assembler could not be started: " + why);
    }
}

} // namespace startup_cache
