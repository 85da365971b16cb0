// What the JVM reads its classes from and how it is told, as this start's command line names it.
// Read once from the configuration, for the command line and for the start-up cache's key, so
// that the two cannot drift apart.
#ifndef TARNWICK_CLASSSOURCES_H
#define TARNWICK_CLASSSOURCES_H

#include <optional>
#include <string>
#include <vector>

class CfgFile;

struct ClassSources {
    // Each value of --module-path, its empty entries dropped; a value left empty is not kept.
    std::vector<std::string> modulePaths;
    // The -classpath value, its empty entries dropped; empty: no -classpath, and the JVM takes
    // the CLASSPATH variable's instead.
    std::string classPath;
    std::vector<std::string> javaOptions;
    std::optional<std::string> mainModule;
    std::optional<std::string> mainClass;
    std::optional<std::string> mainJar;

    static ClassSources read(const CfgFile& cfg);
};

#endif // TARNWICK_CLASSSOURCES_H
