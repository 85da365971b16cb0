// In-process costs of a start: reading the configuration, expanding its macros, building the
// command line from it, and packing that into the launcher-data record. Each large case runs at
// 1x and 10x its size; the closing summary prints the ratio of their CPU times (linear cost: at
// most 11) and the parser's throughput on typical content (at least 100 MB/s).
//
//   tarnwick_bench [benchmark options]   the benchmarks
//   tarnwick_bench --once N              each large step once on N properties and nothing else,
//                                        for counting its instructions under callgrind
#include "CfgFile.h"
#include "JvmLauncher.h"
#include "Logging.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Every file the benchmarks read lives here and goes when the run ends.
std::string tempDir;
std::vector<std::string> writtenFiles;

std::string writeFile(const std::string& name, const std::string& content) {
    const std::string path = tempDir + "/" + name;
    writtenFiles.push_back(path);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

// head, then filler, then tail: width bytes in all (or more when head and tail are longer).
std::string filled(const std::string& head, const std::string& tail, size_t width) {
    std::string s = head;
    if (s.size() + tail.size() < width) {
        s.append(width - s.size() - tail.size(), 'x');
    }
    return s + tail;
}

// A configuration line of width bytes, newline included.
std::string paddedLine(const std::string& head, const std::string& tail, size_t width) {
    return filled(head, tail, width - 1) + "\n";
}

// What a packaged application of some size carries: its jars on the class path, tuning and
// module options, a few arguments, and properties the launcher does not read.
std::string typicalContent() {
    std::string s = "[Application]\n"
                    "app.name=Foo\n"
                    "app.version=2.14.3\n"
                    "app.description=Foo desktop client\n"
                    "app.vendor=Example Software\n"
                    "app.mainclass=com.example.foo.desktop.FooApplication\n"
                    "app.classpath=$APPDIR/foo-desktop-2.14.3.jar\n";
    static const char* const jars[] = {
        "foo-core-2.14.3",      "foo-protocol-2.14.3",
        "foo-ui-2.14.3",        "foo-sync-2.14.3",
        "slf4j-api-2.0.9",      "logback-classic-1.4.11",
        "logback-core-1.4.11",  "jackson-databind-2.15.3",
        "jackson-core-2.15.3",  "jackson-annotations-2.15.3",
        "guava-32.1.3-jre",     "failureaccess-1.0.1",
        "commons-lang3-3.13.0", "commons-io-2.15.0",
        "commons-codec-1.16.0", "httpclient5-5.2.1",
        "httpcore5-5.2.3",      "httpcore5-h2-5.2.3",
        "sqlite-jdbc-3.44.0.0", "flatlaf-3.2.5",
        "miglayout-swing-11.2", "miglayout-core-11.2",
        "jna-5.13.0",           "jna-platform-5.13.0",
        "bcprov-jdk18on-1.77",  "bcpkix-jdk18on-1.77",
        "protobuf-java-3.25.1", "caffeine-3.1.8",
        "checker-qual-3.37.0",  "error_prone_annotations-2.21.1",
    };
    for (const char* jar : jars) {
        s += std::string("app.classpath=$APPDIR/lib/") + jar + ".jar\n";
    }
    s += "app.memory=auto\n"
         "app.identifier=com.example.foo.desktop\n"
         "app.updater.url=https://updates.example.com/foo/desktop/stable/appcast.xml\n"
         "\n[JavaOptions]\n";
    static const char* const options[] = {
        "-Xms64m",
        "-Xmx1024m",
        "-XX:+UseG1GC",
        "-XX:MaxGCPauseMillis=100",
        "-XX:+HeapDumpOnOutOfMemoryError",
        "-XX:HeapDumpPath=$ROOTDIR/../Logs",
        "-Xss2m",
        "-Dfile.encoding=UTF-8",
        "-Dapple.awt.application.appearance=system",
        "-Dapple.laf.useScreenMenuBar=true",
        "-Djava.library.path=$APPDIR/native:$ROOTDIR/Contents/Frameworks",
        "-Dfoo.home=$APPDIR",
        "-Dfoo.launcher.dir=$BINDIR",
        "-Dlogback.configurationFile=$APPDIR/conf/logback.xml",
        "--add-opens=java.desktop/sun.awt=ALL-UNNAMED",
        "--add-opens=java.desktop/sun.lwawt=ALL-UNNAMED",
        "--add-opens=java.desktop/sun.lwawt.macosx=ALL-UNNAMED",
        "--add-opens=java.base/java.lang=ALL-UNNAMED",
        "--add-opens=java.base/java.util=ALL-UNNAMED",
        "--add-exports=java.desktop/com.apple.eawt=ALL-UNNAMED",
        "--enable-native-access=ALL-UNNAMED",
    };
    for (const char* option : options) {
        s += std::string("java-options=") + option + "\n";
    }
    s += "\n[ArgOptions]\n"
         "arguments=--profile=default\n"
         "arguments=--log-dir=$ROOTDIR/../Logs\n"
         "arguments=--no-splash\n";
    return s;
}

// properties lines of 100 bytes each (100,000 make 10 MB): three tenths class path entries,
// six tenths java options, one tenth properties the launcher drops; each kept value names a macro.
std::string largeContent(size_t properties) {
    std::string s;
    s.reserve(properties * 100 + 256);
    s += "[Application]\napp.mainclass=com.example.Main\n";
    const size_t classpath = properties * 3 / 10;
    const size_t unknown = properties / 10;
    const size_t options = properties - classpath - unknown;
    char num[32];
    for (size_t i = 0; i < classpath; ++i) {
        std::snprintf(num, sizeof(num), "%07zu", i);
        s += paddedLine(std::string("app.classpath=$APPDIR/lib/module-") + num + "-", ".jar", 100);
    }
    s += "[JavaOptions]\n";
    for (size_t i = 0; i < options; ++i) {
        std::snprintf(num, sizeof(num), "%07zu", i);
        s +=
            paddedLine(std::string("java-options=-Dbench.property.") + num + "=$ROOTDIR/", "", 100);
    }
    for (size_t i = 0; i < unknown; ++i) {
        std::snprintf(num, sizeof(num), "%07zu", i);
        s += paddedLine(std::string("bench.unused.") + num + "=", "", 100);
    }
    return s;
}

// The launcher a start would pass, in the bundle the macros name.
const char* const benchLauncher = "/Applications/Foo.app/Contents/MacOS/Foo";

const CfgFile::Macros& macros() {
    static const CfgFile::Macros table = {
        {"$APPDIR", "/Applications/Foo.app/Contents/app"},
        {"$BINDIR", "/Applications/Foo.app/Contents/MacOS"},
        {"$ROOTDIR", "/Applications/Foo.app"},
    };
    return table;
}

// The file of a case, written on first use.
const std::string& typicalPath() {
    static const std::string path = writeFile("typical.cfg", typicalContent());
    return path;
}

const std::string& bundlePath() {
    static const std::string path = [] {
        std::ifstream in(TARNWICK_BENCH_BUNDLE_CFG, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (content.empty()) {
            throw std::runtime_error("cannot read " TARNWICK_BENCH_BUNDLE_CFG);
        }
        return writeFile("bundle.cfg", content);
    }();
    return path;
}

const std::string& largePath(size_t properties) {
    static std::map<size_t, std::string> paths;
    auto it = paths.find(properties);
    if (it == paths.end()) {
        it = paths
                 .emplace(properties, writeFile("large-" + std::to_string(properties) + ".cfg",
                                                largeContent(properties)))
                 .first;
    }
    return it->second;
}

long fileSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return static_cast<long>(in.tellg());
}

void loadFile(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        CfgFile cfg = CfgFile::load(path);
        benchmark::DoNotOptimize(cfg);
    }
    const long bytes = fileSize(path);
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["file_bytes"] = static_cast<double>(bytes);
}

