// The start-up cache's key; see StartupCacheKey.h.
#include "StartupCacheKey.h"

#include "CfgFile.h"
#include "ClassSources.h"
#include "Errors.h"
#include "Paths.h"
#include "StartupCache.h"
#include "Strings.h"
#include "SysInfo.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace startup_cache {

void skip(const std::string& why) {
    throw Skip{why};
}

std::string quoted(const std::string& path) {
    return "\"" + tstrings::escapeControlChars(path) + "\"";
}

std::string failedCall(const std::string& call, const std::string& arg) {
    const std::string error = lastCRTError();
    return call + "(" + tstrings::escapeControlChars(arg) + ") failed. Error: " + error;
}

long long nanoseconds(const struct timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

std::string hashKey(const std::string& text) {
    uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    static const char digits[] = "0123456789abcdef";
    std::string key(16, '0');
    for (int i = 15; i >= 0; --i, h >>= 4) {
        key[static_cast<size_t>(i)] = digits[h & 15];
    }
    return key;
}

std::string readSmallFile(const std::string& path, size_t max) {
    std::string why;
    const int fd = FileUtils::openRegularFile(path, why);
    if (fd < 0) {
        skip("cannot read " + quoted(path) + ": " + why);
    }
    const FileUtils::FileDescriptor owner(fd);
    std::string bytes;
    char chunk[4096];
    while (bytes.size() < max) {
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            skip(failedCall("read", path));
        }
        if (n == 0) {
            break;
        }
        bytes.append(chunk, static_cast<size_t>(n));
    }
    return bytes;
}

namespace {

// Options with which the user chooses class sharing, or passes options the launcher cannot see:
// the cache keeps out of their way.
const char* const sharingOptions[] = {
    "Xshare",          "SharedArchiveFile",   "ArchiveClassesAtExit",    "AutoCreateSharedArchive",
    "UseSharedSpaces", "SharedClassListFile", "DumpLoadedClassList",     "AOTCache",
    "AOTMode",         "AOTConfiguration",    "DynamicDumpSharedSpaces", "RecordDynamicDumpInfo",
    "-XX:Flags=",      "-XX:VMOptionsFile=",
};

// Variables through which the JVM takes options from the environment.
const char* const optionVariables[] = {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS"};

// "size mtime ctime inode" of an entry: a rebuilt jar changes at least one of them, even when
// it keeps its size and its modification time.
std::string stamp(const struct stat& st) {
#ifdef __APPLE__
    const struct timespec& mtime = st.st_mtimespec;
    const struct timespec& ctime = st.st_ctimespec;
#else
    const struct timespec& mtime = st.st_mtim;
    const struct timespec& ctime = st.st_ctim;
#endif
    return tstrings::any() << static_cast<long long>(st.st_size) << " " << nanoseconds(mtime) << " "
                           << nanoseconds(ctime) << " "
                           << static_cast<unsigned long long>(st.st_ino);
}

// 64-bit FNV-1a: the folder is the user's own, so the key needs no defence against a forger.
// The text the key is taken over, one line per part.
class KeyText {
public:
    void add(const std::string& label, const std::string& value) {
        lines.push_back(label + " " + tstrings::escapeControlChars(value));
        text += lines.back() + '\n';
    }

    // An entry the JVM reads classes from; a missing one counts as missing, as it may appear.
    void addFile(const std::string& label, const std::string& path) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            add(label, path + " missing");
        } else if (S_ISDIR(st.st_mode)) {
            // An archive is made from jars only: the JVM refuses to dump with a folder of classes.
            skip(label + " " + quoted(path) + " is a directory");
        } else {
            add(label, path + " " + stamp(st));
        }
    }

    // A module path entry: a jar, or a folder of jars.
    void addModulePathEntry(const std::string& path) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            addFile("module", path);
            return;
        }
        DIR* const dir = ::opendir(path.c_str());
        if (!dir) {
            skip(failedCall("opendir", path));
        }
        std::vector<std::string> names;
        while (const struct dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        add("module-dir", path);
        for (const std::string& name : names) {
            addFile("module", FileUtils::joinPath(path, name));
        }
    }

    const std::string& get() const { return text; }
    const std::vector<std::string>& getLines() const { return lines; }

private:
    std::string text;
    std::vector<std::string> lines;
};

std::vector<std::string> pathEntries(const std::string& list) {
    std::vector<std::string> entries;
    tstrings::split(entries, list, std::string(1, FileUtils::pathSeparator), tstrings::DropEmpty);
    return entries;
}

void checkNoSharingOption(const std::string& option, const std::string& where) {
    for (const char* name : sharingOptions) {
        if (option.find(name) != std::string::npos || (!option.empty() && option[0] == '@')) {
            skip(where + " option [" + tstrings::escapeControlChars(option) +
                 "] chooses class sharing itself or may");
        }
    }
}

// Everything that makes an archive valid, and the runtime's feature version.
KeyText keyText(const ClassSources& sources, const std::string& javaHome, int& version) {
    KeyText key;
    key.add("format", "1");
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

    for (const std::string& modulePath : sources.modulePaths) {
        for (const std::string& entry : pathEntries(modulePath)) {
            key.addModulePathEntry(entry);
        }
    }
    // Without a class path of its own the JVM takes the variable's.
    const std::string classPath = !sources.classPath.empty()
                                      ? sources.classPath
                                      : SysInfo::getEnvVariable(std::nothrow, "CLASSPATH", "");
    for (const std::string& entry : pathEntries(classPath)) {
        key.addFile("class-path", entry);
    }
    if (sources.mainJar) {
        key.addFile("main-jar", *sources.mainJar);
    }
    if (sources.mainClass) {
        key.add(PropertyName::mainclass.name(), *sources.mainClass);
    }
    if (sources.mainModule) {
        key.add(PropertyName::mainmodule.name(), *sources.mainModule);
    }

    for (const std::string& option : sources.javaOptions) {
        checkNoSharingOption(option, "java-options");
        key.add("option", option);
    }
    for (const char* name : optionVariables) {
        if (SysInfo::isEnvVariableSet(name)) {
            const std::string value = SysInfo::getEnvVariable(std::nothrow, name, "");
            checkNoSharingOption(value, name);
            key.add(name, value);
        }
    }
    return key;
}

} // namespace

Key makeKey(const ClassSources& sources, const std::string& javaHome) {
    Key key;
    const KeyText text = keyText(sources, javaHome, key.featureVersion);
    key.hash = hashKey(text.get());
    key.lines = text.getLines();
    return key;
}

} // namespace startup_cache
