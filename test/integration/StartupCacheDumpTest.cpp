// What the start-up cache's dump and its check run with: of the start's options only those that
// decide which classes are archived or whether the archive fits (an allow-list), the class and
// module sources as the start's JVM reads them, the main module, and last the files the dump
// reads and writes.
#include "StartupCacheDump.h"

#include <gtest/gtest.h>

namespace {

typedef std::vector<std::string> Strings;

TEST(StartupCacheDump, PassesOnlyWhatDecidesTheArchive) {
    const struct {
        Strings args;
        bool passes;
    } cases[] = {
        {{"-XX:+UseSerialGC"}, true},
        {{"-XX:-UseCompressedOops"}, true},
        {{"-XX:+UseCompressedClassPointers"}, true},
        {{"-XX:+UseZGC"}, true},
        {{"-XX:+UnlockExperimentalVMOptions"}, true},
        {{"-XX:+UseCompactObjectHeaders"}, true},
        {{"-XX:ObjectAlignmentInBytes=16"}, true},
        {{"-Xmx40g"}, true},
        {{"-XX:MaxHeapSize=1g"}, true},
        {{"-XX:MaxRAMPercentage=50"}, true},
        {{"--enable-preview"}, true},
        {{"--add-opens", "java.base/java.lang=ALL-UNNAMED"}, true},
        {{"--add-exports=java.base/sun.nio.ch=ALL-UNNAMED"}, true},
        {{"--add-reads", "a=b"}, true},
        {{"--enable-native-access=ALL-UNNAMED"}, true},
        // What writes, runs or reports: never.
        {{"-Xlog:gc*:file=app-gc.log::filecount=0"}, false},
        {{"-Xlog:cds=info"}, false},
        {{"-javaagent:agent.jar"}, false},
        {{"-agentlib:jdwp=transport=dt_socket,server=y"}, false},
        {{"-agentpath:/x/libagent.so"}, false},
        {{"-XX:StartFlightRecording=filename=rec.jfr"}, false},
        {{"-XX:+HeapDumpOnOutOfMemoryError"}, false},
        {{"-XX:HeapDumpPath=/x"}, false},
        {{"-XX:ErrorFile=/x/hs_err.log"}, false},
        {{"-XX:OnError=rm -rf /"}, false},
        {{"-XX:OnOutOfMemoryError=kill"}, false},
        {{"-XX:+UseSerialGCX"}, false},
        {{"-XX:UseSerialGC=1"}, false},
        {{"-Xloggc:gc.log"}, false},
        {{"-verbose:class"}, false},
        {{"-Dx=1"}, false},
        {{"-Xss2m"}, false},
        {{"-Xms1g"}, false},
        {{"-XX:+PrintSharedArchiveAndExit"}, false},
        // Read from the class sources instead.
        {{"-cp", "a.jar"}, false},
        {{"--add-modules", "java.sql"}, false},
        {{"-Xbootclasspath/a:b.jar"}, false},
        {{"--module-path", "m"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(startup_cache::reachesDump({"java-options", c.args}), c.passes);
    }
}

ClassSources sourcesOf(const Strings& javaOptions, const std::string& classPath,
                       const std::optional<std::string>& mainModule,
                       const ClassSources::Environment& env = {}) {
    ClassSources sources;
    sources.javaOptions = javaOptions;
    sources.classPath = classPath;
    sources.mainModule = mainModule;
    if (!mainModule) {
        sources.mainClass = "p.Main";
    } else {
        sources.modulePaths = {"mods"};
    }
    sources.resolve(env);
    return sources;
}

TEST(StartupCacheDump, GetsTheSourcesAsTheStartHasThemAndItsFilesLast) {
    const ClassSources app =
        sourcesOf({"-Xlog:gc:file=gc.log", "-XX:+UseSerialGC", "-Xbootclasspath/a:boot.jar",
                   "--add-opens", "java.base/java.lang=ALL-UNNAMED", "-javaagent:ag.jar",
                   "-XX:SharedArchiveFile=/runtime/lib/server/classes.jsa"},
                  "a.jar:b.jar", std::nullopt, {"cp.jar", "-XX:-UseCompressedOops", "-Dx=1"});
    EXPECT_EQ(startup_cache::dumpArguments(app, 17, "L", "P"),
              (Strings{"-Xshare:dump", "-XX:-UseCompressedOops", "-XX:+UseSerialGC", "--add-opens",
                       "java.base/java.lang=ALL-UNNAMED", "-Xbootclasspath/a:boot.jar", "-cp",
                       "a.jar:b.jar", "-XX:SharedClassListFile=L",
                       "-XX:SharedArchiveFile=P"}));
    EXPECT_EQ(startup_cache::checkArguments(app, "P"),
              (Strings{"-XX:-UseCompressedOops", "-XX:+UseSerialGC", "--add-opens",
                       "java.base/java.lang=ALL-UNNAMED", "-Xbootclasspath/a:boot.jar", "-cp",
                       "a.jar:b.jar", "-XX:SharedArchiveFile=P",
                       "-XX:+PrintSharedArchiveAndExit", "-version"}));

    // A class path given as a property reaches the JVM with its wildcards unexpanded: so too the
    // dump's.
    const ClassSources property = sourcesOf({"-Djava.class.path=a.jar:lib/*"}, "", std::nullopt);
    EXPECT_EQ(startup_cache::dumpArguments(property, 17, "L", "P"),
              (Strings{"-Xshare:dump", "-Djava.class.path=a.jar:lib/*", "-XX:SharedClassListFile=L",
                       "-XX:SharedArchiveFile=P"}));

    // A modular app: the main module as the JVM checks it, full module graph and all on 25.
    const ClassSources modular =
        sourcesOf({"--add-modules", "java.sql"}, "", std::string("app/p.Main"));
    EXPECT_EQ(startup_cache::dumpArguments(modular, 25, "L", "P"),
              (Strings{"-Xshare:dump", "-XX:+AOTClassLinking", "--module-path", "mods",
                       "--add-modules", "java.sql", "-Djava.class.path=", "-Djdk.module.main=app",
                       "-XX:SharedClassListFile=L", "-XX:SharedArchiveFile=P"}));
    EXPECT_EQ(startup_cache::checkArguments(modular, "P"),
              (Strings{"--module-path", "mods", "--add-modules", "java.sql", "-Djava.class.path=",
                       "-XX:SharedArchiveFile=P", "-XX:+PrintSharedArchiveAndExit", "-m", "app"}));
}

} // namespace