void BM_LoadBundle(benchmark::State& state) {
    loadFile(state, bundlePath());
}
void BM_LoadTypical(benchmark::State& state) {
    loadFile(state, typicalPath());
}
void BM_LoadLarge(benchmark::State& state) {
    loadFile(state, largePath(static_cast<size_t>(state.range(0))));
}

void expand(benchmark::State& state, const std::string& path) {
    const CfgFile cfg = CfgFile::load(path);
    for (auto _ : state) {
        CfgFile expanded = cfg.expandMacros(macros());
        benchmark::DoNotOptimize(expanded);
    }
}

void BM_ExpandMacrosTypical(benchmark::State& state) {
    expand(state, typicalPath());
}
void BM_ExpandMacrosLarge(benchmark::State& state) {
    expand(state, largePath(static_cast<size_t>(state.range(0))));
}

void initJvm(benchmark::State& state, const std::string& path) {
    const CfgFile cfg = CfgFile::load(path).expandMacros(macros());
    for (auto _ : state) {
        Jvm jvm;
        jvm.initFromConfigFile(cfg, benchLauncher);
        benchmark::DoNotOptimize(jvm.getArgs().data());
    }
}

void BM_InitFromConfigFileTypical(benchmark::State& state) {
    initJvm(state, typicalPath());
}
void BM_InitFromConfigFileLarge(benchmark::State& state) {
    initJvm(state, largePath(static_cast<size_t>(state.range(0))));
}

