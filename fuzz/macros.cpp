// Random macro tables over random configurations through CfgFile::expandMacros. Whatever the
// table, even one whose values name each other in a cycle, the expansion ends, keeps the shape
// of the configuration and leaves the original alone; for a table in which no value leads back
// to a macro on a cycle, the result is what repeating plain replacement passes settles on. It
// may give up with its error only where those passes do not settle within the reference's limits.
#include "CfgFile.h"
#include "Errors.h"
#include "FuzzCheck.h"
#include "Strings.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using fuzzcheck::show;

// Beyond these the reference gives up and vouches for no result; so the expansion may stop a
// value that does not settle wherever it likes, as long as its own limits are no tighter.
constexpr size_t referencePassLimit = 4096;
constexpr size_t referenceLengthLimit = 1 << 16;
// Bytes searched times the length of the name searched for, over all passes.
constexpr size_t referenceWorkLimit = 2 << 20;

// The passes as the format defines them: every macro once per pass in table order, until a pass
// changes nothing. Empty when it does not settle within the limits.
std::optional<std::string> referenceExpand(const std::string& value,
                                           const CfgFile::Macros& macros) {
    std::string current = value;
    size_t work = 0;
    for (size_t pass = 0; pass < referencePassLimit; ++pass) {
        std::string next = current;
        for (const auto& m : macros) {
            work += next.size() * std::max<size_t>(1, m.first.size());
            if (work > referenceWorkLimit) {
                return std::nullopt;
            }
            next = tstrings::replace(next, m.first, m.second);
            if (next.size() > referenceLengthLimit) {
                return std::nullopt;
            }
        }
        if (next == current) {
            return current;
        }
        current.swap(next);
    }
    return std::nullopt;
}

// True when some macro can reach itself through the names that the values contain.
bool hasCycle(const CfgFile::Macros& macros) {
    std::vector<std::pair<std::string, std::string>> m;
    for (const auto& e : macros) {
        if (!e.first.empty()) {
            m.push_back(e);
        }
    }
    const size_t n = m.size();
    std::vector<std::vector<bool>> reach(n, std::vector<bool>(n));
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            reach[i][j] = m[i].second.find(m[j].first) != std::string::npos;
        }
    }
    for (size_t k = 0; k < n; ++k) {
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j < n; ++j) {
                reach[i][j] = reach[i][j] || (reach[i][k] && reach[k][j]);
            }
        }
    }
    for (size_t i = 0; i < n; ++i) {
        if (reach[i][i]) {
            return true;
        }
    }
    return false;
}

