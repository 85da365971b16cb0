// Log events kept for a test to look at. RecordingAppender is a sink for a Logger a test makes;
// LogCapture also takes the default logger's sink and level for its lifetime and gives both back;
// StderrCapture takes file descriptor 2, for what is written past the logger.
//
//     testing_support::LogCapture log;             // TRACE and up, from here to the scope's end
//     ...code that logs...
//     EXPECT_EQ(log.messages(), (std::vector<std::string>{"Read it"}));
#ifndef TARNWICK_TEST_LOG_CAPTURE_H
#define TARNWICK_TEST_LOG_CAPTURE_H

#include "Logging.h"
#include "TestSupport.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// Keeps a copy of every event it gets, and appends its name to a shared order log if given one.
class RecordingAppender : public LogAppender {
public:
    explicit RecordingAppender(std::string name = "", std::vector<std::string>* order = nullptr)
        : name(std::move(name)), order(order) {}

    void append(const LogEvent& event) override {
        events.push_back(event);
        if (order) {
            order->push_back(name);
        }
    }

    // The messages alone, in order.
    std::vector<std::string> messages() const {
        std::vector<std::string> result;
        for (const LogEvent& e : events) {
            result.push_back(e.message);
        }
        return result;
    }

    // "LEVEL function: message" for each event.
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        for (const LogEvent& e : events) {
            result.push_back(e.levelName + " " + e.function + ": " + e.message);
        }
        return result;
    }

    std::vector<LogEvent> events;

private:
    std::string name;
    std::vector<std::string>* order;
};

class LogCapture : public RecordingAppender {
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

// Points fd 2 at a file until text() or destruction, then puts the old one back.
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
        return readFile(file);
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

    TempDir dir;
    std::string file;
    int saved = -1;
};

} // namespace testing_support

#endif
