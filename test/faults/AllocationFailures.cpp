// Every allocation of a start-up made to fail in turn. A copy of the launcher built with
// FailingAllocator.cpp runs a whole start (a bundle with the recording stand-in) once to count
// its allocations, then once for every N from 1 to that count with the Nth failing: only that one,
// or that one and all after it, as when memory is gone for good. Each run must end with status 0
// and the same JVM command line as the clean run, or with status 1 and one line on standard
// error; never a crash, a hang, a sanitizer report, or a library left loaded.
#include "LauncherHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace {

using harness::Bundle;
using harness::Outcome;
using testing_support::describe;
using testing_support::isOneLine;
using testing_support::TempDir;

struct Report {
    long allocations = -1, failed = -1, live = -1, opened = -1, closed = -1;
};

std::optional<Report> readReport(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) {
        return std::nullopt;
    }
    Report r;
    const int n = std::fscanf(f, "allocations=%ld failed=%ld live=%ld opened=%ld closed=%ld",
                              &r.allocations, &r.failed, &r.live, &r.opened, &r.closed);
    std::fclose(f);
    if (n != 5) {
        return std::nullopt;
    }
    return r;
}

enum class Runtime { Recording, WithoutEntry, Missing };

struct Scenario {
    const char* name;
    Runtime runtime;
    bool entryFails;  // the launch entry returns 3: "Failed to launch JVM"
    bool reenter;     // the stand-in enters main again during the launch
    bool diagnostics; // TARNWICK_DEBUG=true: stderr has many lines, so they are not counted

    int cleanStatus() const { return runtime == Runtime::Recording && !entryFails ? 0 : 1; }
    size_t cleanCalls() const { return runtime != Runtime::Recording ? 0 : reenter ? 2 : 1; }
};

// A good start, with re-entry and with diagnostics, and the failing starts whose clean-up runs
// after a library was opened (no entry, a launch that fails) or before (no library).
const Scenario scenarios[] = {
    {"GoodStart", Runtime::Recording, false, false, false},
    {"ReEntry", Runtime::Recording, false, true, false},
    {"WithDiagnostics", Runtime::Recording, false, false, true},
    {"NoRuntimeLibrary", Runtime::Missing, false, false, false},
    {"LibraryWithoutEntry", Runtime::WithoutEntry, false, false, false},
    {"LaunchEntryFails", Runtime::Recording, true, false, false},
};

const char* const cfgText = "[Application]\n"
                            "app.classpath=$APPDIR/a.jar\n"
                            "app.classpath=$ROOTDIR/b.jar\n"
                            "app.modulepath=$APPDIR/mods\n"
                            "app.splash=$APPDIR/splash.png\n"
                            "app.mainclass=hello.Hello\n"
                            "[JavaOptions]\n"
                            "java-options=-Dbin=$BINDIR\n"
                            "java-options=-Xmx64m\n"
                            "[ArgOptions]\n"
                            "arguments=configured\n";

void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

enum class Exhaustion { OneAllocation, FromThenOn };

void PrintTo(Exhaustion e, std::ostream* os) {
    *os << (e == Exhaustion::OneAllocation ? "one allocation fails" : "all fail from then on");
}

class AllocationFailures : public ::testing::TestWithParam<std::tuple<Scenario, Exhaustion>> {
protected:
    void SetUp() override {
        testing_support::openUp(dir.path());
        testing_support::writeFile(dir / "splash.png", "png");
        std::vector<std::string> options = {"--package", "Pkg", "--app-file", dir / "splash.png"};
        if (scenario().runtime == Runtime::Recording) {
            options.insert(options.end(), {"--vek", STANDIN_RECORDING_VEK});
        } else if (scenario().runtime == Runtime::Missing) {
            options.insert(options.end(), {"--vek-location", "none"});
        } else if (scenario().runtime == Runtime::WithoutEntry) {
            options.insert(options.end(), {"--vek", STANDIN_NOENTRY_VEK});
        }
        bundle = harness::makeBundle(dir.path(), "Foo", options, FAULTS_LAUNCHER);
        // The per-user copy wins over the bundle's, which is broken to prove it: a start that
        // loses HOME to a failed allocation falls back to the bundle's copy, and must then end in
        // its parse error rather than launch with another configuration.
        testing_support::writeFile(dir / "home/Library/Application Support/Pkg/Foo.cfg", cfgText);
        testing_support::writeFile(bundle.cfg, "[\n");
    }

