// Helpers of the configuration tests: catching the launcher's error for its plain message, a
// readable picture of a CfgFile, capturing log events, and re-running permission tests as an
// ordinary user when the suite runs as root.
#ifndef TARNWICK_CONFIG_TEST_UTIL_H
#define TARNWICK_CONFIG_TEST_UTIL_H

#include "CfgFile.h"
#include "Errors.h"
#include "Logging.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace config_test {

// What a TarnwickError carries: the plain message and the message with its position.
struct Caught {
    bool thrown = false;
    std::string raw;
    std::string full;
};

// Runs f and returns what it threw. Anything but a TarnwickError fails the test.
template <class F>
Caught catchError(F&& f) {
    Caught c;
    try {
        f();
    } catch (const TarnwickError<std::runtime_error>& e) {
        c.thrown = true;
        c.raw = e.rawMessage();
        c.full = e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected exception: " << e.what();
    } catch (...) {
        ADD_FAILURE() << "unexpected exception of unknown type";
    }
    return c;
}

// Every section the parser can keep, plus the unknown section's empty name, which must never
// hold anything.
inline const std::vector<CfgFile::SectionId>& allSections() {
    static const std::vector<CfgFile::SectionId> sections = {
        SectionName::Application,       SectionName::JavaOptions,
        SectionName::KorrinJavaOptions, SectionName::KorrinGenerateCacheJavaOptions,
        SectionName::ArgOptions,        CfgFile::SectionId(""),
    };
    return sections;
}

typedef std::map<std::string, std::map<std::string, std::vector<std::string>>> Dump;

// The non-empty sections by name, each property by name with its values.
inline Dump dump(const CfgFile& cfg) {
    Dump d;
    for (const CfgFile::SectionId& s : allSections()) {
        for (const auto& p : cfg.getProperties(s)) {
            d[s.name()][p.first.name()] = p.second;
        }
    }
    return d;
}

struct CapturedEvent {
    std::string level;
    std::string file;
    std::string function;
    std::string message;
};

// Takes the default logger's sink and level for the scope and collects every event.
class CaptureLog : public LogAppender {
public:
    explicit CaptureLog(Logger::LogLevel level = Logger::TRACE)
        : saved(&Logger::defaultLogger().getAppender()) {
        Logger::defaultLogger().setAppender(*this);
        Logger::defaultLogger().setLogLevel(level);
    }
    ~CaptureLog() override {
        Logger::defaultLogger().setAppender(*saved);
        Logger::defaultLogger().setLogLevel(Logger::TRACE);
    }
    CaptureLog(const CaptureLog&) = delete;
    CaptureLog& operator=(const CaptureLog&) = delete;

    void append(const LogEvent& e) override {
        events.push_back({e.levelName, e.sourceFile, e.function, e.message});
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> m;
        for (const CapturedEvent& e : events) {
            m.push_back(e.message);
        }
        return m;
    }

    std::vector<CapturedEvent> events;

private:
    LogAppender* saved;
};

// As root, permissions do not stop a read, so the tests that depend on them skip; this runs
// those tests of the same binary as the user "nobody" instead and expects them to pass there.
inline void runAsOrdinaryUser(const std::string& filter, int expectedTests) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "not root: the permission tests ran directly";
    }
    char self[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    testing_support::ProcessOptions options;
    options.uid = 65534;
    options.cwd = "/";
    const testing_support::ProcessResult r =
        testing_support::runProcess({self, "--gtest_filter=" + filter}, options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] " + std::to_string(expectedTests) + " test"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;
}

} // namespace config_test

#endif
