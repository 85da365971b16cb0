// The launch frame as a user sees it: frame_probe runs app::launch in a child process, and its
// exact standard error, standard output and exit status are compared.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::runProcess;

namespace {

const std::string kUserLine = "Failed to launch JVM";
const std::string kErrnoText = std::strerror(EACCES);

// Line patterns are literal text in which {N} stands for a line number, {H} for the frame's
// handler line (collected, so that all runs can be compared) and {E} for the frame's entering
// line as read from the first line of the same run.

// The report of a TarnwickError "Failed to launch JVM" raised by a function of frame_probe.cpp.
std::string tarnwickReport(const std::string& function = "throwTarnwickError") {
    return "Exception with message 'frame_probe.cpp({N}) at " + function +
           "(): Failed to launch JVM' caught";
}
const std::string kTarnwickReport = tarnwickReport();
const std::string kFrameError = "[ERROR] app.cpp:{H}: ";

bool matchPattern(const std::string& text, const std::string& pattern,
                  const std::string& enteringLine, std::vector<std::string>& handlerLines) {
    size_t t = 0;
    size_t p = 0;
    while (p < pattern.size()) {
        const std::string key = pattern.substr(p, 3);
        if (key == "{E}") {
            if (text.compare(t, enteringLine.size(), enteringLine) != 0) {
                return false;
            }
            t += enteringLine.size();
        } else if (key == "{N}" || key == "{H}") {
            const size_t start = t;
            while (t < text.size() && std::isdigit(static_cast<unsigned char>(text[t]))) {
                ++t;
            }
            if (t == start) {
                return false;
            }
            if (key == "{H}") {
                handlerLines.push_back(text.substr(start, t - start));
            }
        } else {
            if (t >= text.size() || text[t] != pattern[p]) {
                return false;
            }
            ++t;
            ++p;
            continue;
        }
        p += 3;
    }
    return t == text.size();
}

ProcessResult runProbe(const std::vector<std::string>& args,
                       const std::optional<std::string>& debug) {
    std::vector<std::string> argv{FRAME_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.env["TARNWICK_DEBUG"] = debug;
    options.timeoutSeconds = 30;
    return runProcess(argv, options);
}

// Splits text into its lines; every line must end with a newline.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            ADD_FAILURE() << "output does not end with a newline: " << text;
            result.push_back(text.substr(start));
            break;
        }
        result.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return result;
}

// Matches each line against its pattern; the handler lines found are added to handlerLines.
void expectLines(const std::vector<std::string>& actual, const std::vector<std::string>& patterns,
                 const std::string& enteringLine, std::set<std::string>& handlerLines) {
    ASSERT_EQ(actual.size(), patterns.size()) << ::testing::PrintToString(actual);
    for (size_t i = 0; i < actual.size(); ++i) {
        std::vector<std::string> found;
        if (matchPattern(actual[i], patterns[i], enteringLine, found)) {
            handlerLines.insert(found.begin(), found.end());
        } else {
            ADD_FAILURE() << "line " << i << ": " << actual[i]
                          << "\n  does not match: " << patterns[i];
        }
    }
}

// Checks the frame's entering and exiting trace lines around the rest of stderr and returns the
// lines between them together with the entering line number.
struct Traced {
    std::vector<std::string> middle;
    std::string enteringLine;
};

Traced checkTraceFrame(const std::vector<std::string>& all) {
    Traced traced;
    if (all.size() < 2) {
        ADD_FAILURE() << "expected at least the entering and exiting lines, got "
                      << ::testing::PrintToString(all);
        return traced;
    }
    const std::string prefix = "[TRACE] app.cpp:";
    const std::string suffix = ": Entering launch";
    const std::string& first = all.front();
    std::vector<std::string> entering;
    if (!matchPattern(first, prefix + "{H}" + suffix, "", entering) || entering[0] == "0") {
        ADD_FAILURE() << "first line is not the entering trace: " << first;
        return traced;
    }
    traced.enteringLine = entering[0];
    EXPECT_EQ(all.back(),
              "[TRACE] app.cpp:0: Exiting launch (entered at app.cpp:" + traced.enteringLine + ")");
    traced.middle.assign(all.begin() + 1, all.end() - 1);
    return traced;
}

