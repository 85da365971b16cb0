// The jar reader on arbitrary files, as every cached start reads the jars it keys: nothing the
// file holds makes it crash or read past its bounds, and its answers agree with each other (a
// readable jar's Class-Path is that of its manifest; every value splits cleanly and resolves to
// an absolute path or to nothing with a reason). The input is written to one file per process,
// in TMPDIR, else /dev/shm, else /tmp.
#include "FuzzCheck.h"
#include "JarManifest.h"
#include "SystemZlib.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

using fuzzcheck::show;

std::string jarPath;
int jarFd = -1;
const SystemZlib* zlib = nullptr;

void removeJar() {
    ::unlink(jarPath.c_str());
}

void writeJar(const uint8_t* data, size_t size) {
    FUZZ_CHECK(::ftruncate(jarFd, 0) == 0, jarPath);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(jarFd, data + done, size - done, static_cast<off_t>(done));
        FUZZ_CHECK(n > 0, jarPath);
        done += static_cast<size_t>(n);
    }
}

void checkEntries(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
        FUZZ_CHECK(!entry.empty() && entry.find_first_of(" \t\f\r\n") == std::string::npos,
                   show(entry));
        std::string why;
        const std::string file = jar_manifest::resolve("/apps/lib/x.jar", entry, why);
        FUZZ_CHECK(file.empty() != why.empty(), show(entry) + " => " + show(file) + ", " + why);
        FUZZ_CHECK(file.empty() || file[0] == '/', show(entry) + " => " + show(file));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Rewritten at every run: a folder in memory makes the fuzzer ten times faster than a disk.
    const char* tmp = std::getenv("TMPDIR");
    const char* folder = tmp && *tmp ? tmp : ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string name = std::string(folder) + "/fuzz-jar-XXXXXX";
    jarFd = ::mkstemp(&name[0]);
    FUZZ_CHECK(jarFd >= 0, name);
    jarPath = name;
    std::atexit(removeJar);
    static const SystemZlib theZlib;
    zlib = &theZlib;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    writeJar(data, size);

    std::string problem;
    bool beyondBounds = false;
    const std::string manifest = jar_manifest::readManifest(jarPath, *zlib, problem, beyondBounds);
    FUZZ_CHECK(manifest.size() <= jar_manifest::maxManifestSize, std::to_string(manifest.size()));
    FUZZ_CHECK(problem.empty() || manifest.empty(), problem);
    FUZZ_CHECK(!beyondBounds || !problem.empty(), "beyond bounds without a problem");

    const jar_manifest::ClassPath cp = jar_manifest::readClassPath(jarPath, *zlib);
    FUZZ_CHECK(cp.problem == problem && cp.beyondBounds == beyondBounds,
               problem + " / " + cp.problem);
    if (problem.empty()) {
        FUZZ_CHECK(cp.entries == jar_manifest::classPathOf(manifest), show(manifest));
    } else {
        FUZZ_CHECK(cp.entries.empty(), problem);
    }
    checkEntries(cp.entries);

    // The input as a manifest too: the fuzzer reaches the parser's corners far sooner so.
    checkEntries(jar_manifest::classPathOf(std::string(reinterpret_cast<const char*>(data), size)));
    return 0;
}
