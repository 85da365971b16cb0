// The start-up cache's key over the jars the JVM reads: a jar named by a manifest's Class-Path
// (followed from jar to jar) or found by a class-path wildcard changes the key when it is rebuilt
// with its old size and modification time, as do the java options and the CLASSPATH variable
// the JVM takes; an unchanged application keeps its key, and what no archive can be made of
// skips the cache.
#include "StartupCacheKey.h"
#include "ClassSources.h"
#include "LogCapture.h"
#include "SameTimes.h"
#include "SystemZlib.h"
#include "TestSupport.h"
#include "TestZip.h"

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using startup_cache::Key;
using testing_support::writeFile;

// A fixture of its own for each test: a fresh folder with a runtime in it, the variables cleared
// and a log that starts empty, so no test sees another's jars or messages.
class StartupCacheKey : public ::testing::Test {
protected:
    void SetUp() override {
        // makeKey is given this runtime folder, so the release file has to stand there before the
        // first key is made.
        writeFile(tmp / "runtime/release", "JAVA_VERSION=\"17.0.15\"\n");
        // Whatever the shell running the tests has set would enter the key or skip the cache, so
        // all four variables are unset; the objects stay in env until the fixture goes.
        env.emplace_back(new testing_support::ScopedEnv("CLASSPATH", std::nullopt));
        for (const char* name : {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS"}) {
            env.emplace_back(new testing_support::ScopedEnv(name, std::nullopt));
        }
    }

    const SystemZlib zlib;

    // The key over the sources as the JVM reads them with this process's variables.
    Key key(const ClassSources& sources) {
        // Resolving works on a copy, so a test can pass the same sources again after changing a
        // file or a variable, and each call reads the environment as it then is.
        ClassSources resolved = sources;
        resolved.resolve(ClassSources::Environment::current());
        return startup_cache::makeKey(resolved, tmp / "runtime", zlib);
    }

    // Why the cache is skipped for these sources, or "".
    std::string skipped(const ClassSources& sources) {
        // Only Skip is caught: another exception leaves the method and fails the test instead of
        // passing for a reason to skip.
        try {
            key(sources);
        } catch (const startup_cache::Skip& s) {
            return s.why;
        }
        return std::string();
    }

    // Counts the lines that start with the prefix; rfind from position 0 compares at the start
    // alone. A prefix ending in a blank closes the path, so "a.jar " does not match "a.jar.old";
    // one without it takes in all that begins so.
    static size_t count(const Key& k, const std::string& prefix) {
        size_t n = 0;
        for (const std::string& line : k.lines) {
            n += line.rfind(prefix, 0) == 0;
        }
        return n;
    }

    // Compares whole messages, so the expected text must be complete, paths and quotes included.
    bool traced(const std::string& message) const {
        const std::vector<std::string> messages = log.messages();
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }

    testing_support::TempDir tmp;
    std::vector<std::unique_ptr<testing_support::ScopedEnv>> env;
    testing_support::LogCapture log;
};

// A stored jar of one class: a rebuild with other class bytes of the same length keeps its size.
std::string storedJar(const std::string& classPath, const std::string& build) {
    // The tests look for "build 1" in the file's raw bytes and overwrite a letter there; that
    // works because the entry is not compressed.
    return test_zip::jar(classPath, "class of build " + build, false);
}

// Builds a net of jars, checks the line each one gets, then alters them one at a time, in place,
// and wants a new key after each.
TEST_F(StartupCacheKey, ChangesWhenAnyJarTheJvmReadsIsRebuiltWithItsOldSizeAndTime) {
    const std::string app = tmp / "app";
    testing_support::makeDirs(tmp / "elsewhere");
    // main.jar -> lib/dep.jar (relative, escaped) -> ../deep.jar -> file: URL of far.jar;
    // ext/* -> w.jar -> its own Class-Path; the main jar reached through a link, whose
    // Class-Path is resolved where the jar really is.
    writeFile(app + "/real/main.jar", test_zip::jar("lib/d%65p.jar", "main"));
    // lib/dep.jar exists under real/ alone: resolved beside the link, the chain would end at a
    // missing file.
    ASSERT_EQ(::symlink((app + "/real/main.jar").c_str(), (app + "/main.jar").c_str()), 0);
    writeFile(app + "/real/lib/dep.jar", storedJar("../deep.jar", "1"));
    // The folder's path is absolute, so the URL gets three slashes: an empty host, then the path.
    writeFile(app + "/real/deep.jar", storedJar("file://" + tmp / "elsewhere/far.jar", "1"));
    writeFile(tmp / "elsewhere/far.jar", storedJar("", "1"));
    // The extension is in capitals to show that the wildcard takes .JAR as well as .jar.
    writeFile(app + "/ext/w.JAR", storedJar("wdep.jar", "1"));
    writeFile(app + "/ext/wdep.jar", storedJar("", "1"));
    writeFile(app + "/ext/notes.txt", "not a jar");
    ClassSources sources;
    sources.classPath = app + "/main.jar:" + app + "/ext/*";
    sources.mainClass = "p.Main";
    sources.javaOptions = {"-Xss2m"};

    const Key first = key(sources);
    EXPECT_EQ(key(sources).hash, first.hash) << "nothing changed";
    // The wildcard has a line of its own, besides those of the jars it finds.
    EXPECT_EQ(count(first, "class-path-wildcard " + app + "/ext/*"), 1u);
    EXPECT_EQ(count(first, "class-path " + app + "/ext/w.JAR "), 1u);
    EXPECT_EQ(count(first, "class-path " + app + "/ext/notes.txt"), 0u);
    // ext/wdep.jar can be reached twice, by the wildcard and by w.JAR's manifest; its manifest
    // line is the one asked for here.
    for (const std::string& jar : {app + "/real/lib/dep.jar", app + "/real/deep.jar",
                                   tmp / "elsewhere/far.jar", app + "/ext/wdep.jar"}) {
        EXPECT_EQ(count(first, "manifest-class-path " + jar + " "), 1u) << jar;
    }

    // The rebuilt jars stay rebuilt, so each key is compared with the one just before it: compared
    // with the first, a jar the key overlooks would pass on the strength of an earlier change.
    std::string before = first.hash;
    // main.jar is not in this list: its class bytes are "main", without the "build 1" the loop
    // searches for.
    for (const std::string& jar :
         {app + "/real/lib/dep.jar", app + "/real/deep.jar", tmp / "elsewhere/far.jar",
          app + "/ext/w.JAR", app + "/ext/wdep.jar"}) {
        SCOPED_TRACE(jar);
        const std::string old = testing_support::readFile(jar);
        std::string rebuilt = old;
        // "build 1" becomes "Build 1": one byte differs and the length is the same. The checksum
        // the zip records for the entry is not renewed either, so a key taken from that, the size
        // and the time would not move.
        rebuilt[rebuilt.find("build 1")] = 'B';
        testing_support::rewriteKeepingTimes(jar, rebuilt);
        const std::string after = key(sources).hash;
        EXPECT_NE(after, before);
        before = after;
    }

    // With -jar the JVM reads the main jar and what it names, not the class path.
    ClassSources byJar;
    // The class path is set besides the main jar on purpose: its wildcard must leave no line in
    // the key.
    byJar.classPath = app + "/ext/*";
    byJar.mainJar = app + "/main.jar";
    const Key jarKey = key(byJar);
    // The main jar's line keeps the path it was given, the link, while the jar its manifest names
    // is listed under real/, where the link leads.
    EXPECT_EQ(count(jarKey, "main-jar " + app + "/main.jar "), 1u);
    EXPECT_EQ(count(jarKey, "manifest-class-path " + app + "/real/lib/dep.jar "), 1u);
    EXPECT_EQ(count(jarKey, "class-path-wildcard"), 0u);
}

TEST_F(StartupCacheKey, FollowsWhatAppearsAndLeavesWhatTheJvmDoesNotRead) {
    const std::string app = tmp / "app";
    // Three entries, three outcomes: a file that is not there yet, a remote one that is traced and
    // passed over, and the jar itself, which gets no second line.
    writeFile(app + "/main.jar", test_zip::jar("later.jar http://host/remote.jar main.jar"));
    writeFile(app + "/lib/a.jar", storedJar("", "1"));
    writeFile(app + "/lib/deeper/b.jar", storedJar("", "1"));
    ClassSources sources;
    sources.classPath = app + "/main.jar:" + app + "/lib/*";
    sources.mainClass = "p.Main";
    const Key first = key(sources);
    // A missing jar is written down as missing, which is what lets the key change once the file
    // appears.
    EXPECT_EQ(count(first, "manifest-class-path " + app + "/later.jar missing"), 1u);
    EXPECT_EQ(count(first, "class-path " + app + "/lib/deeper"), 0u) << "not recursive";
    // Without a path the prefix counts all manifest lines, and later.jar's is the one expected.
    EXPECT_EQ(count(first, "manifest-class-path"), 1u) << "the jar itself and remote ones";
    EXPECT_TRUE(traced("Startup cache: the Class-Path entry [http://host/remote.jar] of \"" + app +
                       "/main.jar\" names no local file: not a file URL"));

    // The changes run in this order and add up. The later.jar that appears holds just "x", no zip
    // at all: its presence has to change the key, and its unreadable manifest must not skip the
    // cache.
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"a jar the manifest names appears", [&] { writeFile(app + "/later.jar", "x"); }},
        {"a jar appears in the wildcard's folder",
         [&] { writeFile(app + "/lib/c.jar", storedJar("", "1")); }},
        {"a wildcard jar goes", [&] { ::unlink((app + "/lib/a.jar").c_str()); }},
    };
    std::string before = first.hash;
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        c.change();
        const std::string after = key(sources).hash;
        EXPECT_NE(after, before);
        before = after;
    }
    // New files in lib also alter that folder's own modification time, so a key that took the time
    // of the wildcard's folder would fail here.
    writeFile(app + "/lib/readme.md", "");
    writeFile(app + "/lib/c.jar.old", "");
    writeFile(app + "/lib/deeper/d.jar", "");
    EXPECT_EQ(key(sources).hash, before) << "no jar the JVM reads changed";
}

