// ClassSources: what the JVM reads its classes from, from the configuration, the java options as
// the runtime's launcher reads them, and the variables the JVM reads, in the JVM's order; and
// what no key can follow. A table of starts, then the reading of a configuration file.
#include "ClassSources.h"

#include "CfgFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> Strings;

// Rows fill this by position: first the name and the inputs, then what resolve has to give. A
// field added or moved here shifts the values of every row below.
struct Case {
    const char* name;
    // The configuration's values.
    Strings modulePaths;
    // One string with ':' between entries, while modulePaths keeps each value apart. An empty
    // string counts as no class path, which lets CLASSPATH or a variable's option supply it.
    std::string classPath;
    Strings javaOptions;
    // In this order of precedence: a module is started before a class, and a class before a jar. A
    // main jar that loses leaves app.classpath in force. A start named in the java options, such
    // as -m, comes before all three.
    std::optional<std::string> mainModule, mainClass, mainJar;
    // In braces the order is CLASSPATH, JAVA_TOOL_OPTIONS, _JAVA_OPTIONS, and {} leaves all three
    // unset.
    ClassSources::Environment env;
    // What the JVM reads.
    Strings bootClassPath;
    // The entries of the one value that wins, never a merger of several: with "m1" and "m2:m3"
    // configured and nothing overriding them, this is m2 and m3.
    Strings modulePath;
    // Names the source of the winning value: the configuration's property, "java-options" or the
    // variable. It is empty when no source gives a module path.
    std::string modulePathOrigin;
    // These add up over all sources instead of overriding one another, in the order they are read
    // and without repeats: t, then "a,b", then "b,c" gives t, a, b, c.
    Strings addModules;
    // The module name alone: "app/a.Main" gives "app".
    std::optional<std::string> jvmMainModule;
    // Empty entries are dropped, so "c1.jar::c2.jar" gives two. A main jar is not split at all:
    // "odd:name.jar" remains one entry.
    Strings jvmClassPath;
    std::string classPathOrigin;
    // Each path ends at the first '=': "-javaagent:ag.jar=opt=1,x" gives ag.jar.
    Strings javaAgents;
    // Listed as JAVA_TOOL_OPTIONS, then the java options, then _JAVA_OPTIONS. The word that starts
    // the application (-m, --module=, -jar or a main class) is left out, and so is everything
    // after it.
    Strings options; // each Option's origin, ':', its text
    // Only the number of lines; their wording has a test of its own below. The row with 8 has nine
    // options, so being listed in options does not make one unfollowed.
    size_t unfollowed;
};

// A short name for an unset optional, to keep the rows readable.
const std::nullopt_t none = std::nullopt;

