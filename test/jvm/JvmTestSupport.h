// Helpers for the JVM-launch tests: a log sink that keeps every event, stderr redirected to a
// file, the exact error check, and the loader's own error texts to compare against.
#ifndef TARNWICK_JVM_TEST_SUPPORT_H
#define TARNWICK_JVM_TEST_SUPPORT_H

#include "Errors.h"
#include "Logging.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace jvmtest {

// Takes the default logger's sink and level for its lifetime and keeps every event.
class LogCapture : public LogAppender {
public:
    explicit LogCapture(Logger::LogLevel level = Logger::TRACE)
        : savedAppender(&Logger::defaultLogger().getAppender()), savedLevel(currentLevel()) {
        Logger::defaultLogger().setAppender(*this);
        Logger::defaultLogger().setLogLevel(level);
    }
    ~LogCapture() override {
        Logger::defaultLogger().setAppender(*savedAppender);
        Logger::defaultLogger().setLogLevel(savedLevel);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void append(const LogEvent& event) override { events.push_back(event); }

    std::vector<std::string> messages() const {
        std::vector<std::string> result;
        for (const LogEvent& e : events) {
            result.push_back(e.levelName + " " + e.function + ": " + e.message);
        }
        return result;
    }

    std::vector<LogEvent> events;

private:
    static Logger::LogLevel currentLevel() {
        const Logger& logger = Logger::defaultLogger();
        for (Logger::LogLevel l : {Logger::TRACE, Logger::INFO, Logger::WARNING}) {
            if (logger.isLoggable(l)) {
                return l;
            }
        }
        return Logger::ERROR;
    }

    LogAppender* savedAppender;
    Logger::LogLevel savedLevel;
};

// Points fd 2 at a file until text() or destruction.
class StderrCapture {
public:
    StderrCapture() : file(dir / "stderr") {
        std::fflush(stderr);
        saved = ::dup(2);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Restores fd 2 and returns everything written meanwhile.
    std::string text() {
        restore();
        return testing_support::readFile(file);
    }

private:
    void restore() {
        if (saved >= 0) {
            std::fflush(stderr);
            ::dup2(saved, 2);
            ::close(saved);
            saved = -1;
        }
    }

    testing_support::TempDir dir;
    std::string file;
    int saved = -1;
};

// The error's parts as the launcher builds them: "file(line) at function(): message".
struct ErrorParts {
    std::string file;
    std::string function;
    std::string message;
};

inline ::testing::AssertionResult isTarnwickError(const std::exception& e,
                                                  const ErrorParts& expected) {
    const auto* base = dynamic_cast<const TarnwickErrorBase*>(&e);
    if (!base) {
        return ::testing::AssertionFailure() << "not a TarnwickError: " << e.what();
    }
    if (expected.message != base->rawMessage()) {
        return ::testing::AssertionFailure() << "message \"" << base->rawMessage()
                                             << "\", expected \"" << expected.message << "\"";
    }
    const std::string what = e.what();
    const std::string head = expected.file + "(";
    const std::string tail = ") at " + expected.function + "(): " + expected.message;
    size_t digits = head.size();
    while (digits < what.size() && what[digits] >= '0' && what[digits] <= '9') {
        ++digits;
    }
    if (what.compare(0, head.size(), head) != 0 || digits == head.size() ||
        what.compare(digits, std::string::npos, tail) != 0) {
        return ::testing::AssertionFailure()
               << "what() \"" << what << "\", expected \"" << head << "<line>" << tail << "\"";
    }
    return ::testing::AssertionSuccess();
}

template <class F>
::testing::AssertionResult throwsTarnwickError(F&& fn, const ErrorParts& expected) {
    try {
        fn();
    } catch (const std::exception& e) {
        return isTarnwickError(e, expected);
    }
    return ::testing::AssertionFailure() << "nothing thrown";
}

// What the loader says about opening path; the path must not load.
inline std::string dlopenErrorText(const std::string& path) {
    ::dlerror();
    void* h = ::dlopen(path.c_str(), RTLD_LAZY);
    if (h) {
        ::dlclose(h);
        return "<" + path + " loaded>";
    }
    const char* text = ::dlerror();
    return text ? text : "";
}

// What the loader says about a missing symbol in the library at path.
inline std::string dlsymErrorText(const std::string& path, const std::string& name) {
    void* h = ::dlopen(path.c_str(), RTLD_LAZY);
    if (!h) {
        return "<" + path + " does not load>";
    }
    ::dlerror();
    void* sym = ::dlsym(h, name.c_str());
    const char* text = ::dlerror();
    const std::string result = sym ? "<" + name + " found>" : (text ? text : "");
    ::dlclose(h);
    return result;
}

// Whether the library at path is resident, without keeping it so.
inline bool isLoaded(const std::string& path) {
    void* h = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    ::dlerror();
    if (!h) {
        return false;
    }
    ::dlclose(h);
    return true;
}

} // namespace jvmtest

#endif // TARNWICK_JVM_TEST_SUPPORT_H