TEST_F(StartupCacheKey, ChangesWithTheJavaOptionsAndTheClassPathVariable) {
    writeFile(tmp / "a.jar", storedJar("", "1"));
    writeFile(tmp / "b.jar", storedJar("", "2"));
    ClassSources sources;
    // classPath stays empty on purpose: that is the case in which CLASSPATH counts.
    sources.mainClass = "p.Main";
    sources.javaOptions = {"-Xss2m", "-Dx=1"};
    const std::string base = key(sources).hash;

    ClassSources dropped = sources;
    dropped.javaOptions.pop_back();
    EXPECT_NE(key(dropped).hash, base) << "an option dropped";
    ClassSources changed = sources;
    changed.javaOptions.back() = "-Dx=2";
    EXPECT_NE(key(changed).hash, base) << "an option changed";

    // Starts from the key without CLASSPATH; then each value is compared with the one before it,
    // the last being a wildcard over the folder of both jars.
    std::string last = base;
    for (const std::string& value : {tmp / "a.jar", tmp / "b.jar", tmp / "*"}) {
        SCOPED_TRACE(value);
        testing_support::ScopedEnv cp("CLASSPATH", value);
        const std::string withVariable = key(sources).hash;
        EXPECT_NE(withVariable, last) << "no class path of its own: the JVM takes CLASSPATH";
        last = withVariable;
        ClassSources own = sources;
        own.classPath = tmp / "a.jar";
        // ownKey is made with the variable unset and compared with a key made with it set, so the
        // two differ in nothing but CLASSPATH.
        testing_support::ScopedEnv none("CLASSPATH", std::nullopt);
        const std::string ownKey = key(own).hash;
        testing_support::ScopedEnv again("CLASSPATH", value);
        EXPECT_EQ(key(own).hash, ownKey) << "with one, the JVM ignores CLASSPATH";
    }
}