const Case cases[] = {
    {"the configuration's class path and main class",
     {}, "a.jar:b.jar", {}, none, "Main", none, {},
     {}, {}, "", {}, none, {"a.jar", "b.jar"}, "app.classpath", {}, {}, 0},
    {"-jar: the main jar is the class path, app.classpath not",
     {}, "a.jar", {}, none, none, "app.jar", {},
     {}, {}, "", {}, none, {"app.jar"}, "app.mainjar", {}, {}, 0},
    {"a main jar with a path separator in its name is one entry",
     {}, "", {}, none, none, "odd:name.jar", {},
     {}, {}, "", {}, none, {"odd:name.jar"}, "app.mainjar", {}, {}, 0},
    {"-cp in two lines is one option, and wins over app.classpath",
     {}, "a.jar", {"-cp", "x.jar:y.jar", "-Xmx1g"}, none, "Main", none, {},
     {}, {}, "", {}, none, {"x.jar", "y.jar"}, "java-options", {},
     {"java-options:-cp x.jar:y.jar", "java-options:-Xmx1g"}, 0},
    {"-classpath, --class-path and --class-path=: the last one wins",
     {}, "", {"-classpath", "1.jar", "--class-path", "2.jar", "--class-path=3.jar"}, none, "M",
     none, {},
     {}, {}, "", {}, none, {"3.jar"}, "java-options", {},
     {"java-options:-classpath 1.jar", "java-options:--class-path 2.jar",
      "java-options:--class-path=3.jar"}, 0},
    {"-Djava.class.path= in the java options",
     {}, "a.jar", {"-Djava.class.path=d.jar"}, none, "M", none, {},
     {}, {}, "", {}, none, {"d.jar"}, "java-options", {}, {"java-options:-Djava.class.path=d.jar"},
     0},
    {"-jar's jar overrides every class path of the command line",
     {}, "", {"-cp", "x.jar"}, none, none, "app.jar", {},
     {}, {}, "", {}, none, {"app.jar"}, "app.mainjar", {}, {"java-options:-cp x.jar"}, 0},
    {"CLASSPATH when the command line names none",
     {}, "", {}, none, "M", none, {"c1.jar::c2.jar", none, none},
     {}, {}, "", {}, none, {"c1.jar", "c2.jar"}, "CLASSPATH", {}, {}, 0},
    {"CLASSPATH overridden by app.classpath",
     {}, "a.jar", {}, none, "M", none, {"c.jar", none, none},
     {}, {}, "", {}, none, {"a.jar"}, "app.classpath", {}, {}, 0},
    {"JAVA_TOOL_OPTIONS' class path under CLASSPATH's",
     {}, "", {}, none, "M", none, {"c.jar", "-Djava.class.path=t.jar", none},
     {}, {}, "", {}, none, {"c.jar"}, "CLASSPATH", {},
     {"JAVA_TOOL_OPTIONS:-Djava.class.path=t.jar"}, 0},
    {"JAVA_TOOL_OPTIONS' class path when nothing else names one",
     {}, "", {}, none, "M", none, {none, "-Djava.class.path=t.jar", none},
     {}, {}, "", {}, none, {"t.jar"}, "JAVA_TOOL_OPTIONS", {},
     {"JAVA_TOOL_OPTIONS:-Djava.class.path=t.jar"}, 0},
    {"_JAVA_OPTIONS' class path wins over -jar",
     {}, "", {}, none, none, "app.jar", {none, none, "-Djava.class.path=u.jar:v.jar"},
     {}, {}, "", {}, none, {"u.jar", "v.jar"}, "_JAVA_OPTIONS", {},
     {"_JAVA_OPTIONS:-Djava.class.path=u.jar:v.jar"}, 0},
    {"-cp in a variable is no class path: the JVM takes no launcher option",
     {}, "", {}, none, "M", none, {none, "-cp x.jar", none},
     {}, {}, "", {}, none, {}, "", {},
     {"JAVA_TOOL_OPTIONS:-cp", "JAVA_TOOL_OPTIONS:x.jar"}, 0},
    {"the variables' words split at white space, quotes kept whole",
     {}, "", {}, none, "M", none, {none, " -Xbootclasspath/a:'my dir/b.jar'\t-Dx=\"1 2\" ", none},
     {"my dir/b.jar"}, {}, "", {}, none, {}, "", {},
     {"JAVA_TOOL_OPTIONS:-Xbootclasspath/a:my dir/b.jar", "JAVA_TOOL_OPTIONS:-Dx=1 2"}, 0},
    {"every -Xbootclasspath/a: appends, in the JVM's order",
     {}, "", {"-Xbootclasspath/a:b1.jar:b2.jar"}, none, "M", none,
     {none, "-Xbootclasspath/a:t.jar", "-Xbootclasspath/a:u.jar"},
     {"t.jar", "b1.jar", "b2.jar", "u.jar"}, {}, "", {}, none, {}, "", {},
     {"JAVA_TOOL_OPTIONS:-Xbootclasspath/a:t.jar", "java-options:-Xbootclasspath/a:b1.jar:b2.jar",
      "_JAVA_OPTIONS:-Xbootclasspath/a:u.jar"}, 0},
    {"the module path: the last one given, -p in two lines among them",
     {"m1", "m2:m3"}, "", {"-p", "o1:o2"}, "app/a.Main", none, none, {},
     {}, {"o1", "o2"}, "java-options", {}, "app", {}, "", {}, {"java-options:-p o1:o2"}, 0},
    {"the configuration's last module path value is the JVM's",
     {"m1", "m2:m3"}, "", {}, "app", none, none, {},
     {}, {"m2", "m3"}, "app.modulepath", {}, "app", {}, "", {}, {}, 0},
    {"--module-path= in _JAVA_OPTIONS wins",
     {"m1"}, "", {"--module-path", "o"}, "app", none, none, {none, none, "--module-path=u"},
     {}, {"u"}, "_JAVA_OPTIONS", {}, "app", {}, "", {},
     {"java-options:--module-path o", "_JAVA_OPTIONS:--module-path=u"}, 0},
    {"--add-modules in every form, each module once",
     {}, "", {"--add-modules", "a,b", "--add-modules=b,c"}, none, "M", none,
     {none, "--add-modules=t", none},
     {}, {}, "", {"t", "a", "b", "c"}, none, {}, "", {},
     {"JAVA_TOOL_OPTIONS:--add-modules=t", "java-options:--add-modules a,b",
      "java-options:--add-modules=b,c"}, 0},
    {"two-line module options are one option each",
     {}, "", {"--add-opens", "java.base/java.lang=ALL-UNNAMED", "--add-exports", "a/b=c", "-Xss2m"},
     none, "M", none, {},
     {}, {}, "", {}, none, {}, "", {},
     {"java-options:--add-opens java.base/java.lang=ALL-UNNAMED", "java-options:--add-exports a/b=c",
      "java-options:-Xss2m"}, 0},
    {"-m in the java options starts that module; what follows is the application's",
     {}, "", {"-Xmx1g", "-m", "mod/a.Main", "-cp", "late.jar"}, "cfgmod", "Main", none, {},
     {}, {}, "", {}, "mod", {}, "", {}, {"java-options:-Xmx1g"}, 0},
    {"--module= in the java options",
     {}, "", {"--module=mod"}, none, none, "app.jar", {},
     {}, {}, "", {}, "mod", {}, "", {}, {}, 0},
    {"-jar in the java options: its jar is the class path, the rest the application's",
     {}, "a.jar", {"-jar", "opt.jar", "-cp", "late.jar"}, none, "Main", none, {},
     {}, {}, "", {}, none, {"opt.jar"}, "java-options", {}, {}, 0},
    {"a word in the java options is a main class: the rest is the application's",
     {}, "a.jar", {"-Da=1", "Other", "-cp", "late.jar"}, none, "Main", none, {},
     {}, {}, "", {}, none, {"a.jar"}, "app.classpath", {}, {"java-options:-Da=1"}, 0},
    {"the configuration's -m comes before its class and its jar",
     {}, "a.jar", {}, "app", "Main", "app.jar", {},
     {}, {}, "", {}, "app", {"a.jar"}, "app.classpath", {}, {}, 0},
    {"-javaagent: jars without their options, from every source",
     {}, "", {"-javaagent:ag.jar=opt=1,x"}, none, "M", none, {none, "-javaagent:t.jar", none},
     {}, {}, "", {}, none, {}, "", {"t.jar", "ag.jar"},
     {"JAVA_TOOL_OPTIONS:-javaagent:t.jar", "java-options:-javaagent:ag.jar=opt=1,x"}, 0},
    {"sources no key can follow or no archive serves",
     {}, "", {"--patch-module", "java.base=p.jar", "--upgrade-module-path=u", "@args",
              "-XX:Flags=f", "--limit-modules", "java.base"}, none, "M", none,
     {none, "-XX:VMOptionsFile=v -Xbootclasspath/p:x", "--source 21"},
     {}, {}, "", {}, none, {}, "", {},
     {"JAVA_TOOL_OPTIONS:-XX:VMOptionsFile=v", "JAVA_TOOL_OPTIONS:-Xbootclasspath/p:x",
      "java-options:--patch-module java.base=p.jar", "java-options:--upgrade-module-path=u",
      "java-options:@args", "java-options:-XX:Flags=f", "java-options:--limit-modules java.base",
      "_JAVA_OPTIONS:--source", "_JAVA_OPTIONS:21"}, 8},
    {"a two-line option at the end has no value",
     {}, "", {"-cp"}, none, "M", none, {},
     {}, {}, "", {}, none, {}, "", {}, {"java-options:-cp"}, 0},
};

