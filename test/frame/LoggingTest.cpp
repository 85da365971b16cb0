// The logger, its events and sinks, the extra-sink object and the scope trace.
#include "Logging.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

using testing_support::LogCapture;
using testing_support::RecordingAppender;

namespace {

// Sends events through Logger objects and checks what arrives, either as text in a string stream
// or as LogEvent copies in a RecordingAppender. The formatting, level and scope tests build their
// own Logger on a local sink, so they share nothing with each other. The tests that change the
// process-wide default logger hold a LogCapture for their whole length. Where the order of sinks
// matters, several RecordingAppenders write their names into one shared vector, which the test
// compares after each event.
Logger::LogLevel level(int value) {
    // The cast lets the tables use plain numbers, including -1 and 4, which lie just outside the
    // range 0 (TRACE) to 3 (ERROR).
    return static_cast<Logger::LogLevel>(value);
}

// Every row is logged twice, once with the message as a std::string and once as a tstrings::any,
// and both ways must give the same bytes.
TEST(StreamLogAppender, WritesTwoLinesPerEvent) {
    struct Case {
        const char* name;
        int level;
        const char* file;
        int line;
        const char* function;
        std::string message;
        std::string expected;
    };
    // The file name is what follows the last separator of either kind, so "a\b/c.cpp" and
    // "a/b\c.cpp" both become "c.cpp". A path that ends in a separator leaves an empty name, as in
    // "[:5 (f)]". Levels outside 0 to 3 are still written, with UNKNOWN as their name.
    const Case cases[] = {
        {"trace", 0, "a/b/unit", 12, "fn", "hello", "[unit:12 (fn)]\n\tTRACE: hello\n"},
        {"info", 1, "unit.cpp", 1, "f", "m", "[unit.cpp:1 (f)]\n\tINFO: m\n"},
        {"warning", 2, "unit.cpp", 1, "f", "m", "[unit.cpp:1 (f)]\n\tWARNING: m\n"},
        {"error", 3, "unit.cpp", 1, "f", "m", "[unit.cpp:1 (f)]\n\tERROR: m\n"},
        {"level 4", 4, "unit.cpp", 1, "f", "m", "[unit.cpp:1 (f)]\n\tUNKNOWN: m\n"},
        {"level -1", -1, "unit.cpp", 1, "f", "m", "[unit.cpp:1 (f)]\n\tUNKNOWN: m\n"},
        {"backslashes", 0, "C:\\src\\unit.cpp", 5, "f", "m", "[unit.cpp:5 (f)]\n\tTRACE: m\n"},
        {"slash after backslash", 0, "a\\b/c.cpp", 5, "f", "m", "[c.cpp:5 (f)]\n\tTRACE: m\n"},
        {"backslash after slash", 0, "a/b\\c.cpp", 5, "f", "m", "[c.cpp:5 (f)]\n\tTRACE: m\n"},
        {"no separator", 0, "plain", 5, "f", "m", "[plain:5 (f)]\n\tTRACE: m\n"},
        {"trailing slash", 0, "dir/", 5, "f", "m", "[:5 (f)]\n\tTRACE: m\n"},
        {"trailing backslash", 0, "dir\\", 5, "f", "m", "[:5 (f)]\n\tTRACE: m\n"},
        {"empty message", 0, "unit.cpp", 0, "f", "", "[unit.cpp:0 (f)]\n\tTRACE: \n"},
        {"negative line", 0, "unit.cpp", -3, "~Dtor", "m", "[unit.cpp:-3 (~Dtor)]\n\tTRACE: m\n"},
        {"message kept as is", 0, "u", 2, "f", "x\n\ty: %s", "[u:2 (f)]\n\tTRACE: x\n\ty: %s\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream viaString;
        StreamLogAppender toString(viaString);
        Logger(toString, Logger::TRACE).log(level(c.level), c.file, c.line, c.function, c.message);
        EXPECT_EQ(viaString.str(), c.expected);

        std::ostringstream viaBuilder;
        StreamLogAppender toBuilder(viaBuilder);
        // The builder is passed without calling str() on it, so log() has to accept the builder
        // itself.
        Logger(toBuilder, Logger::TRACE)
            .log(level(c.level), c.file, c.line, c.function, tstrings::any() << c.message);
        EXPECT_EQ(viaBuilder.str(), c.expected);
    }
}

// An unbuffered stream that records each write it gets and each flush.
class RecordingBuf : public std::streambuf {
public:
    // Holds one entry for each call that delivers characters, so its size shows into how many
    // pieces the text was cut.
    std::vector<std::string> writes;
    int syncs = 0;

protected:
    // Returning n tells the stream that all characters were taken; a smaller count would put the
    // stream into a failed state.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        writes.emplace_back(s, static_cast<size_t>(n));
        return n;
    }
    // The buffer never sets up a put area, so a character that is put singly arrives here. The
    // result goes through not_eof because returning eof would report a failure to the stream.
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) {
            writes.emplace_back(1, traits_type::to_char_type(c));
        }
        return traits_type::not_eof(c);
    }
    // A flush of the stream ends up here, and 0 reports success where -1 would mark the stream as
    // bad.
    int sync() override {
        ++syncs;
        return 0;
    }
};

