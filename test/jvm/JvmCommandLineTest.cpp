// The JVM command line that a configuration produces, the splash test and the Jvm's own traces.
#include "CfgFile.h"
#include "JvmLauncher.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using testing_support::LogCapture;
using testing_support::TempDir;

namespace {

// Turns configurations held in memory into Jvm arguments and compares the whole resulting list, so
// order, repeats and omissions all count. A list of Prop goes through makeCfg into a CfgFile, and
// commandLine has a new Jvm read it and returns what was appended behind a placeholder program
// name. Tests that need earlier arguments, isWithSplash or the warnings work on a Jvm directly. A
// LogCapture takes the log events meanwhile, and the splash and trace tests read level, function,
// file and text from it. The last tests need no configuration: they check the splash prefix on
// hand-made arguments and the events of construction and destruction.
typedef std::vector<std::string> Args;

struct Prop {
    CfgFile::SectionId section;
    CfgFile::PropertyId name;
    CfgFile::Values values;
};

// No list in these tests names the same section and property twice: several values for one
// property go into one Prop, whose order is the order the Jvm sees.
CfgFile makeCfg(const std::vector<Prop>& props) {
    CfgFile cfg;
    for (const Prop& p : props) {
        cfg.setPropertyValue(p.section, p.name, p.values);
    }
    return cfg;
}

// Not this test's own path: the command line names the path it is given, the one the start
// found, and asks the system for nothing.
const char* const launcher = "/Applications/Foo.app/Contents/MacOS/Foo";

// Everything initFromConfigFile appended after the program name.
Args commandLine(const CfgFile& cfg) {
    Jvm jvm;
    // The placeholder shows where appending began. An argument put in front of it, or in its
    // place, is caught by the check below.
    jvm.addArgument("prog");
    // The call has to return the same object, not a copy, so that it can be chained.
    EXPECT_EQ(&jvm, &jvm.initFromConfigFile(cfg, launcher));
    const Args& all = jvm.getArgs();
    EXPECT_FALSE(all.empty());
    // ASSERT macros work only in functions returning void, so the failure is added by hand and the
    // function returns early. That also keeps begin() + 1 below from stepping past the end of an
    // empty list.
    if (all.empty() || all[0] != "prog") {
        ADD_FAILURE() << "the program name did not stay first";
        return all;
    }
    return Args(all.begin() + 1, all.end());
}

// This option is expected even from an empty configuration. It stands after the configured Java
// options and before the main module, class or jar.
std::string appPath() {
    return std::string("-Dtarnwick.app-path=") + launcher;
}

// Formats the pointer with the stream's own rules, the form in which the trace messages are
// expected to show it.
std::string address(const void* p) {
    std::ostringstream s;
    s << p;
    return s.str();
}

class JvmCommandLine : public ::testing::Test {
protected:
    // Trace and warning lines would otherwise go to standard output.
    LogCapture log;
};

TEST_F(JvmCommandLine, EveryPropertyInItsPlace) {
    TempDir tmp;
    const std::string splash = tmp / "splash.png";
    // The file has to exist before the configuration is read, because a splash property naming a
    // missing file yields a warning and no option.
    testing_support::writeFile(splash, "png");
    // The properties are listed in another order than the arguments expected below, the main jar
    // ahead of the module path for instance, so the order of setting cannot be what decides the
    // result.
    const CfgFile cfg = makeCfg({
        {SectionName::ArgOptions, PropertyName::arguments, {"arg 1", "arg2"}},
        {SectionName::Application, PropertyName::mainjar, {"main.jar"}},
        {SectionName::Application, PropertyName::mainclass, {"p.Main"}},
        {SectionName::Application, PropertyName::mainmodule, {"mod/p.Main"}},
        {SectionName::JavaOptions, PropertyName::javaOptions, {"-Dtitle=Hello World", "-Xmx1g"}},
        {SectionName::Application, PropertyName::splash, {splash}},
        {SectionName::Application, PropertyName::classpath, {"a.jar", "b.jar"}},
        {SectionName::Application, PropertyName::modulepath, {"/mods1", "/mods2"}},
        // Read elsewhere or not at all: none of them may reach the command line.
        {SectionName::Application, PropertyName::version, {"1.0"}},
        {SectionName::Application, PropertyName::runtime, {"/rt"}},
        {SectionName::Application, PropertyName::memory, {"auto"}},
        {SectionName::Application, PropertyName::winNorestart, {"true"}},
        {SectionName::KorrinJavaOptions, PropertyName::javaOptions, {"-Dkorrin"}},
        {SectionName::KorrinGenerateCacheJavaOptions, PropertyName::javaOptions, {"-Dcache"}},
    });
    // The java launcher reads options only up to the main class, module or jar and hands the rest
    // to the program, so options come first and the configured arguments last. Each module-path
    // value gets a pair of its own, while the class path is joined with ':' into one argument.
    const Args expected = {"--module-path",
                           "/mods1",
                           "--module-path",
                           "/mods2",
                           "-classpath",
                           "a.jar:b.jar",
                           "-splash:" + splash,
                           "-Dtitle=Hello World",
                           "-Xmx1g",
                           appPath(),
                           "-m",
                           "mod/p.Main",
                           "p.Main",
                           "-jar",
                           "main.jar",
                           "arg 1",
                           "arg2"};
    EXPECT_EQ(expected, commandLine(cfg));
    // The splash file exists here, so not even its warning may appear.
    for (const LogEvent& e : log.events) {
        EXPECT_NE("WARNING", e.levelName) << e.message;
    }
}

TEST_F(JvmCommandLine, EdgeCases) {
    const std::string app = appPath();
    struct Case {
        const char* name;
        // Empty module-path entries are removed within each value: ":m1::m2:" becomes "m1:m2",
        // while "" and "::" leave nothing and so produce no pair. For the main jar, class and
        // module the last value counts: "first.jar", "second.jar" gives only "-jar second.jar".
        std::vector<Prop> props;
        Args expected;
    } cases[] = {
        {"nothing configured", {}, {app}},
        {"module path twice stays two pairs",
         {{SectionName::Application, PropertyName::modulepath, {"m1", "m2"}}},
         {"--module-path", "m1", "--module-path", "m2", app}},
        // An empty entry would stand for the current directory, as on the class path.
        {"empty module-path values and entries are dropped",
         {{SectionName::Application, PropertyName::modulepath, {"", ":m1::m2:", "::", "m3"}}},
         {"--module-path", "m1:m2", "--module-path", "m3", app}},
        {"a module path of nothing but empty entries passes no --module-path",
         {{SectionName::Application, PropertyName::modulepath, {"", ":"}}},
         {app}},
        {"class path joined into one argument",
         {{SectionName::Application, PropertyName::classpath, {"a.jar", "b.jar"}}},
         {"-classpath", "a.jar:b.jar", app}},
        {"single class path",
         {{SectionName::Application, PropertyName::classpath, {"a.jar"}}},
         {"-classpath", "a.jar", app}},
        {"last main jar wins",
         {{SectionName::Application, PropertyName::mainjar, {"first.jar", "second.jar"}}},
         {app, "-jar", "second.jar"}},
        {"last main class and module win",
         {{SectionName::Application, PropertyName::mainclass, {"A", "B"}},
          {SectionName::Application, PropertyName::mainmodule, {"m/A", "m/B"}}},
         {app, "-m", "m/B", "B"}},
        {"main class and main jar together",
         {{SectionName::Application, PropertyName::mainclass, {"p.Main"}},
          {SectionName::Application, PropertyName::mainjar, {"app.jar"}},
          {SectionName::ArgOptions, PropertyName::arguments, {"x"}}},
         {app, "p.Main", "-jar", "app.jar", "x"}},
        {"main module and main jar together",
         {{SectionName::Application, PropertyName::mainjar, {"app.jar"}},
          {SectionName::Application, PropertyName::mainmodule, {"m/p.Main"}}},
         {app, "-m", "m/p.Main", "-jar", "app.jar"}},
        {"an option with blanks stays one argument",
         {{SectionName::JavaOptions, PropertyName::javaOptions, {"-Dname=a b  c", " -Xss1m "}}},
         {"-Dname=a b  c", " -Xss1m ", app}},
        {"arguments keep order, blanks and empties",
         {{SectionName::ArgOptions, PropertyName::arguments, {"b", "a c", "", "-jar"}}},
         {app, "b", "a c", "", "-jar"}},
        {"properties in the wrong section are not read",
         {{SectionName::Application, PropertyName::javaOptions, {"-Dwrong"}},
          {SectionName::Application, PropertyName::arguments, {"wrong"}},
          {SectionName::JavaOptions, PropertyName::mainjar, {"wrong.jar"}},
          {SectionName::ArgOptions, PropertyName::mainclass, {"Wrong"}}},
         {app}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new Jvm inside commandLine, so no arguments carry over from the row
        // before.
        EXPECT_EQ(c.expected, commandLine(makeCfg(c.props)));
    }
}

TEST_F(JvmCommandLine, AppendsAfterWhatIsThere) {
    Jvm jvm;
    // Two arguments are already there, and reading the configuration may neither move nor drop
    // them: "-Dlate" has to land behind "-Dearly".
    jvm.addArgument("prog").addArgument("-Dearly");
    jvm.initFromConfigFile(
        makeCfg({{SectionName::JavaOptions, PropertyName::javaOptions, {"-Dlate"}}}), launcher);
    EXPECT_EQ((Args{"prog", "-Dearly", "-Dlate", appPath()}), jvm.getArgs());
}

TEST_F(JvmCommandLine, SplashOnlyWhenTheLastValueNamesAnExistingFile) {
    TempDir tmp;
    const std::string there = tmp / "there.png";
    const std::string missing = tmp / "missing.png";
    testing_support::writeFile(there, "png");
    struct Case {
        const char* name;
        // Only the last value is looked at. With {there, missing} the existing first file does not
        // help: the option is left out and the warning names the missing one.
        CfgFile::Values values;
        bool splash;
    } cases[] = {
        {"existing file", {there}, true},
        {"missing file", {missing}, false},
        {"last value missing", {there, missing}, false},
        {"last value there", {missing, there}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture lives as long as the fixture, so warnings of an earlier row would be counted
        // again without this.
        log.events.clear();
        Jvm jvm;
        jvm.initFromConfigFile(
            makeCfg({{SectionName::Application, PropertyName::splash, c.values}}), launcher);
        // No row has an empty value list, which back() requires.
        const std::string last = c.values.back();
        if (c.splash) {
            EXPECT_EQ((Args{"-splash:" + last, appPath()}), jvm.getArgs());
        } else {
            EXPECT_EQ((Args{appPath()}), jvm.getArgs());
        }
        EXPECT_EQ(c.splash, jvm.isWithSplash());

        std::vector<LogEvent> warnings;
        // The Jvm writes trace events of its own. Everything above them is collected, so an error
        // would spoil the count as much as a second warning.
        for (const LogEvent& e : log.events) {
            if (e.levelName != "TRACE") {
                warnings.push_back(e);
            }
        }
        if (c.splash) {
            EXPECT_TRUE(warnings.empty());
        } else {
            // This has to stop the test on a mismatch, since the lines below read the first
            // element.
            ASSERT_EQ(1u, warnings.size());
            EXPECT_EQ("WARNING", warnings[0].levelName);
            EXPECT_EQ("Splash property ignored. File \"" + last + "\" not found",
                      warnings[0].message);
            EXPECT_EQ("initFromConfigFile", warnings[0].function);
            EXPECT_EQ("JvmLauncher.cpp", warnings[0].sourceFile);
        }
    }
}

TEST(JvmSplash, WarningOnlyWhenLoggable) {
    // At level ERROR the warning is filtered out, but the decision stays the same: the option is
    // still left out.
    LogCapture log(Logger::ERROR);
    Jvm jvm;
    jvm.initFromConfigFile(
        makeCfg({{SectionName::Application, PropertyName::splash, {"/no/such/splash.png"}}}),
        launcher);
    EXPECT_EQ((Args{appPath()}), jvm.getArgs());
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(log.events.empty()) << log.lines().front();
}

TEST(JvmSplash, IsWithSplashLooksForTheExactPrefix) {
    LogCapture log;
    struct Case {
        Args args;
        // The prefix must match in case, stand at the very start and include the colon. Nothing
        // need follow it, so "-splash:" alone counts, and the option may be at any position in the
        // list.
        bool expected;
    } cases[] = {
        {{}, false},
        {{"-splash:x.png"}, true},
        {{"-splash:"}, true},
        {{"prog", "-Da", "-splash:x.png", "-splash:y.png"}, true},
        {{"-SPLASH:x.png"}, false},
        {{"-Splash:x.png"}, false},
        {{"-splash"}, false},
        {{"-splash=x.png"}, false},
        {{" -splash:x.png"}, false},
        {{"x-splash:x.png"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Jvm jvm;
        for (const std::string& a : c.args) {
            jvm.addArgument(a);
        }
        EXPECT_EQ(c.expected, jvm.isWithSplash());
    }
}

TEST(JvmTrace, ConstructorAndDestructorNameTheObject) {
    LogCapture log;
    // Held by pointer so that the test decides when the destructor runs, between the two counts.
    std::unique_ptr<Jvm> jvm(new Jvm);
    // Taken before reset(), after which get() would return null and the destructor's message could
    // not be compared.
    const std::string addr = address(jvm.get());
    ASSERT_EQ("0x", addr.substr(0, 2));
    // The counts are checked before the events are indexed: one after construction, two after
    // destruction.
    ASSERT_EQ(1u, log.events.size());
    jvm.reset();
    ASSERT_EQ(2u, log.events.size());

    const struct {
        const char* function;
        std::string message;
    } expected[] = {
        {"Jvm", "Jvm(" + addr + ")::Jvm()"},
        {"~Jvm", "Jvm(" + addr + ")::~Jvm()"},
    };
    for (size_t i = 0; i != 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ("TRACE", log.events[i].levelName);
        EXPECT_EQ(expected[i].function, log.events[i].function);
        EXPECT_EQ(expected[i].message, log.events[i].message);
        EXPECT_EQ("JvmLauncher.cpp", log.events[i].sourceFile);
    }
}

TEST(JvmTrace, SilentAboveTrace) {
    LogCapture log(Logger::INFO);
    { Jvm jvm; }
    // The inner braces have already ended the Jvm, so this covers the destructor's trace as well
    // as the constructor's.
    EXPECT_TRUE(log.events.empty());
}

} // namespace
