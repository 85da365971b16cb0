// bundle-command-line BUNDLE.app/Contents/MacOS/NAME: what that launcher would start, prepared by
// the launcher's own start (BundleStart) with a preview of the start-up cache: the runtime
// directory the launcher library was found under, then every argument of the JVM command line,
// each followed by a NUL byte. It reads what that start would read, the user's configuration
// (~/Library/Application Support/<package>/NAME.cfg) included, writes nothing and stops before
// the runtime's library is loaded, so it runs on any machine. Where the start would fail, it
// writes the launcher's own line and exits with its status. `make-bundle --check` reports with
// it, and with --class-sources (below) finds what the start reads its classes from.
#include "BundleStart.h"
#include "CfgFile.h"
#include "ClassSources.h"
#include "Errors.h"
#include "JvmLauncher.h"
#include "Strings.h"
#include "SysInfo.h"
#include "app.h"

#include <cstdio>
#include <cstring>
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

// With --class-sources: what that JVM reads its classes from, as the launcher's code reads the
// configuration, its java options and the environment, each a NAME and a VALUE field:
// class-path (each entry the JVM takes), class-path-origin, module-path (each entry), add-module
// (each), main-module (MODULE[/CLASS]), main-class, main-jar.
void printClassSources() {
    // The configuration alone: read also when the runtime's library is not there.
    const AppLauncher launcher =
        BundleStart::prepareLauncher(SysInfo::canonicalPath(givenPath), TARNWICK_SOURCE_CODE_POS);
    const std::unique_ptr<CfgFile> cfg(launcher.createCfgFile());
    const ClassSources sources = ClassSources::read(*cfg);
    const auto field = [](const char* name, const std::string& value) {
        put(name);
        put(value);
    };
    for (const std::string& entry : sources.jvm.classPath) {
        field("class-path", entry);
    }
    field("class-path-origin", sources.jvm.classPathOrigin);
    for (const std::string& entry : sources.jvm.modulePath) {
        field("module-path", entry);
    }
    for (const std::string& module : sources.jvm.addModules) {
        field("add-module", module);
    }
    if (sources.jvm.mainModule) {
        // The configuration's value names the class too; the JVM's may come from java-options.
        field("main-module", sources.mainModule && sources.mainModule->rfind(
                                                       *sources.jvm.mainModule + "/", 0) == 0
                                 ? *sources.mainModule
                                 : *sources.jvm.mainModule);
    }
    if (sources.mainClass) {
        field("main-class", *sources.mainClass);
    }
    if (sources.mainJar) {
        field("main-jar", *sources.mainJar);
    }
    if (std::fflush(stdout) != 0) {
        TARNWICK_THROW(failedCall("fflush", "stdout"));
    }
}

} // namespace

int main(int argc, char** argv) {
    const bool classSources = argc == 3 && std::strcmp(argv[1], "--class-sources") == 0;
    if (argc != 2 && !classSources) {
        std::fputs("usage: bundle-command-line [--class-sources] BUNDLE.app/Contents/MacOS/NAME\n",
                   stderr);
        return 2;
    }
    givenPath = argv[classSources ? 2 : 1];
    if (classSources) {
        SysInfo::argc = 1;
        SysInfo::argv = argv;
        return app::launch(std::nothrow, printClassSources, nullptr);
    }
    // The bundle's default arguments count, as for a start without any.
    SysInfo::argc = 1;
    SysInfo::argv = argv;
    return app::launch(std::nothrow, printCommandLine, nullptr);
}
