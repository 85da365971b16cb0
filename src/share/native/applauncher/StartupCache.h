// The per-user start-up cache: a class-data archive of the application that the JVM maps at start
// instead of loading and verifying the same classes again. It lives in
// ~/Library/Caches/<package name>/ (0700) under a key over everything that makes it valid, and is
// turned on by "app.startupcache" in the configuration.
//
// The JVM punishes every wrong flag (a missing archive turns sharing off, a truncated one crashes
// it, an unwritable dump folder fails the exit), so a flag is given only when it is known to be
// harmless: an archive is used only when it is complete and readable, written only to a name of
// this process's own in a writable folder with room, and becomes the cache only when a later
// start finds its writer gone and the archive whole. Whatever the folder holds, a start with the
// cache runs as one without it, only faster; every decision shows in the diagnostics.
#ifndef TARNWICK_STARTUPCACHE_H
#define TARNWICK_STARTUPCACHE_H

#include <memory>
#include <string>
#include <vector>

class CfgFile;
struct ClassSources;

namespace FileUtils {
class FileDescriptor;
}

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
    // start, made once: the JVM options to add (none when the cache is skipped) and, while an
    // archive is written, the writer's lock, which this object holds until it is destroyed.
    // Never throws: a cache that cannot be used is skipped, with a TRACE line saying why.
    // sources: what the command line makes the JVM read; jvmLibPath: the runtime's launcher
    // library, in <java home>/lib or a folder below it.
    static std::unique_ptr<StartupCache> prepare(const CfgFile& cfg, const ClassSources& sources,
                                                 const std::string& jvmLibPath,
                                                 const Request& request);

    const std::vector<std::string>& getJvmOptions() const { return jvmOptions; }

    // The cache folder for this user and package, or "" with the reason in why: the package
    // name must be a single usable folder name, HOME set and absolute.
    // folder("/Users/a", "com.x") => "/Users/a/Library/Caches/com.x"; folder("/u", "..") => ""
    static std::string folder(const std::string* home, const std::string& packageName,
                              std::string& why);

    // The feature version in the JAVA_VERSION line of a runtime's "release" file, 0 when there
    // is none. "JAVA_VERSION=\"17.0.15\"" => 17; "JAVA_VERSION=\"1.8.0_402\"" => 8
    static int featureVersion(const std::string& releaseText);

private:
    StartupCache() = default;

    std::vector<std::string> jvmOptions;
    std::unique_ptr<FileUtils::FileDescriptor> writerLock;
};

#endif // TARNWICK_STARTUPCACHE_H