struct FrameCase {
    const char* function;
    int status;
    std::string quietErr;                // stderr without logging
    std::vector<std::string> debugLines; // patterns between entering and exiting with logging
};

const FrameCase kFrameCases[] = {
    {"return", 0, "", {}},
    {"tarnwick", 1, kUserLine + "\n", {kFrameError + kTarnwickReport, kUserLine}},
    // The user's line is errno's text, not the exception's message, which only the report shows.
    {"runtime",
     1,
     kErrnoText + "\n",
     {kFrameError + "Exception with message 'not for the user' caught", kErrnoText}},
    {"logic", 1, "Unknown error\n", {kFrameError + "Unknown exception caught", "Unknown error"}},
    {"int", 1, "Unknown error\n", {kFrameError + "Unknown exception caught", "Unknown error"}},
    {"logs",
     0,
     "",
     {"[TRACE] frame_probe.cpp:{N}: a trace message",
      "[WARNING] frame_probe.cpp:{N}: a warning message"}},
    {"logs-fail",
     1,
     kUserLine + "\n",
     {"[TRACE] frame_probe.cpp:{N}: a trace message",
      "[WARNING] frame_probe.cpp:{N}: a warning message", kFrameError + kTarnwickReport,
      kUserLine}},
    // The inner frame traces, reports and restores on its own; the outer one fails afterwards.
    {"nested",
     1,
     kUserLine + "\nUnknown error\n",
     {"[TRACE] app.cpp:{E}: Entering launch", kFrameError + kTarnwickReport, kUserLine,
      "[TRACE] app.cpp:0: Exiting launch (entered at app.cpp:{E})",
      kFrameError + "Unknown exception caught", "Unknown error"}},
    // Without its tee the frame reports to the log only, then writes the user's line itself.
    {"alloc-fail",
     1,
     kUserLine + "\n",
     {"[ERROR] app.cpp:{N}: Unknown exception caught",
      kFrameError + tarnwickReport("failAllocationThenThrow"), kUserLine}},
};

// Which values of TARNWICK_DEBUG switch diagnostics on is
// Failures.OnlyExactlyTrueSwitchesDiagnosticsOn's to say, for the launcher and the hand-off
// together.
TEST(LaunchFrame, WithoutDebugOnlyTheUsersLineShows) {
    for (const FrameCase& c : kFrameCases) {
        SCOPED_TRACE(c.function);
        const ProcessResult r = runProbe({c.function}, std::nullopt);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.quietErr);
        EXPECT_EQ(r.out, "");
    }
}

TEST(LaunchFrame, WithDebugTheReportPrecedesTheUsersLineInsideTheTrace) {
    std::set<std::string> handlerLines;
    std::set<std::string> enteringLines;
    for (const FrameCase& c : kFrameCases) {
        SCOPED_TRACE(c.function);
        const ProcessResult r = runProbe({c.function}, "true");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        const Traced traced = checkTraceFrame(lines(r.err));
        enteringLines.insert(traced.enteringLine);
        expectLines(traced.middle, c.debugLines, traced.enteringLine, handlerLines);
    }
    // One entering position, and the three handlers share one position of their own.
    EXPECT_EQ(enteringLines.size(), 1u);
    ASSERT_EQ(handlerLines.size(), 1u);
    EXPECT_EQ(enteringLines.count(*handlerLines.begin()), 0u);
}

TEST(LaunchFrame, ExplicitDefaultAppenderActsLikeNull) {
    for (const char* function : {"tarnwick", "return"}) {
        SCOPED_TRACE(function);
        const ProcessResult withNull = runProbe({function, "null"}, std::nullopt);
        const ProcessResult withDefault = runProbe({function, "default"}, std::nullopt);
        EXPECT_EQ(withDefault.status, withNull.status);
        EXPECT_EQ(withDefault.err, withNull.err);
        EXPECT_EQ(withDefault.out, "");
    }
    EXPECT_EQ(runProbe({"tarnwick", "default"}, std::nullopt).err, kUserLine + "\n");
}

