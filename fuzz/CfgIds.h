// Every section and property name the configuration knows, for targets that build or walk a
// configuration.
#ifndef TARNWICK_FUZZ_CFG_IDS_H
#define TARNWICK_FUZZ_CFG_IDS_H

#include "CfgFile.h"

#include <cstddef>

namespace fuzzcheck {

// Two tables of ids, each with an element count derived from it, so that code can loop over a
// table or pick an entry by an index below its count.
inline const CfgFile::SectionId sectionIds[] = {
    SectionName::Application,       SectionName::JavaOptions,
    SectionName::KorrinJavaOptions, SectionName::KorrinGenerateCacheJavaOptions,
    SectionName::ArgOptions,
};
// An entry's position is its index, so inserting or reordering changes which property a given
// index selects.
inline const CfgFile::PropertyId propertyIds[] = {
    PropertyName::version,   PropertyName::mainjar,     PropertyName::mainmodule,
    PropertyName::mainclass, PropertyName::classpath,   PropertyName::modulepath,
    PropertyName::runtime,   PropertyName::splash,      PropertyName::memory,
    PropertyName::arguments, PropertyName::javaOptions, PropertyName::winNorestart,
};
// Follows the table when ids are added or removed; five entries give 5. This needs a true array,
// since sizeof a pointer would give a wrong count.
constexpr size_t sectionCount = sizeof(sectionIds) / sizeof(sectionIds[0]);
constexpr size_t propertyCount = sizeof(propertyIds) / sizeof(propertyIds[0]);

} // namespace fuzzcheck

#endif