// Holds no state; it only makes each row of the table a test of its own.
class ClassSourcesCases : public ::testing::TestWithParam<Case> {};

TEST_P(ClassSourcesCases, ReadAsTheJvmReadsThem) {
    const Case& c = GetParam();
    // Filled by hand, so a row depends neither on a file nor on the variables of the process
    // running the tests.
    ClassSources sources;
    sources.modulePaths = c.modulePaths;
    sources.classPath = c.classPath;
    sources.javaOptions = c.javaOptions;
    sources.mainModule = c.mainModule;
    sources.mainClass = c.mainClass;
    sources.mainJar = c.mainJar;
    // Works from the fields set above and the environment passed in, and leaves its result in
    // sources.jvm, so the inputs have to be complete before this call.
    sources.resolve(c.env);
    // A reference into sources, so it follows any later resolve. The check at the end therefore
    // compares with a copy.
    const ClassSources::Jvm& jvm = sources.jvm;
    EXPECT_EQ(jvm.bootClassPath, c.bootClassPath);
    EXPECT_EQ(jvm.modulePath, c.modulePath);
    EXPECT_EQ(jvm.modulePathOrigin, c.modulePathOrigin);
    EXPECT_EQ(jvm.addModules, c.addModules);
    EXPECT_EQ(jvm.mainModule, c.jvmMainModule);
    EXPECT_EQ(jvm.classPath, c.jvmClassPath);
    EXPECT_EQ(jvm.classPathOrigin, c.classPathOrigin);
    EXPECT_EQ(jvm.javaAgents, c.javaAgents);
    Strings options;
    for (const ClassSources::Option& option : jvm.options) {
        // An option given in two lines has its parts joined by a blank in text(): "-cp" and
        // "x.jar:y.jar" become "java-options:-cp x.jar:y.jar".
        options.push_back(option.origin + ":" + option.text());
    }
    EXPECT_EQ(options, c.options);
    // A bare count says little when it is wrong, so a failure prints the lines themselves.
    EXPECT_EQ(jvm.unfollowed.size(), c.unfollowed) << ::testing::PrintToString(jvm.unfollowed);
    // Resolving again gives the same: nothing is left of a reading before.
    const ClassSources::Jvm first = jvm;
    // If the lists were appended to without being cleared, a row with two options would now show
    // four.
    sources.resolve(c.env);
    EXPECT_EQ(sources.jvm.options.size(), first.options.size());
    EXPECT_EQ(sources.jvm.addModules, first.addModules);
}

