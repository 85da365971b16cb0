// Runs app::launch with the launch function named by argv[1] and returns its status, so the
// frame's output can be checked exactly from outside. Usage:
//   frame_probe <function> [null|default|custom]
//   frame_probe outside        (lastErrorMsg around a frame, and logging after it)
//   frame_probe fresh          (the default logger of a process that has not logged yet)
// Only the modes "custom", "outside" and "fresh" write to standard output.
#include "Errors.h"
#include "Logging.h"
#include "app.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// One-shot allocation failure: the next operator new after this is set throws std::bad_alloc.
bool failNextNew = false;

} // namespace

void* operator new(std::size_t size) {
    if (failNextNew) {
        failNextNew = false;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

// GCC pairs an inlined new with these frees and warns, though both sides are ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

void returnNormally() {}

void throwTarnwickError() {
    throw makeException("Failed to launch JVM", TARNWICK_SOURCE_CODE_POS);
}

void throwRuntimeError() {
    const std::runtime_error error("not for the user");
    errno = EACCES;
    throw error;
}

void throwLogicError() {
    throw std::logic_error("a logic error");
}

void throwInt() {
    throw 42;
}

void logTraceAndWarning() {
    LOG_TRACE("a trace "
              << "message");
    LOG_WARNING("a warning "
                << "message");
}

void logThenThrow() {
    logTraceAndWarning();
    throwTarnwickError();
}

// A frame inside a frame, as when the runtime's library enters main again: the inner frame keeps
// its own message; the outer one fails only if the inner one reported failure.
void nestedFrames() {
    if (app::launch(std::nothrow, throwTarnwickError, nullptr) == 1) {
        throw 42;
    }
}

// The frame's tee cannot be built, so neither report reaches the user's line.
void failAllocationThenThrow() {
    auto error = makeException("Failed to launch JVM", TARNWICK_SOURCE_CODE_POS);
    failNextNew = true;
    throw std::move(error);
}

void printLastErrorThenThrow() {
    std::cout << "inside: [" << app::lastErrorMsg() << "]" << std::endl;
    throwTarnwickError();
}

// Shows what reaches a caller's last-error sink, and the message the frame keeps at that time.
class CustomAppender : public LogAppender {
public:
    void append(const LogEvent& event) override {
        std::cout << "custom " << event.levelName << ": " << event.message
                  << " | kept: " << app::lastErrorMsg() << std::endl;
    }
};

struct Entry {
    const char* name;
    app::LauncherFunc func;
};

const Entry entries[] = {
    {"return", returnNormally},
    {"tarnwick", throwTarnwickError},
    {"runtime", throwRuntimeError},
    {"logic", throwLogicError},
    {"int", throwInt},
    {"logs", logTraceAndWarning},
    {"logs-fail", logThenThrow},
    {"nested", nestedFrames},
    {"alloc-fail", failAllocationThenThrow},
};

int runOutside() {
    const int status = app::launch(std::nothrow, printLastErrorThenThrow, nullptr);
    std::cout << "after: [" << app::lastErrorMsg() << "]" << std::endl;
    LOG_TRACE("after the frame");
    return status;
}

int runFresh() {
    Logger& first = Logger::defaultLogger();
    Logger& second = Logger::defaultLogger();
    first.log(Logger::TRACE, "some/dir/fresh.cpp", 7, "probe", std::string("hello"));
    second.log(Logger::INFO, "fresh.cpp", 8, "probe",
               tstrings::any() << "same=" << (&first == &second) << " loggable="
                               << first.isLoggable(Logger::TRACE) << first.isLoggable(Logger::INFO)
                               << first.isLoggable(Logger::WARNING)
                               << first.isLoggable(Logger::ERROR)
                               << first.isLoggable(static_cast<Logger::LogLevel>(-1)));
    LOG_TRACE("through the macro");

    // A later call keeps the appender that was set meanwhile.
    static StreamLogAppender toStderr(std::cerr);
    first.setAppender(toStderr);
    Logger::defaultLogger().log(Logger::WARNING, "fresh.cpp", 9, "probe", std::string("kept"));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: frame_probe <function> [null|default|custom]" << std::endl;
        return 2;
    }
    const std::string name = argv[1];
    if (name == "outside") {
        return runOutside();
    }
    if (name == "fresh") {
        return runFresh();
    }

    const std::string appender = argc > 2 ? argv[2] : "null";
    static CustomAppender custom;
    LogAppender* lastErrorAppender = nullptr;
    if (appender == "default") {
        lastErrorAppender = app::defaultLastErrorLogAppender();
    } else if (appender == "custom") {
        lastErrorAppender = &custom;
    } else if (appender != "null") {
        std::cerr << "unknown appender: " << appender << std::endl;
        return 2;
    }

    for (const Entry& entry : entries) {
        if (name == entry.name) {
            return app::launch(std::nothrow, entry.func, lastErrorAppender);
        }
    }
    std::cerr << "unknown function: " << name << std::endl;
    return 2;
}
