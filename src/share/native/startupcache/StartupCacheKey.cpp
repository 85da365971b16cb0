// The start-up cache's key; see StartupCacheKey.h.
#include "StartupCacheKey.h"

#include "CfgFile.h"
#include "ClassSources.h"
#include "Errors.h"
#include "Files.h"
#include "JarManifest.h"
#include "Logging.h"
#include "Paths.h"
#include "StartupCache.h"
#include "Strings.h"
#include "SysInfo.h"
#include "SystemZlib.h"

#include <algorithm>
#include <cstdint>
#include <set>

namespace startup_cache {

void skip(const std::string& why) {
    throw Skip{why};
}

std::string quoted(const std::string& path) {
    return "\"" + tstrings::escapeControlChars(path) + "\"";
}

// 64-bit FNV-1a: the folder is the user's own, so the key needs no defence against a forger.
std::string hashKey(const std::string& text) {
    uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return tstrings::toHex(h, 16);
}

std::string readSmallFile(const std::string& path, size_t max) {
    std::string why;
    const int fd = FileUtils::openRegularFile(path, why);
    if (fd < 0) {
        skip("cannot read " + quoted(path) + ": " + why);
    }
    const FileUtils::FileDescriptor owner(fd);
    std::string bytes;
    if (FileUtils::readBounded(fd, max, bytes) == FileUtils::ReadEnd::Error) {
        skip(failedCall("read", path));
    }
    return bytes;
}

namespace {

// Options with which the user chooses class sharing: the cache keeps out of their way.
const char* const sharingOptions[] = {
    "Xshare",          "SharedArchiveFile",   "ArchiveClassesAtExit",    "AutoCreateSharedArchive",
    "UseSharedSpaces", "SharedClassListFile", "DumpLoadedClassList",     "AOTCache",
    "AOTMode",         "AOTConfiguration",    "DynamicDumpSharedSpaces", "RecordDynamicDumpInfo",
};

// "size mtime ctime inode" of an entry: a rebuilt jar changes at least one of them, even when
// it keeps its size and its modification time.
std::string stamp(const FileUtils::FileInfo& info) {
    return std::to_string(info.size) + " " + std::to_string(info.mtime) + " " +
           std::to_string(info.ctime) + " " + std::to_string(info.inode);
}

// The most jars named by manifests that the key follows: far above any application's, and the
// end of a chain that never ends (each link a jar of its own, or names of missing ones).
const size_t maxManifestJars = 10000;

// Whether a class-path entry is a wildcard, "dir/*" or "*" for the current folder, and then what
// its jars' paths start with: the java launcher takes no other form, and an entry of that very
// name as itself. "lib/*" => "lib/"; "*" => ""; "/*" => "/"; "lib/*.jar" => no wildcard
bool isWildcard(const std::string& entry, std::string& prefix) {
    if (entry != "*" && !tstrings::endsWith(entry, "/*")) {
        return false;
    }
    FileUtils::FileInfo info;
    if (FileUtils::fileInfo(entry, info)) {
        return false;
    }
    prefix = entry.substr(0, entry.size() - 1);
    return true;
}

// What a wildcard stands for: the names ending in ".jar" or ".JAR", not those holding the path
// separator (they could not be told apart in the class path).
bool isWildcardJar(const std::string& name) {
    return name.size() >= 4 &&
           (tstrings::endsWith(name, ".jar") || tstrings::endsWith(name, ".JAR")) &&
           name.find(FileUtils::pathSeparator) == std::string::npos;
}

// The text the key is taken over, one line per part.
class KeyText {
public:
    explicit KeyText(const SystemZlib& zlib) : zlib(zlib) {}

    void add(const std::string& label, const std::string& value) {
        lines.push_back(label + " " + tstrings::escapeControlChars(value));
        text += lines.back() + '\n';
    }