// Every way of naming a class source, in the java options and in the variables the JVM reads:
// its jar rebuilt with the old size and time changes the key, and so does the jar its manifest
// names where the JVM reads manifests.
TEST_F(StartupCacheKey, FollowsEveryClassSourceJarByJar) {
    const std::string j = tmp / "j.jar", named = tmp / "named.jar";
    // Each row names j.jar in one form, by options or by a variable; variable is null where the
    // options do it. The -javaagent row adds "=opts", which has to be cut off to find the jar.
    const struct {
        const char* name;
        std::vector<std::string> javaOptions;
        const char* variable;
        std::string value;
        bool manifest; // the JVM reads the jar's Class-Path
    } forms[] = {
        {"-cp in two lines", {"-cp", j}, nullptr, "", true},
        {"-classpath in two lines", {"-classpath", j}, nullptr, "", true},
        {"--class-path in two lines", {"--class-path", j}, nullptr, "", true},
        {"--class-path=", {"--class-path=" + j}, nullptr, "", true},
        {"-Djava.class.path=", {"-Djava.class.path=" + j}, nullptr, "", true},
        {"-Xbootclasspath/a:", {"-Xbootclasspath/a:" + j}, nullptr, "", false},
        {"--module-path in two lines", {"--module-path", j}, nullptr, "", false},
        {"-p in two lines", {"-p", j}, nullptr, "", false},
        {"-javaagent:", {"-javaagent:" + j + "=opts"}, nullptr, "", true},
        {"CLASSPATH", {}, "CLASSPATH", j, true},
        {"JAVA_TOOL_OPTIONS' -Djava.class.path=", {}, "JAVA_TOOL_OPTIONS",
         "-Djava.class.path=" + j, true},
        {"_JAVA_OPTIONS' -Xbootclasspath/a:", {}, "_JAVA_OPTIONS", "-Xbootclasspath/a:" + j, false},
        {"_JAVA_OPTIONS' --module-path=", {}, "_JAVA_OPTIONS", "--module-path=" + j, false},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        // Both jars are written anew each round: the round before left "Build 1" in them, and the
        // search for "build 1" would find nothing, giving an index past the end.
        writeFile(j, storedJar("named.jar", "1"));
        writeFile(named, storedJar("", "1"));
        ClassSources sources;
        sources.mainClass = "p.Main";
        sources.javaOptions = f.javaOptions;
        // Set just for rows with a variable, and held by a pointer so that it outlives the if and
        // covers all the keys of the round.
        std::unique_ptr<testing_support::ScopedEnv> variable;
        if (f.variable) {
            variable.reset(new testing_support::ScopedEnv(f.variable, f.value));
        }
        const std::string first = key(sources).hash;
        EXPECT_EQ(key(sources).hash, first);
        std::string rebuilt = testing_support::readFile(j);
        rebuilt[rebuilt.find("build 1")] = 'B';
        testing_support::rewriteKeepingTimes(j, rebuilt);
        const std::string second = key(sources).hash;
        EXPECT_NE(second, first) << "the jar rebuilt";
        rebuilt = testing_support::readFile(named);
        rebuilt[rebuilt.find("build 1")] = 'B';
        testing_support::rewriteKeepingTimes(named, rebuilt);
        // Checks both directions: where manifests are read the key must change, and for the boot
        // class path and module path it must stay equal to second, though named.jar lies beside
        // the jar.
        EXPECT_EQ(key(sources).hash != second, f.manifest) << "the jar its manifest names rebuilt";
    }
}