    // One start, the Nth allocation failing (none for 0), recorded into base.rec and counted
    // in base.report.
    Outcome start(long failAt, const std::string& base) const {
        testing_support::ProcessOptions o = harness::cleanOptions(base + ".rec", dir / "home");
        o.timeoutSeconds = 60;
        o.env[ENV_DYLD_LIBRARY_PATH] = "/opt/lib";
        o.env[ENV_FAULTS_REPORT] = base + ".report";
        if (failAt > 0) {
            o.env[exhaustion() == Exhaustion::OneAllocation ? ENV_FAULTS_FAIL_AT
                                                            : ENV_FAULTS_FAIL_FROM] =
                std::to_string(failAt);
        }
        if (scenario().entryFails) {
            o.env[ENV_STANDIN_STATUS] = "3";
        }
        if (scenario().reenter) {
            o.env[ENV_STANDIN_REENTER] = "1";
        }
        if (scenario().diagnostics) {
            o.env[ENV_TARNWICK_DEBUG] = "true";
        }
        return harness::run(bundle, {"one", "two"}, o, base + ".rec");
    }

    const Scenario& scenario() const { return std::get<0>(GetParam()); }
    Exhaustion exhaustion() const { return std::get<1>(GetParam()); }

    TempDir dir;
    Bundle bundle;
};

struct Attempt {
    long n = 0;
    Outcome run;
    std::optional<Report> report;
};

// What is wrong with one run, or "" when it ended soundly.
std::string judge(const Attempt& o, const Outcome& clean, const Report& cleanReport,
                  const Scenario& scenario, Exhaustion exhaustion) {
    const testing_support::ProcessResult& p = o.run.result;
    if (p.signal != 0 || p.status < 0) {
        return "crashed or hung: " + describe(p);
    }
    if (p.status != 0 && p.status != 1) {
        return "unexpected status (a sanitizer's?): " + describe(p);
    }
    if (!o.report) {
        return "no report at exit: " + describe(p);
    }
    if (o.n <= cleanReport.allocations &&
        (exhaustion == Exhaustion::OneAllocation ? o.report->failed != 1 : o.report->failed < 1)) {
        return "the allocation was never made: " + std::to_string(o.report->failed) + " failed";
    }
    // Without a leak checker, count: no failure may leave more behind than the clean run does.
    if (o.report->live > cleanReport.live) {
        return std::to_string(o.report->live) + " blocks live at exit, the clean run leaves " +
               std::to_string(cleanReport.live);
    }
    if (o.report->opened != o.report->closed) {
        return "libraries opened " + std::to_string(o.report->opened) + ", closed " +
               std::to_string(o.report->closed);
    }
    if (p.status == 1) {
        if (!scenario.diagnostics && !isOneLine(p.err)) {
            return "status 1 without exactly one line: " + describe(p);
        }
        return "";
    }
    // Status 0: the launch happened with exactly the clean run's command line and environment.
    if (o.run.calls.empty()) {
        return "status 0 without a launch: " + describe(p);
    }
    const standin::Call& outer = o.run.calls.back();
    const standin::Call& cleanOuter = clean.calls.back();
    if (outer.args != cleanOuter.args || outer.env != cleanOuter.env) {
        return "a different launch: " + ::testing::PrintToString(outer);
    }
    if (scenario.diagnostics) {
        return "";
    }
    if (!scenario.reenter) {
        return p.err.empty() ? "" : "status 0 with output: " + describe(p);
    }
    // A failed nested entry reports its one line; the first entry's launch still stands.
    if (!outer.reentry || !outer.reentry->nestedStatus) {
        return "no nested entry: " + ::testing::PrintToString(outer);
    }
    if (*outer.reentry->nestedStatus == 0) {
        if (o.run.calls.size() != 2 || o.run.calls.front().args != cleanOuter.args ||
            !p.err.empty()) {
            return "nested entry: " + describe(p);
        }
        return "";
    }
    if (*outer.reentry->nestedStatus != 1 || !isOneLine(p.err)) {
        return "failed nested entry: status " + std::to_string(*outer.reentry->nestedStatus) +
               ", " + describe(p);
    }
    return "";
}

