// What the bundle tool's tests share: the tool and the suite's layout script run in a clean
// environment, the JDK's tools, jars made at test time, a tree listing, a property list read back
// and small Mach-O files that say what a Mac reads from a launcher's header.
#ifndef TARNWICK_BUNDLE_TOOL_H
#define TARNWICK_BUNDLE_TOOL_H

#include "LauncherHarness.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <unistd.h>

namespace bundle_tool {

namespace fs = std::filesystem;
using harness::Lines;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;

inline bool isExecutable(const std::string& path) {
    return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

// A tool found when the build was configured, else in the usual places.
inline std::string tool(const std::string& configured, const std::string& name) {
    if (isExecutable(configured)) {
        return configured;
    }
    for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"}) {
        if (isExecutable(std::string(dir) + "/" + name)) {
            return std::string(dir) + "/" + name;
        }
    }
    return std::string();
}

// The JDK that javac belongs to, or "" when there is none.
inline std::string jdkHome() {
    const std::string javac = tool(BUNDLE_JAVAC, "javac");
    return javac.empty() ? javac : fs::canonical(javac).parent_path().parent_path().string();
}

// Python as the tool runs it: nothing from the caller's environment that would change what it
// loads or prints, and the JDK of this build for jlink.
inline ProcessOptions pythonOptions() {
    ProcessOptions o;
    o.env = testing_support::withoutSwitches();
    o.env["JAVA_HOME"] = jdkHome();
    return o;
}

// A copy of the tool in a checkout of its own, without the build: tools/make-bundle, its package
// and cmake/macos-minimum, which it reads.
inline void copyTool(const std::string& repo) {
    const fs::path tools = fs::path(TARNWICK_MAKE_BUNDLE).parent_path();
    testing_support::makeDirs(repo + "/tools");
    testing_support::makeDirs(repo + "/cmake");
    fs::copy_file(TARNWICK_MAKE_BUNDLE, repo + "/tools/make-bundle");
    fs::copy(tools / "make_bundle", repo + "/tools/make_bundle", fs::copy_options::recursive);
    fs::copy_file(tools.parent_path() / "cmake/macos-minimum", repo + "/cmake/macos-minimum");
}

// tools/make-bundle as a user runs it.
inline ProcessResult makeBundle(const Lines& options, const ProcessOptions& o = pythonOptions()) {
    Lines argv = {TARNWICK_MAKE_BUNDLE};
    return testing_support::runProcess(argv + options, o);
}

// The suite's layout script: the tool's options and the suite's own (--vek...).
inline ProcessResult layOut(const Lines& options) {
    Lines argv = {TARNWICK_LAY_OUT_BUNDLE};
    return testing_support::runProcess(argv + options, pythonOptions());
}

// The warning every bundle made with a launcher built for this machine gets.
inline std::string launcherWarning(const std::string& launcher) {
    return "make-bundle: warning: --launcher " + launcher +
           ": not a Mach-O executable (an ELF file): the bundle starts only on this kind of "
           "machine (Linux x86_64), not on a Mac\n";
}

// Every entry below dir, by its path relative to dir, links not followed.
inline std::map<std::string, fs::file_status> tree(const std::string& dir) {
    std::map<std::string, fs::file_status> entries;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
        entries[e.path().lexically_relative(dir).string()] = e.symlink_status();
    }
    return entries;
}

// Every path below dir, sorted; none when there is no dir.
inline Lines paths(const std::string& dir) {
    Lines out;
    if (fs::exists(dir)) {
        for (const auto& entry : tree(dir)) {
            out.push_back(entry.first);
        }
    }
    return out;
}