// What the JVM reads from a source no key follows, or what makes it map no archive, skips the
// cache with the line that names it.
TEST_F(StartupCacheKey, SkipsWithTheSourceItCannotFollow) {
    ClassSources sources;
    sources.mainClass = "p.Main";
    // The option and its value are two entries here, and the reason shows them joined by a blank.
    sources.javaOptions = {"-Xss2m", "--patch-module", "java.base=p.jar"};
    EXPECT_EQ(skipped(sources), "java-options option [--patch-module java.base=p.jar]: "
                                "--patch-module: the JVM maps no archive with it");
    sources.javaOptions = {"-Xss2m"};
    // Set after the first check, and with harmless java options in place, so that the variable
    // alone can be the reason for this skip.
    const testing_support::ScopedEnv tool("JAVA_TOOL_OPTIONS", "-XX:Flags=.flags");
    EXPECT_EQ(skipped(sources), "JAVA_TOOL_OPTIONS option [-XX:Flags=.flags]: -XX:Flags=: the "
                                "options in that file are not read here");
}

TEST_F(StartupCacheKey, SkipsWhatNoArchiveCanBeMadeOf) {
    testing_support::makeDirs(tmp / "classes");
    // Opening a fifo for reading waits for a writer, and none comes: a key that opened it like a
    // jar would hang the test.
    ASSERT_EQ(::mkfifo((tmp / "fifo.jar").c_str(), 0600), 0);
    writeFile(tmp / "names-classes.jar", test_zip::jar("classes/"));
    // The manifest itself is short, but its entry claims 0x7fffffff, that is 2147483647 bytes; the
    // claim alone, being above 1048576, must be refused.
    writeFile(tmp / "huge.jar",
              test_zip::zip({{"META-INF/MANIFEST.MF", test_zip::manifest("Class-Path: a.jar\r\n"),
                              true, 0x7fffffffu}}));
    // Without its first ten bytes the offsets the zip records no longer fit. Such a jar costs its
    // Class-Path, with a trace, and not the cache.
    writeFile(tmp / "broken.jar", test_zip::jar("a.jar").substr(10));
    writeFile(tmp / "names-fifo.jar", test_zip::jar("fifo.jar"));
    // A cycle, and a jar that names itself.
    writeFile(tmp / "c1.jar", test_zip::jar("c2.jar c1.jar"));
    writeFile(tmp / "c2.jar", test_zip::jar("c1.jar"));
    // Names m0.jar to m10000.jar, 10001 in all and one above the limit of 10000. None of them
    // exists, so missing jars count too.
    std::string many;
    for (int i = 0; i < 10001; ++i) {
        many += " m" + std::to_string(i) + ".jar";
    }
    writeFile(tmp / "many.jar", test_zip::jar(many));

    // An empty why means that a key is made all the same.
    const struct {
        std::string classPath;
        std::string why;
    } cases[] = {
        {tmp / "classes", "class-path \"" + tmp / "classes\" is a directory"},
        {tmp / "names-classes.jar", "manifest-class-path \"" + tmp / "classes/\" is a directory"},
        {tmp / "huge.jar",
         "cannot follow the manifest of \"" +
             tmp / "huge.jar\": a manifest of 2147483647 bytes, more than 1048576"},
        {tmp / "many.jar", "manifests name more than 10000 jars"},
        {tmp / "broken.jar", ""},
        {tmp / "names-fifo.jar", ""},
        {tmp / "c1.jar", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.classPath);
        ClassSources sources;
        sources.classPath = c.classPath;
        EXPECT_EQ(skipped(sources), c.why);
    }
    ClassSources cycle;
    cycle.classPath = tmp / "c1.jar";
    const Key k = key(cycle);
    EXPECT_EQ(count(k, "class-path " + tmp / "c1.jar "), 1u);
    EXPECT_EQ(count(k, "manifest-class-path " + tmp / "c2.jar "), 1u);
    // c1.jar is named by itself and by c2.jar, yet it already has its class-path line, and that is
    // also what ends the cycle.
    EXPECT_EQ(count(k, "manifest-class-path " + tmp / "c1.jar "), 0u) << "once is enough";
    // The messages come from the loop above, whose keys the same log has recorded. The / binds
    // before the +, so the rest of the message is joined to the path as part of the file name.
    EXPECT_TRUE(traced("Startup cache: no Class-Path read from \"" +
                       tmp / "broken.jar\": no end of central directory record"));
    EXPECT_TRUE(traced("Startup cache: \"" +
                       tmp / "fifo.jar\" is no regular file: no Class-Path read from it"));
}

} // namespace
