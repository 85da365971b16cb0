// The per-user start-up cache's decision; see StartupCache.h. The rooms: the key
// (StartupCacheKey), the folder with its sweep, lock and check (StartupCacheFolder), the
// assembler (StartupCacheAssembler), and this one, which decides what a start does.
//
// In ~/Library/Caches/<package>/startup-cache/ (files per key: StartupCacheFolder.h), a start
//   - uses KEY-CRC32.jsa when its content has that crc32: -XX:SharedArchiveFile=PATH;
//   - else, with the key's lock, starts the assembler when KEY.classlist is there (and runs
//     without the cache), or records KEY.classlist: -XX:DumpLoadedClassList=/dev/fd/N;
//   - else (the lock held, KEY.failed, too little room, a folder it cannot write in) runs
//     without the cache.
// Trace lines, each after "Startup cache: ":
//   key KEY in "FOLDER", over N parts:         then the parts, one a line
//   not used: WHY                              the start runs without the cache
//   using the archive "PATH"
//   recording the classes this start loads to "PATH"
//   assembling "PATH" from "CLASSLIST" in a process of its own
//   removed "PATH": WHY                        damaged, beyond the budget, left by an assembler
//   nothing written: WHY                       the lock held, the key failed before, no room
//   a start would ...                          a preview's, which changes nothing
#include "StartupCache.h"

#include "CfgFile.h"
#include "ClassSources.h"
#include "Errors.h"
#include "Files.h"
#include "Logging.h"
#include "PackageFile.h"
#include "Paths.h"
#include "Process.h"
#include "StartupCacheAssembler.h"
#include "StartupCacheDump.h"
#include "StartupCacheFolder.h"
#include "StartupCacheKey.h"
#include "Strings.h"
#include "SysInfo.h"
#include "SystemZlib.h"
#include "Translocation.h"
#include "UserPlaces.h"

#include <algorithm>
#include <cerrno>

#define CACHE_TRACE(msg) LOG_TRACE("Startup cache: " << msg)

namespace {

using namespace startup_cache;

// Recording and assembling need room for the class list, the archive and the JVM's own
// temporary files.
const unsigned long long minFreeBytes = 512ull << 20;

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

// The folders down to the package's cache folder, made 0700 where missing (an existing one is the
// user's or the application's, and left as it is), then the launcher's own inside it.
void makeFolders(const std::string& packageFolder, const std::string& own) {
    std::string missing = packageFolder;
    std::vector<std::string> toMake;
    while (!FileUtils::isFileExists(missing) && FileUtils::parentDir(missing) != missing) {
        toMake.push_back(missing);
        missing = FileUtils::parentDir(missing);
    }
    for (auto it = toMake.rbegin(); it != toMake.rend(); ++it) {
        if (!FileUtils::makeFolder(*it)) {
            skip(failedCall("mkdir", *it));
        }
    }
    const std::string why = FileUtils::makePrivateFolder(own);
    if (!why.empty()) {
        skip(why);
    }
}

// A start as another user (root through sudo, say) with this HOME would make files that the
// owner's later starts cannot use or remove.
void checkHomeOwner(const std::string& home) {
    FileUtils::FileInfo info;
    if (!FileUtils::fileInfo(home, info)) {
        skip(failedCall("stat", home));
    }
    if (!info.own) {
        skip("HOME " + quoted(home) + " belongs to another user: nothing is made in it");
    }
}

// What this start does: the options for the JVM and what they name.
class Plan {
public:
    Plan(const std::string& folderPath, const std::string& key, int version,
         const ClassSources& sources, const std::string& javaHome, bool preview,
         const SystemZlib& zlib)
        : folder(folderPath, key, preview, zlib), key(key), version(version), sources(sources),
          javaHome(javaHome), preview(preview), zlib(zlib) {}

    std::vector<std::string> options;
    std::unique_ptr<FileUtils::FileDescriptor> file;
    std::unique_ptr<FileUtils::LockFile> lock;

    void decide() {
        folder.sweep();
        std::string cache;
        const int fd = folder.openCache(cache);
        if (fd >= 0) {
            file.reset(new FileUtils::FileDescriptor(fd));
            // By its path, whose name carries the crc32 just checked: a JVM the application starts
            // with its own input arguments then maps it too, where a descriptor would be missing;
            // and JDK 17 on macOS reads its header twice at the descriptor's shared offset.
            CACHE_TRACE((preview ? "a start would use the archive " : "using the archive ")
                        << quoted(cache));
            options = {logOption(), "-XX:SharedArchiveFile=" + cache};
            return;
        }
        if (folder.has(Folder::failed(key))) {
            nothingWritten("the assembly of this key failed before");
        }
        if (preview) {
            CACHE_TRACE("a start would " << (hasClassList() ? "assemble" : "record") << " in "
                                         << quoted(folder.path()) << ": no options in a preview");
            return;
        }
        takeLock();
        if (folder.has(Folder::part(key))) {
            folder.remove(Folder::part(key), "left by an assembler that ended");
        }
        checkRoom();
        if (hasClassList()) {
            assemble();
        } else {
            record();
        }
    }

private:
    [[noreturn]] void nothingWritten(const std::string& why) { skip("nothing written: " + why); }