TEST_P(AllocationFailures, EveryAllocationOfAStartMayFail) {
    const Scenario& scenario = this->scenario();
    const std::string label =
        std::string(scenario.name) +
        (exhaustion() == Exhaustion::OneAllocation ? "" : ", memory gone from then on");
    const Outcome clean = start(0, dir / "clean");
    const std::optional<Report> cleanReport = readReport(dir / "clean.report");
    ASSERT_TRUE(cleanReport) << describe(clean.result);
    ASSERT_EQ(clean.result.status, scenario.cleanStatus()) << describe(clean.result);
    ASSERT_EQ(clean.calls.size(), scenario.cleanCalls());
    ASSERT_GT(cleanReport->allocations, 10);
    ASSERT_EQ(cleanReport->opened, cleanReport->closed);

    // One more than counted: that run must be the clean run again, proving the count complete.
    const long last = cleanReport->allocations + 1;
    std::vector<Attempt> outcomes(static_cast<size_t>(last));
    std::atomic<long> next{1};
    const auto worker = [&] {
        for (long n; (n = next++) <= last;) {
            Attempt& o = outcomes[static_cast<size_t>(n - 1)];
            o.n = n;
            const std::string base = dir / ("run-" + std::to_string(n));
            o.run = start(n, base);
            o.report = readReport(base + ".report");
            ::unlink((base + ".rec").c_str());
            ::unlink((base + ".report").c_str());
        }
    };
    std::vector<std::thread> pool;
    const unsigned threads = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
    for (unsigned i = 0; i < threads; ++i) {
        pool.emplace_back(worker);
    }
    for (std::thread& t : pool) {
        t.join();
    }

    // One failure per bad run, a tally of the lines users saw.
    std::map<std::string, long> lines;
    long bad = 0;
    long mostLive = 0;
    for (const Attempt& o : outcomes) {
        if (o.report) {
            mostLive = std::max(mostLive, o.report->live);
        }
        const std::string problem = judge(o, clean, *cleanReport, scenario, exhaustion());
        if (!problem.empty()) {
            if (++bad <= 25) {
                ADD_FAILURE() << label << ": allocation " << o.n << " failing: " << problem;
            }
            continue;
        }
        const std::string& err = o.run.result.err;
        ++lines[o.run.result.status == 0
                    ? "status 0"
                    : "status 1: " + (scenario.diagnostics ? std::string("(diagnostics)")
                                                           : err.substr(0, err.size() - 1))];
    }
    if (outcomes.back().run.result.status != clean.result.status ||
        outcomes.back().report->failed != 0) {
        ADD_FAILURE() << "allocation " << last << " was made: the count is incomplete";
    }
    std::ostringstream tally;
    tally << label << ": " << cleanReport->allocations << " allocations, " << bad
          << " bad runs; blocks live at exit: " << cleanReport->live << " after the clean run, "
          << mostLive << " at most after a failed allocation";
    for (const auto& l : lines) {
        tally << "\n  " << l.second << " x " << l.first;
    }
    std::printf("%s\n", tally.str().c_str());
    EXPECT_EQ(bad, 0) << tally.str();
}

INSTANTIATE_TEST_SUITE_P(
    Starts, AllocationFailures,
    ::testing::Combine(::testing::ValuesIn(scenarios),
                       ::testing::Values(Exhaustion::OneAllocation, Exhaustion::FromThenOn)),
    [](const ::testing::TestParamInfo<std::tuple<Scenario, Exhaustion>>& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == Exhaustion::OneAllocation ? "_OneFails"
                                                                     : "_AllFailFromThenOn");
    });

} // namespace