    // An entry the JVM reads classes from; a missing one counts as missing, as it may appear.
    // True when it is there (and no folder).
    bool addFile(const std::string& label, const std::string& path, FileUtils::FileInfo& info) {
        if (!FileUtils::fileInfo(path, info)) {
            add(label, path + " missing");
            return false;
        }
        if (info.kind == FileUtils::FileInfo::Kind::Directory) {
            // An archive is made from jars only: the JVM refuses to dump with a folder of classes.
            skip(label + " " + quoted(path) + " is a directory");
        }
        add(label, path + " " + stamp(info));
        return true;
    }

    void addFile(const std::string& label, const std::string& path) {
        FileUtils::FileInfo info;
        addFile(label, path, info);
    }

    // A module path entry: a jar, or a folder of jars. The JVM reads no manifest's Class-Path
    // there.
    void addModulePathEntry(const std::string& path) {
        FileUtils::FileInfo info;
        if (!FileUtils::fileInfo(path, info) || info.kind != FileUtils::FileInfo::Kind::Directory) {
            addFile("module", path);
            return;
        }
        std::vector<std::string> names;
        if (!FileUtils::listFolder(path, names)) {
            skip(failedCall("opendir", path));
        }
        add("module-dir", path);
        for (const std::string& name : names) {
            addFile("module", FileUtils::joinPath(path, name));
        }
    }

    // A class path entry: a jar, or a wildcard for the jars in a folder.
    void addClassPathEntry(const std::string& entry) {
        std::string prefix;
        if (!isWildcard(entry, prefix)) {
            addJar("class-path", entry);
            return;
        }
        std::vector<std::string> names;
        if (!FileUtils::listFolder(prefix.empty() ? "." : prefix, names)) {
            // It stands for nothing now, and for jars once the folder is there.
            add("class-path", entry + " missing");
            return;
        }
        add("class-path-wildcard", entry);
        for (const std::string& name : names) {
            if (isWildcardJar(name)) {
                addJar("class-path", prefix + name);
            }
        }
    }

    // A jar on the class path, then every jar that the Class-Path of its manifest names, and of
    // theirs, each once: the JVM reads them all, and checks no more than their sizes and times.
    void addJar(const std::string& label, const std::string& path) {
        struct Pending {
            std::string path;
            bool named; // by a manifest; else on the class path, whose jars the JVM resolves
        };
        std::vector<Pending> pending = {{path, false}};
        while (!pending.empty()) {
            const Pending jar = pending.back();
            pending.pop_back();
            FileUtils::FileInfo info;
            if (!addFile(jar.named ? "manifest-class-path" : label, jar.path, info) ||
                !followed.insert(jar.path).second) {
                continue;
            }
            if (info.kind != FileUtils::FileInfo::Kind::Regular) {
                LOG_TRACE("Startup cache: " << quoted(jar.path)
                                            << " is no regular file: no Class-Path read from it");
                continue;
            }
            const jar_manifest::ClassPath cp = jar_manifest::readClassPath(jar.path, zlib);
            if (cp.beyondBounds) {
                skip("cannot follow the manifest of " + quoted(jar.path) + ": " + cp.problem);
            }
            if (!cp.problem.empty()) {
                LOG_TRACE("Startup cache: no Class-Path read from " << quoted(jar.path) << ": "
                                                                    << cp.problem);
                continue;
            }
            // Relative values are resolved against the real place of a class-path jar (through
            // the links to it and above it: only a ".." can tell the two apart), and against the
            // place a manifest named for the jars it names.
            const std::string base =
                jar.named || !needsRealPath(jar.path, cp.entries) ? jar.path : realPathOf(jar.path);
            for (auto it = cp.entries.rbegin(); it != cp.entries.rend(); ++it) {
                std::string why;
                const std::string named = jar_manifest::resolve(base, *it, why);
                if (named.empty()) {
                    LOG_TRACE("Startup cache: the Class-Path entry ["
                              << tstrings::escapeControlChars(*it) << "] of " << quoted(jar.path)
                              << " names no local file: " << why);
                    continue;
                }
                if (followed.count(named) || !namedJars.insert(named).second) {
                    continue;
                }
                if (namedJars.size() > maxManifestJars) {
                    skip(tstrings::any()
                         << "manifests name more than " << maxManifestJars << " jars");
                }
                pending.push_back({named, true});
            }
        }
    }