bool mentionsAny(const std::string& value, const CfgFile::Macros& macros) {
    for (const auto& m : macros) {
        if (!m.first.empty() && value.find(m.first) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string describe(const CfgFile::Macros& macros) {
    std::string out = "table:";
    for (const auto& m : macros) {
        out += " " + show(m.first) + " => " + show(m.second);
    }
    return out;
}

// The configuration as plain values: (section, property) -> values.
typedef std::map<std::pair<size_t, size_t>, std::vector<std::string>> Model;

void expectShape(const CfgFile& cfg, const Model& model, const char* what) {
    for (size_t s = 0; s < std::size(SectionName::all); ++s) {
        size_t expected = 0;
        for (const auto& e : model) {
            expected += e.first.first == s;
        }
        const CfgFile::Properties& props = cfg.getProperties(SectionName::all[s]);
        FUZZ_CHECK(props.size() == expected,
                   std::string(what) + ": properties of " + SectionName::all[s].name());
        for (const auto& e : model) {
            if (e.first.first != s) {
                continue;
            }
            const auto it = props.find(PropertyName::all[e.first.second]);
            FUZZ_CHECK(it != props.end(),
                       std::string(what) + ": lost " + PropertyName::all[e.first.second].name());
            FUZZ_CHECK(it->second.size() == e.second.size(),
                       std::string(what) + ": number of values of " +
                           PropertyName::all[e.first.second].name());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    fuzzcheck::TextSource text(in, "$AB/x");

    CfgFile::Macros macros;
    const size_t macroCount = in.ConsumeIntegralInRange<size_t>(0, 5);
    for (size_t i = 0; i < macroCount; ++i) {
        const std::string name = text(12);
        macros[name] = text(32);
    }

    CfgFile cfg;
    Model model;
    const size_t propertyEntries = in.ConsumeIntegralInRange<size_t>(0, 6);
    for (size_t i = 0; i < propertyEntries && in.remaining_bytes() > 0; ++i) {
        const size_t s = in.ConsumeIntegralInRange<size_t>(0, std::size(SectionName::all) - 1);
        const size_t p = in.ConsumeIntegralInRange<size_t>(0, std::size(PropertyName::all) - 1);
        std::vector<std::string> values(in.ConsumeIntegralInRange<size_t>(1, 4));
        for (std::string& v : values) {
            v = text(64);
        }
        cfg.setPropertyValue(SectionName::all[s], PropertyName::all[p], values);
        model[{s, p}] = values;
    }

    if (std::getenv("FUZZ_DUMP")) { // what an input decodes to, for reports
        std::fprintf(stderr, "%s\n", describe(macros).c_str());
        for (const auto& e : model) {
            for (const std::string& v : e.second) {
                std::fprintf(stderr, "value %s\n", show(v).c_str());
            }
        }
    }

    const bool cyclic = hasCycle(macros);
    CfgFile expanded;
    bool gaveUp = false;
    try {
        expanded = cfg.expandMacros(macros);
    } catch (const TarnwickErrorBase& e) {
        // Giving up is allowed only where the reference cannot vouch for a settled value either.
        gaveUp = true;
        bool settles = !cyclic;
        for (const auto& entry : model) {
            for (const std::string& v : entry.second) {
                // A fixed point of the passes that still names a macro has not settled: the
                // names rebuild one another for ever ('$AA' => '$A$' with 'A$' => 'AA').
                const std::optional<std::string> reference =
                    mentionsAny(v, macros) ? referenceExpand(v, macros) : v;
                settles = settles && reference && !mentionsAny(*reference, macros);
            }
        }
        FUZZ_CHECK(!settles, std::string("gave up on a table that settles: ") + e.rawMessage() +
                                 "\n" + describe(macros));
        FUZZ_CHECK(std::string(e.rawMessage()).rfind("Failed to expand macros in \"", 0) == 0,
                   std::string("message: ") + e.rawMessage());
    }

    // The configuration it was called on is untouched, value for value.
    expectShape(cfg, model, "original");
    for (const auto& e : model) {
        const CfgFile::Properties& props = cfg.getProperties(SectionName::all[e.first.first]);
        FUZZ_CHECK(props.find(PropertyName::all[e.first.second])->second == e.second,
                   "the original's values changed");
    }
    if (gaveUp) {
        return 0;
    }
    expectShape(expanded, model, "expanded");

    for (const auto& e : model) {
        const std::vector<std::string>& values =
            expanded.getProperties(SectionName::all[e.first.first])
                .find(PropertyName::all[e.first.second])
                ->second;
        for (size_t i = 0; i < values.size(); ++i) {
            const std::string& before = e.second[i];
            const std::string& after = values[i];
            if (!mentionsAny(before, macros)) {
                FUZZ_CHECK(after == before, "value without a macro changed: " + show(before) +
                                                " => " + show(after) + "\n" + describe(macros));
                continue;
            }
            if (cyclic) {
                continue;
            }
            const std::optional<std::string> settled = referenceExpand(before, macros);
            if (settled) {
                FUZZ_CHECK(after == *settled, "value " + show(before) + " => " + show(after) +
                                                  ", passes settle on " + show(*settled) + "\n" +
                                                  describe(macros));
            }
        }
    }

    // The same call gives the same result.
    const CfgFile again = cfg.expandMacros(macros);
    for (const auto& e : model) {
        const auto& a = again.getProperties(SectionName::all[e.first.first])
                            .find(PropertyName::all[e.first.second])
                            ->second;
        const auto& b = expanded.getProperties(SectionName::all[e.first.first])
                            .find(PropertyName::all[e.first.second])
                            ->second;
        FUZZ_CHECK(a == b, "two expansions differ");
    }
    return 0;
}