// Other writers on the same stream cannot split an event, and nothing waits in a buffer.
TEST(StreamLogAppender, WritesEventInOnePieceAndFlushes) {
    // The stream keeps only a pointer to the buffer, so the buffer is declared first and is
    // destroyed last.
    RecordingBuf buf;
    std::ostream stream(&buf);
    StreamLogAppender appender(stream);
    Logger(appender, Logger::TRACE).log(Logger::WARNING, "x/unit.cpp", 3, "fn", std::string("msg"));
    // The header, level and message must come as a single write, followed by the closing newline
    // as a write of its own and then one flush.
    ASSERT_EQ(buf.writes.size(), 2u);
    EXPECT_EQ(buf.writes[0], "[unit.cpp:3 (fn)]\n\tWARNING: msg");
    EXPECT_EQ(buf.writes[1], "\n");
    EXPECT_EQ(buf.syncs, 1);
}

TEST(Logger, EventCarriesEveryField) {
    RecordingAppender sink;
    Logger(sink, Logger::TRACE)
        .log(Logger::ERROR, "/src/share/Errors.cpp", 77, "~Holder", std::string("text"));
    // The assertion ends the test when the count is wrong, because indexing an empty vector below
    // would be undefined behaviour.
    ASSERT_EQ(sink.events.size(), 1u);
    const LogEvent& e = sink.events[0];
    EXPECT_EQ(e.levelName, "ERROR");
    // The path is already cut down to its last part when the event reaches the sink, so a sink can
    // print the name as it is.
    EXPECT_EQ(e.sourceFile, "Errors.cpp");
    EXPECT_EQ(e.sourceLine, 77);
    EXPECT_EQ(e.function, "~Holder");
    EXPECT_EQ(e.message, "text");
}

// log() itself does not filter: the level test belongs to the call site.
TEST(Logger, LogDoesNotTestTheLevel) {
    RecordingAppender sink;
    const Logger logger(sink, Logger::ERROR);
    logger.log(Logger::TRACE, "u", 1, "f", std::string("below the level"));
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].levelName, "TRACE");
}

TEST(Logger, IsLoggableFromTheLoggersLevelUp) {
    RecordingAppender sink;
    Logger logger(sink, Logger::TRACE);
    // The values -1 and 4 pin the rule down as a plain numeric comparison. With the logger at 2,
    // the events -1, 0 and 1 are refused while 2, 3 and 4 pass; -1 passes at none of the tested
    // logger levels and 4 at all of them.
    const int levels[] = {-1, 0, 1, 2, 3, 4};
    for (int loggerLevel = 0; loggerLevel <= 3; ++loggerLevel) {
        logger.setLogLevel(level(loggerLevel));
        for (int eventLevel : levels) {
            SCOPED_TRACE("logger " + std::to_string(loggerLevel) + ", event " +
                         std::to_string(eventLevel));
            EXPECT_EQ(logger.isLoggable(level(eventLevel)), eventLevel >= loggerLevel);
        }
    }
}

