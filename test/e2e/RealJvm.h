// The real JDKs the start-up cache tests run on, and the two ways of starting an application: from
// a terminal, or as from the Finder (standard output and error /dev/null).
#ifndef TARNWICK_TEST_REALJVM_H
#define TARNWICK_TEST_REALJVM_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace real_jvm {

struct Jdk {
    const char* label;
    const char* home;
    const char* name;     // what to install
    const char* variable; // the build variable that points at it
};

inline const Jdk jdk17 = {"Jdk17", TARNWICK_JDK17, "JDK 17", "TARNWICK_JDK17"};
inline const Jdk jdk25 = {"Jdk25", TARNWICK_JDK25, "JDK 25", "TARNWICK_JDK25"};

inline void PrintTo(const Jdk& jdk, std::ostream* os) {
    *os << jdk.name;
}

inline std::string jdkName(const ::testing::TestParamInfo<Jdk>& info) {
    return info.param.label;
}

enum class Way { Terminal, Finder };

struct Param {
    Jdk jdk;
    Way way;
};

inline void PrintTo(const Param& p, std::ostream* os) {
    *os << p.jdk.label << (p.way == Way::Terminal ? " from a terminal" : " as from the Finder");
}

inline std::string paramName(const ::testing::TestParamInfo<Param>& info) {
    return std::string(info.param.jdk.label) +
           (info.param.way == Way::Terminal ? "FromATerminal" : "AsFromTheFinder");
}

} // namespace real_jvm

#endif // TARNWICK_TEST_REALJVM_H
