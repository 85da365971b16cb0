// The per-user start-up cache: a class-data archive of the application that the JVM maps at start
// instead of loading and verifying the same classes again. It lives in
// ~/Library/Caches/<package name>/startup-cache/ (0700) under a key over everything that makes it
// valid, and is turned on by "app.startupcache" in the configuration.
//
// No start waits for it: one start records the classes it loads, a later one starts an assembler
// of its own that makes the archive outside any start, and the starts after that use it. An
// archive is handed to the JVM only when its content is the one the assembler wrote, through a
// descriptor the launcher opened, so that nothing done to the folder afterwards can change what
// the JVM maps. Whatever the folder holds, a start with the cache runs as one without it, only
// faster; every decision shows in the diagnostics.
#ifndef TARNWICK_STARTUPCACHE_H
#define TARNWICK_STARTUPCACHE_H

#include <memory>
#include <string>
#include <vector>

class CfgFile;
struct ClassSources;

namespace FileUtils {
class FileDescriptor;
class LockFile;
} // namespace FileUtils

class StartupCache {
public:
    ~StartupCache();
    StartupCache(const StartupCache&) = delete;
    StartupCache& operator=(const StartupCache&) = delete;

    enum class Mode {
        Start,   // a start: may sweep, promote and write
        Preview, // what a start would add, for a report: creates, removes and writes nothing
    };

    // What a start asks of the cache besides its configuration.
    struct Request {
        std::string packageName; // names the cache's folder; empty: no cache
        Mode mode = Mode::Start;
    };

    // Null when the configuration does not turn the cache on. Otherwise the decisions of this
    // start, made once: the JVM options to add (none when the cache is skipped) and what they
    // name, which this object keeps open until it is destroyed: the archive the JVM maps, or the
    // class list it records and the key's lock.
    // Never throws: a cache that cannot be used is skipped, with a TRACE line saying why.
    // sources: the configuration's class sources, from which the command line is made; what
    // the JVM reads of them and of the environment is resolved here; jvmLibPath: the launcher
    // library of the runtime, in <java home>/lib or a folder below it; launcherPath: the
    // launcher's canonical path, whose translocation turns the cache off.
    static std::unique_ptr<StartupCache> prepare(const CfgFile& cfg, const ClassSources& sources,
                                                 const std::string& jvmLibPath,
                                                 const std::string& launcherPath,
                                                 const Request& request);

    const std::vector<std::string>& getJvmOptions() const { return jvmOptions; }

    // The feature version in the JAVA_VERSION line of a runtime's "release" file, 0 when there
    // is none. "JAVA_VERSION=\"17.0.15\"" => 17; "JAVA_VERSION=\"1.8.0_402\"" => 8
    static int featureVersion(const std::string& releaseText);

private:
    StartupCache() = default;

    std::vector<std::string> jvmOptions;
    std::unique_ptr<FileUtils::FileDescriptor> file; // the archive, or the class list recorded
    std::unique_ptr<FileUtils::LockFile> lock;       // the key's, while this start records
};

#endif // TARNWICK_STARTUPCACHE_H