// A caller's last-error sink replaces the frame's own: it gets only the report, while the frame
// keeps the user's message, and nothing reaches the user's line on stderr.
TEST(LaunchFrame, CustomLastErrorAppenderReceivesOnlyTheReport) {
    struct Case {
        const char* function;
        int status;
        std::vector<std::string> outLines;
        std::vector<std::string> debugLines;
    };
    const std::string tarnwickOut = "custom ERROR: " + kTarnwickReport + " | kept: " + kUserLine;
    const Case cases[] = {
        {"return", 0, {}, {}},
        {"tarnwick", 1, {tarnwickOut}, {kFrameError + kTarnwickReport}},
        {"logs-fail",
         1,
         {tarnwickOut},
         {"[TRACE] frame_probe.cpp:{N}: a trace message",
          "[WARNING] frame_probe.cpp:{N}: a warning message", kFrameError + kTarnwickReport}},
        {"runtime",
         1,
         {"custom ERROR: Exception with message 'not for the user' caught | kept: " + kErrnoText},
         {kFrameError + "Exception with message 'not for the user' caught"}},
        {"int",
         1,
         {"custom ERROR: Unknown exception caught | kept: Unknown error"},
         {kFrameError + "Unknown exception caught"}},
    };
    std::set<std::string> handlerLines;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        const ProcessResult quiet = runProbe({c.function, "custom"}, std::nullopt);
        EXPECT_EQ(quiet.status, c.status);
        EXPECT_EQ(quiet.err, "");
        expectLines(lines(quiet.out), c.outLines, "", handlerLines);

        const ProcessResult debug = runProbe({c.function, "custom"}, "true");
        EXPECT_EQ(debug.status, c.status);
        expectLines(lines(debug.out), c.outLines, "", handlerLines);
        const Traced traced = checkTraceFrame(lines(debug.err));
        expectLines(traced.middle, c.debugLines, traced.enteringLine, handlerLines);
    }
    EXPECT_EQ(handlerLines.size(), 1u);
}

// Outside a frame's failure handling there is no kept message; the frame's sink stays installed
// after it returns, so later logging goes where the frame chose.
TEST(LaunchFrame, KeptMessageAndSinkAroundTheFrame) {
    const std::string out = "inside: []\nafter: []\n";

    const ProcessResult quiet = runProbe({"outside"}, std::nullopt);
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, out);
    EXPECT_EQ(quiet.err, kUserLine + "\n");

    const ProcessResult debug = runProbe({"outside"}, "true");
    EXPECT_EQ(debug.status, 1);
    EXPECT_EQ(debug.out, out);
    std::vector<std::string> all = lines(debug.err);
    ASSERT_EQ(all.size(), 5u) << debug.err;
    const std::string afterFrame = all.back();
    all.pop_back();
    const Traced traced = checkTraceFrame(all);
    std::set<std::string> handlerLines;
    expectLines(traced.middle, {kFrameError + kTarnwickReport, kUserLine}, traced.enteringLine,
                handlerLines);
    expectLines({afterFrame}, {"[TRACE] frame_probe.cpp:{N}: after the frame"}, "", handlerLines);
}

TEST(DefaultLogger, FreshProcessWritesStreamFormatToStdout) {
    const ProcessResult r = runProbe({"fresh"}, "true");
    EXPECT_EQ(r.status, 0);
    std::set<std::string> unused;
    expectLines(lines(r.out),
                {"[fresh.cpp:7 (probe)]", "\tTRACE: hello", "[fresh.cpp:8 (probe)]",
                 "\tINFO: same=1 loggable=11110", "[frame_probe.cpp:{N} (runFresh)]",
                 "\tTRACE: through the macro"},
                "", unused);
    EXPECT_EQ(r.err, "[fresh.cpp:9 (probe)]\n\tWARNING: kept\n");
}

} // namespace