TEST(Logger, LogMacrosTestTheLevelBeforeBuildingTheMessage) {
    LogCapture sink;
    int built = 0;
    // The side effect makes evaluation visible: if a macro built its message before testing the
    // level, the count would rise although nothing is logged.
    auto countBuilt = [&built]() { return ++built; };

    Logger::defaultLogger().setLogLevel(Logger::ERROR);
    LOG_TRACE("trace " << countBuilt());
    LOG_WARNING("warning " << countBuilt());
    EXPECT_EQ(built, 0);
    EXPECT_TRUE(sink.events.empty());

    Logger::defaultLogger().setLogLevel(Logger::TRACE);
    // These two calls must stay on adjacent lines, since the last check expects their line numbers
    // to differ by exactly one.
    LOG_TRACE("trace " << countBuilt());
    LOG_WARNING("warning " << countBuilt());
    ASSERT_EQ(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[0].levelName, "TRACE");
    // The number also shows that the message expression is evaluated once per logged event, as a
    // second evaluation would give a higher count.
    EXPECT_EQ(sink.events[0].message, "trace 1");
    EXPECT_EQ(sink.events[0].sourceFile, "LoggingTest.cpp");
    EXPECT_EQ(sink.events[1].levelName, "WARNING");
    EXPECT_EQ(sink.events[1].message, "warning 2");
    EXPECT_EQ(sink.events[1].sourceLine, sink.events[0].sourceLine + 1);
}

TEST(DefaultLogger, IsOneLoggerThatKeepsTheAppenderSetOnIt) {
    const LogCapture restore;
    Logger& first = Logger::defaultLogger();
    RecordingAppender sink;
    first.setAppender(sink);
    Logger& second = Logger::defaultLogger();
    EXPECT_EQ(&first, &second);
    // Comparing addresses proves that the logger refers to the caller's sink and not to a copy, so
    // a sink must outlive its use by the logger.
    EXPECT_EQ(&second.getAppender(), &sink);
    EXPECT_TRUE(second.isLoggable(Logger::TRACE));
}