    const std::string& get() const { return text; }
    const std::vector<std::string>& getLines() const { return lines; }

private:
    static bool needsRealPath(const std::string& path, const std::vector<std::string>& values) {
        FileUtils::FileInfo info;
        if (!FileUtils::fileInfo(path, info, false) ||
            info.kind == FileUtils::FileInfo::Kind::Link) {
            return true;
        }
        for (const std::string& value : values) {
            if (value.find("..") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    static std::string realPathOf(const std::string& path) {
        const std::string real = FileUtils::realPath(path);
        return real.empty() ? path : real;
    }

    const SystemZlib& zlib;
    std::string text;
    std::vector<std::string> lines;
    std::set<std::string> followed;  // jars whose manifests were read
    std::set<std::string> namedJars; // jars a manifest named
};

void checkNoSharingOption(const std::string& option, const std::string& where) {
    for (const char* name : sharingOptions) {
        if (option.find(name) != std::string::npos) {
            skip(where + " option [" + tstrings::escapeControlChars(option) +
                 "] chooses class sharing itself or may");
        }
    }
}

// Everything that makes an archive valid, and the runtime's feature version.
KeyText keyText(const ClassSources& sources, const std::string& javaHome, const SystemZlib& zlib,
                int& version) {
    KeyText key(zlib);
    key.add("format", "3");
    key.add("runtime", javaHome);
    const std::string releasePath = FileUtils::joinPath(javaHome, "release");
    const std::string release = readSmallFile(releasePath, FileUtils::maxReadFileSize);
    key.add("release", releasePath + " " + hashKey(release));
    version = StartupCache::featureVersion(release);
    for (const char* file :
         {"lib/server/libjvm.dylib", "lib/server/libjvm.so", "lib/server/classes.jsa",
          "lib/server/classes_nocoops.jsa", "lib/modules"}) {
        key.addFile("runtime-file", FileUtils::joinPath(javaHome, file));
    }

    const ClassSources::Jvm& jvm = sources.jvm;
    if (!jvm.unfollowed.empty()) {
        skip(jvm.unfollowed.front());
    }
    // Every source the JVM reads classes from, in its order; each jar with what its manifest
    // names where the JVM reads manifests.
    for (const std::string& entry : jvm.bootClassPath) {
        key.addFile("boot-class-path", entry);
    }
    for (const std::string& entry : jvm.modulePath) {
        key.addModulePathEntry(entry);
    }
    for (const std::string& module : jvm.addModules) {
        key.add("add-modules", module);
    }
    if (jvm.mainModule) {
        key.add("main-module", *jvm.mainModule);
    }
    for (const std::string& entry : jvm.classPath) {
        if (jvm.classPathOrigin == "app.mainjar") {
            key.addJar("main-jar", entry);
        } else {
            key.addClassPathEntry(entry);
        }
    }
    if (!jvm.classPath.empty()) {
        key.add("class-path-from", jvm.classPathOrigin);
    }
    for (const std::string& agent : jvm.javaAgents) {
        key.addJar("java-agent", agent);
    }
    if (sources.mainClass) {
        key.add(PropertyName::mainclass.name(), *sources.mainClass);
    }
    for (const ClassSources::Option& option : jvm.options) {
        const std::string text = option.text();
        checkNoSharingOption(text, option.origin);
        key.add("option", option.origin + " " + text);
    }
    return key;
}

} // namespace

Key makeKey(const ClassSources& sources, const std::string& javaHome, const SystemZlib& zlib) {
    Key key;
    const KeyText text = keyText(sources, javaHome, zlib, key.featureVersion);
    key.hash = hashKey(text.get());
    key.lines = text.getLines();
    return key;
}

} // namespace startup_cache
