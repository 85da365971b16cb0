// A readable picture of a CfgFile for the configuration tests: every non-empty section by name,
// each property by name with its values.
#ifndef TARNWICK_CONFIG_TEST_UTIL_H
#define TARNWICK_CONFIG_TEST_UTIL_H

#include "CfgFile.h"

#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace config_test {

// Every section the parser can keep, plus the unknown section's empty name, which must never
// hold anything.
inline std::vector<CfgFile::SectionId> allSections() {
    std::vector<CfgFile::SectionId> sections(std::begin(SectionName::all),
                                             std::end(SectionName::all));
    sections.push_back(CfgFile::SectionId(""));
    return sections;
}

typedef std::map<std::string, std::map<std::string, std::vector<std::string>>> Dump;

inline Dump dump(const CfgFile& cfg) {
    Dump d;
    for (const CfgFile::SectionId& s : allSections()) {
        for (const auto& p : cfg.getProperties(s)) {
            d[s.name()][p.first.name()] = p.second;
        }
    }
    return d;
}

} // namespace config_test

#endif
