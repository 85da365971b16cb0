// bundle-command-line BUNDLE.app/Contents/MacOS/NAME: what that launcher would start, prepared by
// the launcher's own start (BundleStart) with a preview of the start-up cache: the runtime
// directory the launcher library was found under, then every argument of the JVM command line,
// each followed by a NUL byte. It reads what that start would read, the user's configuration
// (~/Library/Application Support/<package>/NAME.cfg) included, writes nothing and stops before
// the runtime's library is loaded, so it runs on any machine. Where the start would fail, it
// writes the launcher's own line and exits with its status. `make-bundle --check` reports with
// it.
#include "BundleStart.h"
#include "Errors.h"
#include "JvmLauncher.h"
#include "Strings.h"
#include "SysInfo.h"
#include "app.h"

#include <cstdio>
#include <memory>

namespace {

const char* givenPath = nullptr;

void put(const std::string& field) {
    if (std::fwrite(field.c_str(), 1, field.size() + 1, stdout) != field.size() + 1) {
        TARNWICK_THROW(failedCall("fwrite", "stdout"));
    }
}

void printCommandLine() {
    // The bundle's launcher's path as that launcher finds its own.
    std::string runtimeDir;
    const std::unique_ptr<Jvm> jvm =
        BundleStart::prepareJvm(SysInfo::canonicalPath(givenPath), StartupCache::Mode::Preview,
                                TARNWICK_SOURCE_CODE_POS, &runtimeDir);
    put(runtimeDir);
    for (const std::string& arg : jvm->getArgs()) {
        put(arg);
    }
    if (std::fflush(stdout) != 0) {
        TARNWICK_THROW(failedCall("fflush", "stdout"));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: bundle-command-line BUNDLE.app/Contents/MacOS/NAME\n", stderr);
        return 2;
    }
    givenPath = argv[1];
    // The bundle's default arguments count, as for a start without any.
    SysInfo::argc = 1;
    SysInfo::argv = argv;
    return app::launch(std::nothrow, printCommandLine, nullptr);
}