TEST(TeeLogAppender, ForwardsToPrimaryThenSecondarySkippingNull) {
    struct Case {
        const char* name;
        bool withPrimary;
        bool withSecondary;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {"both", true, true, {"primary", "secondary"}},
        {"null primary", false, true, {"secondary"}},
        {"null secondary", true, false, {"primary"}},
        {"both null", false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sinks append to this one vector, which is what makes the order between them
        // visible; their separate event lists could not show it.
        std::vector<std::string> order;
        RecordingAppender primary("primary", &order);
        RecordingAppender secondary("secondary", &order);
        TeeLogAppender tee(c.withPrimary ? &primary : nullptr,
                           c.withSecondary ? &secondary : nullptr);
        Logger(tee, Logger::TRACE).log(Logger::INFO, "d/u.cpp", 4, "f", std::string("m"));
        EXPECT_EQ(order, c.order);
        // A sink that was left out of the tee has no events, so the inner loop checks nothing for
        // it; the order comparison above covers that case.
        for (const RecordingAppender* sink : {&primary, &secondary}) {
            for (const LogEvent& e : sink->events) {
                EXPECT_EQ(e.message, "m");
                EXPECT_EQ(e.sourceFile, "u.cpp");
            }
        }
    }
}

TEST(WithExtraLogAppender, NestedObjectsTeeInFrontAndRestoreInReverse) {
    const LogCapture restore;
    // Declared ahead of the sinks because they keep a pointer to it.
    std::vector<std::string> order;
    RecordingAppender base("base", &order);
    RecordingAppender first("first", &order);
    RecordingAppender second("second", &order);
    Logger& logger = Logger::defaultLogger();
    logger.setAppender(base);
    // Clears the shared vector first, so the result names only the sinks reached by this one
    // event.
    auto logOne = [&]() {
        order.clear();
        logger.log(Logger::TRACE, "u", 1, "f", std::string("m"));
        return order;
    };

    {
        const WithExtraLogAppender outer(first);
        EXPECT_NE(&logger.getAppender(), &base);
        EXPECT_EQ(logOne(), (std::vector<std::string>{"base", "first"}));
        // Remembers which tee the outer object installed, because the inner one has to bring back
        // exactly this sink and not the base.
        LogAppender* const outerTee = &logger.getAppender();
        {
            const WithExtraLogAppender inner(second);
            // The inner tee has the outer tee as its primary, so the event first passes through
            // base and first, and only then reaches second.
            EXPECT_EQ(logOne(), (std::vector<std::string>{"base", "first", "second"}));
        }
        EXPECT_EQ(&logger.getAppender(), outerTee);
        EXPECT_EQ(logOne(), (std::vector<std::string>{"base", "first"}));
    }
    EXPECT_EQ(&logger.getAppender(), &base);
    EXPECT_EQ(logOne(), (std::vector<std::string>{"base"}));
}

// The tee is put in front of whatever sink is current when the object is made, and that sink
// comes back afterwards even if the logger was switched meanwhile.
TEST(WithExtraLogAppender, RestoresTheSinkItFound) {
    const LogCapture restore;
    RecordingAppender base;
    RecordingAppender extra;
    RecordingAppender other;
    Logger::defaultLogger().setAppender(base);
    {
        const WithExtraLogAppender with(extra);
        Logger::defaultLogger().setAppender(other);
    }
    EXPECT_EQ(&Logger::defaultLogger().getAppender(), &base);
}

TEST(ScopeTracer, DecidesOnceAtConstruction) {
    struct Case {
        const char* name;
        int loggerLevel;
        int tracerLevel;
        int levelMeanwhile;
        bool logs;
    };
    // In the first row 0 is below the logger's 2, so nothing is logged on entry, and lowering the
    // level to 0 meanwhile must not produce a lone exiting event. In the third row the entering
    // event passes, and the exiting event must follow even though the level has risen to 3.
    const Case cases[] = {
        {"below the level, level lowered meanwhile", 2, 0, 0, false},
        {"below the level by one", 1, 0, 1, false},
        {"loggable, level raised meanwhile", 0, 0, 3, true},
        {"at the level, level raised meanwhile", 3, 3, 4, true},
        {"above the level", 1, 2, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingAppender sink;
        Logger logger(sink, level(c.loggerLevel));
        {
            // The tracer needs a name: an unnamed temporary would end with its own statement, and
            // both events would be logged before the next check.
            const Logger::ScopeTracer tracer(logger, level(c.tracerLevel), "src/unit.cpp", 42, "fn",
                                             "scope");
            EXPECT_EQ(sink.events.size(), c.logs ? 1u : 0u);
            // The change falls between the tracer's constructor and destructor, so a level test
            // repeated on exit would give a different answer.
            logger.setLogLevel(level(c.levelMeanwhile));
        }
        EXPECT_EQ(sink.events.size(), c.logs ? 2u : 0u);
    }
}

TEST(ScopeTracer, ExitingEventCarriesLineZeroAndTheEnteringPosition) {
    struct Case {
        const char* file;
        std::string sourceFile;
    };
    const Case cases[] = {
        {"/a/b/unit.cpp", "unit.cpp"},
        {"C:\\a\\unit.cpp", "unit.cpp"},
        {"unit.cpp", "unit.cpp"},
        {"a/b/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        RecordingAppender sink;
        Logger logger(sink, Logger::TRACE);
        // The tracer keeps copies: the caller's texts may change before it ends.
        std::vector<char> file(c.file, c.file + std::strlen(c.file) + 1);
        std::string function = "launch";
        {
            const Logger::ScopeTracer tracer(logger, Logger::WARNING, file.data(), 42,
                                             function.c_str(), "the scope");
            // Overwrites all but the terminating NUL, so the buffer stays a valid C string and a
            // tracer reading it late would show a name made of x characters.
            std::fill(file.begin(), file.end() - 1, 'x');
            function = "changed";
        }
        ASSERT_EQ(sink.events.size(), 2u);
        const LogEvent& entering = sink.events[0];
        EXPECT_EQ(entering.levelName, "WARNING");
        EXPECT_EQ(entering.sourceFile, c.sourceFile);
        EXPECT_EQ(entering.sourceLine, 42);
        EXPECT_EQ(entering.function, "launch");
        EXPECT_EQ(entering.message, "Entering the scope");
        const LogEvent& exiting = sink.events[1];
        EXPECT_EQ(exiting.levelName, "WARNING");
        EXPECT_EQ(exiting.sourceFile, c.sourceFile);
        // The exiting event has no line of its own and carries 0; the entering line is found only
        // in its message.
        EXPECT_EQ(exiting.sourceLine, 0);
        EXPECT_EQ(exiting.function, "launch");
        // For "a/b/" the name is empty, so the message ends with "(entered at :42)".
        EXPECT_EQ(exiting.message, "Exiting the scope (entered at " + c.sourceFile + ":42)");
    }
}

} // namespace