    std::string logOption() const {
        // 17 fails to start on a tag it does not know ("aot"); 25 logs under both.
        return version >= 25 ? "-Xlog:aot*=off,cds*=off" : "-Xlog:cds*=off";
    }

    // Whether the key's class list is there to assemble from: one that is not a regular file of
    // the user's own (a FIFO would block the assembler for good) or too large is removed.
    bool hasClassList() {
        const std::string name = Folder::classList(key);
        if (!folder.has(name)) {
            return false;
        }
        FileUtils::OwnFile end;
        const std::string path = folder.file(name);
        const FileUtils::FileDescriptor list(FileUtils::openOwnFile(
            path, FileUtils::Access::Read, false, FileUtils::maxReadFileSize, end));
        if (end == FileUtils::OwnFile::NotOwn || end == FileUtils::OwnFile::TooLarge) {
            folder.remove(name, FileUtils::ownFileProblem(path, end, FileUtils::maxReadFileSize));
        }
        return end == FileUtils::OwnFile::Opened;
    }

    void takeLock() {
        FileUtils::LockFile::Result result;
        std::string why;
        lock = FileUtils::LockFile::tryLock(folder.file(Folder::lock(key)), true, result, why);
        if (result == FileUtils::LockFile::Result::Busy) {
            nothingWritten("another start records this key, or its assembler runs");
        }
        if (!lock) {
            nothingWritten(why);
        }
    }

    void checkRoom() {
        unsigned long long bytes = 0;
        if (!FileUtils::freeBytes(folder.path(), bytes)) {
            nothingWritten(failedCall("statfs", folder.path()));
        }
        if (bytes < minFreeBytes) {
            nothingWritten(tstrings::any() << bytes << " bytes free in " << quoted(folder.path())
                                           << ", less than " << minFreeBytes);
        }
    }

    void record() {
        const std::string list = folder.file(Folder::classList(key));
        // Opened here, not close-on-exec: the JVM writes through /dev/fd/N, which neither a
        // folder removed meanwhile nor a failed open can turn into a warning or a failure.
        FileUtils::OwnFile end;
        const int fd = FileUtils::openOwnFile(list, FileUtils::Access::WriteAnew, true, ~0ull, end);
        if (fd < 0) {
            nothingWritten(FileUtils::ownFileProblem(list, end, ~0ull));
        }
        file.reset(new FileUtils::FileDescriptor(fd));
        CACHE_TRACE("recording the classes this start loads to " << quoted(list));
        options = {logOption(), "-XX:DumpLoadedClassList=/dev/fd/" + std::to_string(fd)};
    }

    // The assembler's environment: this one without the variables bin/java takes options from.
    // The start's JVM reads no JDK_JAVA_OPTIONS (only the java launcher does), and of the other
    // two what decides the archive is in the dump's arguments (dumpArguments), the rest not the
    // dump's.
    static std::vector<std::string> dumpEnvironment() {
        std::vector<std::string> env = Process::environment();
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [](const std::string& e) {
                                     for (const char* name : optionVariables) {
                                         if (tstrings::startsWith(e, std::string(name) + "=")) {
                                             return true;
                                         }
                                     }
                                     return false;
                                 }),
                  env.end());
        return env;
    }

    void assemble() {
        const std::string part = folder.file(Folder::part(key));
        const std::string list = folder.file(Folder::classList(key));
        // A folder where the failure cannot be marked would run a failing assembler at every
        // start: the part it writes shows whether it can write there.
        FileUtils::OwnFile end;
        const FileUtils::FileDescriptor probe(
            FileUtils::openOwnFile(part, FileUtils::Access::WriteAnew, false, ~0ull, end));
        if (end != FileUtils::OwnFile::Opened) {
            nothingWritten(FileUtils::ownFileProblem(part, end, ~0ull));
        }
        Assembly a;
        const std::string java = FileUtils::joinPath(javaHome, "bin/java");
        a.argv = {java};
        const std::vector<std::string> dump = dumpArguments(sources, version, list, part);
        a.argv.insert(a.argv.end(), dump.begin(), dump.end());
        a.check = {java};
        const std::vector<std::string> check = checkArguments(sources, part);
        a.check.insert(a.check.end(), check.begin(), check.end());
        a.environment = dumpEnvironment();
        a.folder = folder.path();
        a.key = key;
        a.lock = lock->fd();
        a.crc32 = zlib.crc32Function();
        startAssembler(a);
        CACHE_TRACE("assembling " << quoted(part) << " from " << quoted(list)
                                  << " in a process of its own");
        // The assembler holds the lock now.
        lock.reset();
    }

    Folder folder;
    std::string key;
    int version;
    const ClassSources& sources;
    std::string javaHome;
    bool preview;
    const SystemZlib& zlib;
};

