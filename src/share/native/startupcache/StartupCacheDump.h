// What the start-up cache's assembler runs bin/java with, read from a start's ClassSources: the
// dump that makes the archive, and the check that the JVM maps it for that start.
//
// The dump gets only what decides which classes are archived or whether the archive fits the
// start: the class and module sources as the start's JVM has them, the main module, the module
// options, the collector and the heap and pointer choices. Nothing else of the start's options
// reaches it (an allow-list), so that it writes no log, runs no agent and leaves no report of the
// application's; the options naming what it reads and writes come last, where no option of the
// start can override them.
#ifndef TARNWICK_STARTUPCACHEDUMP_H
#define TARNWICK_STARTUPCACHEDUMP_H

#include "ClassSources.h"

#include <string>
#include <vector>

namespace startup_cache {

// Whether the option reaches the dump and the check.
bool reachesDump(const ClassSources::Option& option);

// The arguments after bin/java that make the archive at archive from the class list.
// version: the runtime's feature version.
std::vector<std::string> dumpArguments(const ClassSources& sources, int version,
                                       const std::string& classList, const std::string& archive);

// The arguments after bin/java with which the JVM maps the archive as this start would and exits:
// with status 0 when it maps it, else 1.
std::vector<std::string> checkArguments(const ClassSources& sources, const std::string& archive);

// The variables bin/java would take options from, which the dump and the check run without: the
// options of the two the start's JVM reads are in their arguments, when they reach the dump.
extern const char* const optionVariables[3];

} // namespace startup_cache

#endif // TARNWICK_STARTUPCACHEDUMP_H
