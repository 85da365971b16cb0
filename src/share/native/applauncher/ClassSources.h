// What the JVM reads its classes from and how it is told: the configuration's class and module
// paths and main, the java options, and what the JVM takes from the environment. Read once, for
// the command line, the start-up cache's key and its assembler, so that none of them can see
// another set of sources than the JVM does.
//
// The java options are read as the runtime's launcher reads them: "-cp X", "--add-opens X" and
// the other two-argument forms are one option; "-m"/"--module", "-jar" or a word that is no
// option starts the application, and what follows it is the application's. The JVM puts what it
// reads in this order, the later one of a single-valued setting winning: JAVA_TOOL_OPTIONS, the
// CLASSPATH variable (read by the launcher when the command line names no class path), the
// command line (the configuration's --module-path and -classpath, then the java options, then
// -jar's jar as the class path), _JAVA_OPTIONS. JDK_JAVA_OPTIONS is read by bin/java only, never
// by a JVM started in the launcher's process.
#ifndef TARNWICK_CLASSSOURCES_H
#define TARNWICK_CLASSSOURCES_H

#include <optional>
#include <string>
#include <vector>

class CfgFile;

struct ClassSources {
    // One option as the JVM reads it.
    struct Option {
        std::string origin;            // "java-options", "JAVA_TOOL_OPTIONS" or "_JAVA_OPTIONS"
        std::vector<std::string> args; // as given: one argument, or a name and its value
        // The arguments joined by a space, for traces and the key: "--add-opens a/b=c"
        std::string text() const;
    };

    // The variables the JVM reads, each unset or its value.
    struct Environment {
        std::optional<std::string> classPath;       // CLASSPATH
        std::optional<std::string> javaToolOptions; // JAVA_TOOL_OPTIONS
        std::optional<std::string> javaOptions;     // _JAVA_OPTIONS
        // This process's.
        static Environment current();
    };

    // ---- The configuration's own values, from which the command line is made ----
    // Each value of app.modulepath, its empty entries dropped; a value left empty is not kept.
    // The command line gives each one as "--module-path VALUE"; the JVM takes the last.
    std::vector<std::string> modulePaths;
    // app.classpath joined, its empty entries dropped; empty: no -classpath on the command line.
    std::string classPath;
    // The java-options values, as given.
    std::vector<std::string> javaOptions;
    // app.mainmodule, app.mainclass and app.mainjar.
    std::optional<std::string> mainModule;
    std::optional<std::string> mainClass;
    std::optional<std::string> mainJar;

    // ---- What the JVM reads, from all of the above and the Environment (see resolve) ----
    // In the order the JVM looks for a class: the runtime's modules, then these.
    struct Jvm {
        // Every -Xbootclasspath/a: entry, in order: the boot loader reads them after the
        // runtime's modules.
        std::vector<std::string> bootClassPath;
        // The entries of the module path the JVM takes (the last one given) and its origin:
        // "app.modulepath", "java-options" or a variable's name; empty: none.
        std::vector<std::string> modulePath;
        std::string modulePathOrigin;
        // The modules --add-modules adds to the graph, in order, each once.
        std::vector<std::string> addModules;
        // The module the JVM starts (-m in the configuration or the java options), without
        // "/class".
        std::optional<std::string> mainModule;
        // The entries of the class path the JVM takes (java.class.path) and its origin:
        // "app.classpath", "app.mainjar" (-jar), "java-options", "CLASSPATH" or a variable's
        // name. With "app.mainjar" the one entry is the main jar, whose manifest the JVM reads.
        std::vector<std::string> classPath;
        std::string classPathOrigin;
        // Whether it reaches the JVM through the launcher, which expands a "dir/*" entry to the
        // folder's jars: false for a -Djava.class.path= property, which the JVM takes as it is.
        bool classPathExpanded = false;
        // The jar of each -javaagent:, without its options, in order.
        std::vector<std::string> javaAgents;
        // Every option the JVM reads, in its order: JAVA_TOOL_OPTIONS', the java options up to
        // the application's start, _JAVA_OPTIONS'. The class sources above among them.
        std::vector<Option> options;
        // What no key can follow or no archive serves, each a line naming it and why, in the
        // order found: an @argfile, -XX:Flags=, --patch-module, ... Empty: the sources above are
        // all the JVM reads classes from.
        std::vector<std::string> unfollowed;
    } jvm;

    // The configuration's values, resolved against this process's environment.
    static ClassSources read(const CfgFile& cfg);
    // The configuration's values alone, jvm left empty: all that a start without the start-up
    // cache needs, which then pays nothing for reading the options as the JVM does.
    static ClassSources readConfiguration(const CfgFile& cfg);
    // Fills jvm from the configuration's values above and env.
    void resolve(const Environment& env);
};

#endif // TARNWICK_CLASSSOURCES_H