// The checks that need no folder: where they fail, writing could not pay off or would take what
// is not the launcher's.
void checkRuntime(const std::string& javaHome, int version) {
    if (version < 13) {
        skip(tstrings::any() << "runtime feature version " << version
                             << " keeps no application classes (13 or later does)");
    }
    // Without its base archives the runtime has no class sharing to build on.
    for (const char* base : {"lib/server/classes.jsa", "lib/server/classes_nocoops.jsa"}) {
        const std::string file = FileUtils::joinPath(javaHome, base);
        if (!FileUtils::isFileExists(file)) {
            skip("no base archive " + quoted(file));
        }
    }
    // The assembler runs the runtime's own java.
    const std::string java = FileUtils::joinPath(javaHome, "bin/java");
    if (!FileUtils::isExecutableFile(java)) {
        skip(quoted(java) + " cannot be run");
    }
}

} // namespace

StartupCache::~StartupCache() = default;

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

std::unique_ptr<StartupCache> StartupCache::prepare(const CfgFile& cfg,
                                                    const ClassSources& configured,
                                                    const std::string& jvmLibPath,
                                                    const std::string& launcherPath,
                                                    const Request& request) {
    const bool preview = request.mode == Mode::Preview;
    const CfgFile::Properties& app = cfg.getProperties(SectionName::Application);
    const auto it = app.find(PropertyName::startupcache);
    if (it == app.end() || !CfgFile::asBoolean(*it)) {
        return nullptr;
    }
    // What the JVM reads, resolved only now that the cache is on.
    ClassSources sources = configured;
    sources.resolve(ClassSources::Environment::current());
    std::unique_ptr<StartupCache> cache;
    try {
        cache.reset(new StartupCache());
        std::string why;
        const std::string packageFolder =
            UserPlaces::userFolder(UserPlaces::Kind::Cache, request.packageName, why);
        if (packageFolder.empty()) {
            skip(why);
        }
        const std::string folderPath = FileUtils::joinPath(packageFolder, "startup-cache");
        const std::string javaHome = javaHomeOf(jvmLibPath);
        std::unique_ptr<SystemZlib> zlib;
        try {
            zlib.reset(new SystemZlib());
        } catch (const std::runtime_error& e) {
            skip(std::string("zlib is not there: ") + e.what());
        }
        const Key madeKey = makeKey(sources, javaHome, *zlib);
        CACHE_TRACE("key " << madeKey.hash << " in " << quoted(folderPath) << ", over "
                           << madeKey.lines.size() << " parts:");
        for (const std::string& line : madeKey.lines) {
            CACHE_TRACE("  " << line);
        }
        std::string how;
        if (translocation::isTranslocated(launcherPath, how)) {
            skip("the application runs translocated (" + how + "), from " + quoted(launcherPath) +
                 ": its path may change at every start");
        }
        checkRuntime(javaHome, madeKey.featureVersion);
        CACHE_TRACE("runtime feature version " << madeKey.featureVersion
                                               << ": a static archive from a class list");
        checkHomeOwner(SysInfo::getEnvVariable(std::nothrow, "HOME", ""));
        if (!preview) {
            makeFolders(packageFolder, folderPath);
        } else if (!FileUtils::isFileExists(folderPath)) {
            skip("no folder " + quoted(folderPath) + " yet: a start would make it and record");
        }
        Plan plan(folderPath, madeKey.hash, madeKey.featureVersion, sources, javaHome, preview,
                  *zlib);
        plan.decide();
        cache->jvmOptions = plan.options;
        if (!preview) {
            cache->file = std::move(plan.file);
            cache->lock = std::move(plan.lock);
        }
    } catch (const Skip& s) {
        CACHE_TRACE("not used: " << s.why);
        if (cache) {
            cache->jvmOptions.clear();
            cache->file.reset();
            cache->lock.reset();
        }
    } catch (...) {
        // The cache never fails a start: whatever went wrong, the start goes on without it.
        reportCurrentException(TARNWICK_SOURCE_CODE_POS);
        if (cache) {
            cache->jvmOptions.clear();
            cache->file.reset();
            cache->lock.reset();
        }
    }
    return cache;
}
