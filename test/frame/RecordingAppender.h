// Sinks and a guard shared by the in-process logging and error tests.
#ifndef TARNWICK_TEST_FRAME_RECORDING_APPENDER_H
#define TARNWICK_TEST_FRAME_RECORDING_APPENDER_H

#include "Logging.h"

#include <string>
#include <utility>
#include <vector>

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

    std::vector<LogEvent> events;

private:
    std::string name;
    std::vector<std::string>* order;
};

// Restores the default logger's appender and level when a test that changes them ends.
class DefaultLoggerGuard {
public:
    DefaultLoggerGuard() : saved(&Logger::defaultLogger().getAppender()) {}
    ~DefaultLoggerGuard() {
        Logger::defaultLogger().setAppender(*saved);
        Logger::defaultLogger().setLogLevel(Logger::TRACE);
    }
    DefaultLoggerGuard(const DefaultLoggerGuard&) = delete;
    DefaultLoggerGuard& operator=(const DefaultLoggerGuard&) = delete;

private:
    LogAppender* saved;
};

#endif
