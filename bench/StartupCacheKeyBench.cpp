// The start-up cache's key, which every start with the cache on computes: a class path of N jars,
// each with a deflated manifest whose Class-Path names the next jar and a missing one, and a
// wildcard folder of N/5 more; the case with N = 50 is the one to quote.
//
//   startup_cache_key_bench [benchmark options]   the benchmark
//   startup_cache_key_bench --once N              one key over N jars, for callgrind
#include "ClassSources.h"
#include "StartupCacheKey.h"
#include "SystemZlib.h"
#include "TestZip.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opened once, as a start with the cache opens it once.
const SystemZlib* const zlibLib = new SystemZlib();
const SystemZlib& zlib = *zlibLib;

std::string tempDir;

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

// The jars of an application of n jars of some 40 classes each; the sources that name them.
ClassSources application(int n) {
    const std::string dir = tempDir + "/app" + std::to_string(n);
    if (::mkdir(dir.c_str(), 0700) != 0 || ::mkdir((dir + "/ext").c_str(), 0700) != 0) {
        throw std::runtime_error("cannot make " + dir);
    }
    ClassSources sources;
    for (int i = 0; i < n + n / 5; ++i) {
        const bool ext = i >= n;
        std::vector<test_zip::Entry> entries = {
            {"META-INF/", ""},
            {"META-INF/MANIFEST.MF",
             test_zip::manifest("Created-By: 17 (bench)\r\nClass-Path: j" + std::to_string(i + 1) +
                                ".jar missing" + std::to_string(i) + ".jar\r\n"),
             true}};
        for (int c = 0; c < 40; ++c) {
            entries.push_back(
                {"com/example/p" + std::to_string(i) + "/C" + std::to_string(c) + ".class",
                 std::string(2000, static_cast<char>('a' + c % 26)), true});
        }
        const std::string jar = dir + (ext ? "/ext/j" : "/j") + std::to_string(i) + ".jar";
        writeFile(jar, test_zip::zip(entries));
        if (!ext) {
            sources.classPath += jar + ":";
        }
    }
    sources.classPath += dir + "/ext/*";
    sources.mainClass = "com.example.p0.C0";
    sources.javaOptions = {"-Xmx512m", "-Dapp.mode=production"};
    return sources;
}

std::string runtime() {
    const std::string home = tempDir + "/runtime";
    ::mkdir(home.c_str(), 0700);
    writeFile(home + "/release", "JAVA_VERSION=\"17.0.15\"\n");
    return home;
}

void BM_Key(benchmark::State& state) {
    static std::map<int, ClassSources> made; // each size laid out once, for every repetition
    const int n = static_cast<int>(state.range(0));
    if (!made.count(n)) {
        made[n] = application(n);
    }
    const ClassSources& sources = made[n];
    const std::string home = runtime();
    size_t lines = 0;
    for (auto _ : state) {
        const startup_cache::Key key = startup_cache::makeKey(sources, home, zlib);
        lines = key.lines.size();
        benchmark::DoNotOptimize(key.hash);
    }
    state.counters["key_lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_Key)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/tarnwick-key-bench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        return 1;
    }
    tempDir = pattern;
    int status = 0;
    if (argc == 3 && std::strcmp(argv[1], "--once") == 0) {
        const ClassSources sources = application(std::atoi(argv[2]));
        const std::string home = runtime();
        status = startup_cache::makeKey(sources, home, zlib).hash.empty();
    } else {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    const std::string rm = "rm -rf '" + tempDir + "'";
    status |= std::system(rm.c_str()) != 0;
    return status;
}