// The names in dir, sorted.
inline Lines names(const std::string& dir) {
    Lines out;
    for (const auto& e : fs::directory_iterator(dir)) {
        out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// key=type:value for each entry of the property list at path, as a plist reader sees it.
inline Lines readPlist(const std::string& path) {
    const std::string python = tool(BUNDLE_PYTHON, "python3");
    EXPECT_FALSE(python.empty()) << "no python3";
    const ProcessResult r =
        testing_support::runProcess({python, "-c",
                                     "import plistlib, sys\n"
                                     "with open(sys.argv[1], 'rb') as f:\n"
                                     "    info = plistlib.load(f)\n"
                                     "for k, v in sorted(info.items()):\n"
                                     "    print('%s=%s:%s' % (k, type(v).__name__, v))\n",
                                     path},
                                    pythonOptions());
    EXPECT_EQ(r.status, 0) << r.err;
    return harness::splitLines(r.out);
}

// Runs a JDK tool; the test fails when it does.
inline void run(const Lines& argv) {
    const ProcessResult r = testing_support::runProcess(argv);
    ASSERT_EQ(r.status, 0) << argv[0] << " failed:\n" << r.out << r.err;
}

// A jar of the files below dir, with this main class in its manifest unless it is empty.
inline void makeJar(const std::string& file, const std::string& dir,
                    const std::string& mainClass = "") {
    const std::string jar = tool(BUNDLE_JAR, "jar");
    ASSERT_FALSE(jar.empty()) << "no jar tool: install a JDK";
    Lines argv = {jar, "--create", "--file", file};
    if (!mainClass.empty()) {
        argv = argv + Lines{"--main-class", mainClass};
    }
    run(argv + Lines{"-C", dir, "."});
}

// A modular jar of one module whose class pkg.Name (given as "pkg.Name") does nothing; with
// mainClass, the module names it as its main class (module-info's ModuleMainClass).
inline void makeModularJar(const std::string& file, const std::string& dir,
                           const std::string& module, const std::string& cls, bool mainClass) {
    const std::string javac = tool(BUNDLE_JAVAC, "javac");
    const std::string jar = tool(BUNDLE_JAR, "jar");
    ASSERT_FALSE(javac.empty() || jar.empty()) << "no javac or jar: install a JDK";
    const std::string pkg = cls.substr(0, cls.rfind('.'));
    const std::string simple = cls.substr(cls.rfind('.') + 1);
    std::string pkgDir = pkg;
    std::replace(pkgDir.begin(), pkgDir.end(), '.', '/');
    testing_support::writeFile(dir + "/src/module-info.java",
                               "module " + module + " { exports " + pkg + "; }\n");
    testing_support::writeFile(dir + "/src/" + pkgDir + "/" + simple + ".java",
                               "package " + pkg + ";\npublic class " + simple +
                                   " { public static void main(String[] a) {} }\n");
    run({javac, "-d", dir + "/classes", dir + "/src/module-info.java",
         dir + "/src/" + pkgDir + "/" + simple + ".java"});
    testing_support::makeDirs(fs::path(file).parent_path().string());
    Lines argv = {jar, "--create", "--file", file};
    if (mainClass) {
        argv = argv + Lines{"--main-class", cls};
    }
    run(argv + Lines{"-C", dir + "/classes", "."});
}

// ---- Mach-O headers -------------------------------------------------------------------------

inline void putLe(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

inline void putBe(std::string& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

constexpr uint32_t cpuX86_64 = 0x01000007;
constexpr uint32_t cpuArm64 = 0x0100000C;

// A 64-bit executable's header with one LC_BUILD_VERSION naming the minimum macOS major.minor.
inline std::string thinMachO(uint32_t cpu, unsigned major, unsigned minor) {
    std::string out;
    for (uint32_t v : {0xFEEDFACFu, cpu, cpu == cpuX86_64 ? 3u : 0u, 2u, 1u, 24u, 0u, 0u}) {
        putLe(out, v);
    }
    for (uint32_t v : {0x32u, 24u, 1u, (major << 16) | (minor << 8), 0u, 0u}) {
        putLe(out, v);
    }
    return out;
}

// A universal file of these thin ones, each at a page boundary.
inline std::string fatMachO(const std::vector<std::pair<uint32_t, std::string>>& slices) {
    std::string out;
    putBe(out, 0xCAFEBABE);
    putBe(out, static_cast<uint32_t>(slices.size()));
    uint32_t offset = 4096;
    for (const auto& [cpu, data] : slices) {
        for (uint32_t v :
             {cpu, cpu == cpuX86_64 ? 3u : 0u, offset, static_cast<uint32_t>(data.size()), 12u}) {
            putBe(out, v);
        }
        offset += 4096;
    }
    for (const auto& slice : slices) {
        out.resize(out.size() + (4096 - out.size() % 4096) % 4096, '\0');
        out += slice.second;
    }
    return out;
}

inline std::string universalLauncher(unsigned major = 11, unsigned minor = 0) {
    return fatMachO({{cpuX86_64, thinMachO(cpuX86_64, major, minor)},
                     {cpuArm64, thinMachO(cpuArm64, major, minor)}});
}

// A runtime home as a Mac's, as small as the check passes: bin/java and the launcher library as
// universal Mach-O headers, lib/modules and the class-data archive.
inline void macRuntime(const std::string& home) {
    for (const char* rel : {"bin/java", "lib/libvek.dylib"}) {
        testing_support::writeFile(home + "/" + rel, universalLauncher());
    }
    testing_support::writeFile(home + "/lib/modules", "class library\n");
    testing_support::writeFile(home + "/lib/server/classes.jsa", "archive\n");
}

} // namespace bundle_tool

#endif