// The record of the hand-off for a command line of range(0) arguments of 100 bytes each.
void BM_HandOffRecord(benchmark::State& state) {
    Jvm jvm;
    jvm.setJvmLibPath("/Applications/Foo.app/Contents/runtime/Contents/Home/lib/libvek.dylib");
    jvm.addEnvVariable("DYLD_LIBRARY_PATH", ":/Applications/Foo.app/Contents/app");
    char num[32];
    for (long i = 0; i < state.range(0); ++i) {
        std::snprintf(num, sizeof(num), "%07ld", i);
        jvm.addArgument(filled(std::string("-Dbench.argument.") + num + "=", "", 100));
    }
    for (auto _ : state) {
        int size = 0;
        JvmlLauncherData* data =
            jvmLauncherCreateJvmlLauncherData(jvmLauncherGetAPI(), jvm.exportLauncher(), &size);
        if (!data) {
            state.SkipWithError("no launcher-data record");
            break;
        }
        benchmark::DoNotOptimize(data);
        std::free(data);
    }
}

BENCHMARK(BM_LoadBundle);
BENCHMARK(BM_LoadTypical);
BENCHMARK(BM_LoadLarge)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandMacrosTypical);
BENCHMARK(BM_ExpandMacrosLarge)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InitFromConfigFileTypical);
BENCHMARK(BM_InitFromConfigFileLarge)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandOffRecord)->Arg(25)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Keeps, per benchmark, the fastest repetition's CPU time per iteration (the least disturbed on a
// busy machine) and its file size. With repetitions, only their aggregates reach the console.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    explicit SummaryReporter(bool color) : ConsoleReporter(color ? OO_ColorTabular : OO_Tabular) {}

    struct Result {
        double seconds = -1; // per iteration
        double fileBytes = 0;
    };

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1) {
                shown.push_back(run);
            }
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) {
                continue;
            }
            Result& r = results[run.run_name.function_name][run.run_name.args];
            // CPU time: a busy machine's preemptions do not count against either size.
            const double seconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
            if (r.seconds < 0 || seconds < r.seconds) {
                r.seconds = seconds;
            }
            const auto bytes = run.counters.find("file_bytes");
            if (bytes != run.counters.end()) {
                r.fileBytes = bytes->second.value;
            }
        }
        if (!shown.empty()) {
            ConsoleReporter::ReportRuns(shown);
        }
    }

    std::map<std::string, std::map<std::string, Result>> results;
};

void printSummary(const SummaryReporter& reporter) {
    std::printf("\nsummary: fastest repetition of each benchmark, CPU time\n");
    for (const auto& family : reporter.results) {
        for (const auto& instance : family.second) {
            const SummaryReporter::Result& r = instance.second;
            if (r.fileBytes > 0 && r.seconds > 0) {
                std::printf("summary: throughput %s%s%s: %.0f MB/s over %.0f bytes%s\n",
                            family.first.c_str(), instance.first.empty() ? "" : "/",
                            instance.first.c_str(), r.fileBytes / r.seconds / 1e6, r.fileBytes,
                            family.first == "BM_LoadTypical" ? " (target >= 100)" : "");
            }
        }
    }
    for (const auto& family : reporter.results) {
        for (const auto& small : family.second) {
            if (small.first.empty()) {
                continue;
            }
            const std::string tenfold = std::to_string(std::stol(small.first) * 10);
            const auto large = family.second.find(tenfold);
            if (large == family.second.end() || small.second.seconds <= 0) {
                continue;
            }
            const double ratio = large->second.seconds / small.second.seconds;
            std::printf("summary: CPU-time ratio %s/%s over /%s: %.2f (limit 11) %s\n",
                        family.first.c_str(), tenfold.c_str(), small.first.c_str(), ratio,
                        ratio <= 11.0 ? "ok" : "OVER");
        }
    }
}

// The large steps once each, in the order of a start, on a file of the given size.
int runOnce(size_t properties) {
    const CfgFile cfg = CfgFile::load(largePath(properties));
    const CfgFile expanded = cfg.expandMacros(macros());
    Jvm jvm;
    jvm.initFromConfigFile(expanded, benchLauncher);
    int size = 0;
    JvmlLauncherData* data =
        jvmLauncherCreateJvmlLauncherData(jvmLauncherGetAPI(), jvm.exportLauncher(), &size);
    const int status = data ? 0 : 1;
    std::free(data);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // TRACE lines would go to stdout through the default sink; the launcher runs with a
    // silent sink too unless TARNWICK_DEBUG is set.
    static NopLogAppender silent;
    Logger::defaultLogger().setAppender(silent);

    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarnwick-bench-XXXXXX";
    if (!::mkdtemp(&pattern[0])) {
        std::perror("mkdtemp");
        return 1;
    }
    tempDir = pattern;

    int status = 0;
    if (argc == 3 && std::string(argv[1]) == "--once") {
        status = runOnce(std::stoul(argv[2]));
    } else {
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
            status = 1;
        } else {
            SummaryReporter reporter(::isatty(STDOUT_FILENO) != 0);
            benchmark::RunSpecifiedBenchmarks(&reporter);
            benchmark::Shutdown();
            printSummary(reporter);
        }
    }

    for (const std::string& path : writtenFiles) {
        std::remove(path.c_str());
    }
    ::rmdir(tempDir.c_str());
    return status;
}