INSTANTIATE_TEST_SUITE_P(Starts, ClassSourcesCases, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // GoogleTest takes only letters, digits and underscores in a
                             // parameter's name, so every other character becomes '_'.
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p) {
                                 // The cast is needed because isalnum is undefined for a negative
                                 // value, which a plain char can hold.
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             // The index keeps the names distinct even where two of them agree in
                             // their first 40 characters. The second row becomes
                             // "1__jar__the_main_jar_is_" and so on.
                             return std::to_string(info.index) + "_" + name.substr(0, 40);
                         });

TEST(ClassSources, UnfollowedLinesNameTheOptionItsOriginAndWhy) {
    ClassSources sources;
    // The newline in the value is deliberate: it has to come out as the two characters \n, so that
    // each entry stays on one line.
    sources.javaOptions = {"--patch-module", "java.base=p\n.jar", "-XX:Flags=.hotspotrc"};
    // No class path and no main class, module or jar is set; resolving does not require one.
    sources.resolve({std::nullopt, std::nullopt, "@more"});
    // Each line gives the origin, the option's full text in brackets, and the reason. The java
    // options come before _JAVA_OPTIONS, as in the list of options.
    EXPECT_EQ(sources.jvm.unfollowed,
              (Strings{"java-options option [--patch-module java.base=p\\n.jar]: --patch-module: "
                       "the JVM maps no archive with it",
                       "java-options option [-XX:Flags=.hotspotrc]: -XX:Flags=: the options in that "
                       "file are not read here",
                       "_JAVA_OPTIONS option [@more]: an argument file: what it holds is not read "
                       "here"}));
}

// From a configuration file: empty entries dropped, each module path value kept for the command
// line, and the process's own variables read.
TEST(ClassSources, ReadFromTheConfigurationAndTheEnvironment) {
    const testing_support::TempDir dir;
    // The two class path values become one string, while the module path values stay separate. The
    // value ":" has only empty entries, so it has to vanish entirely; kept as an empty last value
    // it could hide a real one.
    testing_support::writeFile(dir / "A.cfg",
                               "[Application]\n"
                               "app.classpath=a.jar\n"
                               "app.classpath=:b.jar:\n"
                               "app.modulepath=m1::m2\n"
                               "app.modulepath=:\n"
                               "app.modulepath=m3\n"
                               "app.mainclass=a.Main\n"
                               "[JavaOptions]\n"
                               "java-options=--add-modules\n"
                               "java-options=java.sql\n");
    // These are named objects so that they last until read has run; a temporary would be gone at
    // the end of its own statement.
    const testing_support::ScopedEnv classPath("CLASSPATH", "c.jar");
    const testing_support::ScopedEnv tool("JAVA_TOOL_OPTIONS", "-javaagent:t.jar");
    // Unset explicitly, because _JAVA_OPTIONS has the last word and a value from the machine
    // running the test could change the results.
    const testing_support::ScopedEnv last("_JAVA_OPTIONS", std::nullopt);
    // Reading also resolves: jvm is filled below without a call to resolve.
    const ClassSources sources = ClassSources::read(CfgFile::load(dir / "A.cfg"));
    EXPECT_EQ(sources.classPath, "a.jar:b.jar");
    EXPECT_EQ(sources.modulePaths, (Strings{"m1:m2", "m3"}));
    // The raw lines stay as the file has them. The option and its value are paired only in jvm,
    // where addModules holds java.sql.
    EXPECT_EQ(sources.javaOptions, (Strings{"--add-modules", "java.sql"}));
    EXPECT_EQ(sources.mainClass, std::optional<std::string>("a.Main"));
    // CLASSPATH is set to c.jar above and must lose to app.classpath.
    EXPECT_EQ(sources.jvm.classPath, (Strings{"a.jar", "b.jar"}));
    EXPECT_EQ(sources.jvm.modulePath, (Strings{"m3"}));
    EXPECT_EQ(sources.jvm.addModules, (Strings{"java.sql"}));
    // This jar stands only in JAVA_TOOL_OPTIONS, so it shows that the process's environment was
    // read.
    EXPECT_EQ(sources.jvm.javaAgents, (Strings{"t.jar"}));
}

} // namespace
