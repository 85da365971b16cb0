// The launch frame; see app.h.
#include "app.h"

#include "Errors.h"
#include "Logging.h"
#include "Process.h"
#include "Strings.h"
#include "SysInfo.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

namespace {

// Writes bytes to standard error and flushes them; a reader that has gone away loses them.
void writeToStderr(const char* data, size_t size) {
    const SigpipeHeld held;
    std::fwrite(data, 1, size, stderr);
    std::fflush(stderr);
}

// Writes one whole line to standard error and flushes it. Through stdio rather than std::cerr,
// which gives the same bytes, so that a start need not set up the iostream objects.
void writeErrorLine(std::string line) {
    line += '\n';
    writeToStderr(line.data(), line.size());
}

// The user's line: text from the file system or the configuration may hold line breaks or
// terminal controls, which are written escaped so that the line stays one line.
void writeUserLine(const std::string& message) {
    writeErrorLine(tstrings::escapeControlChars(message));
}

// Writes "[LEVEL] file:line: message", escaped as the user's line is: messages quote paths and
// values, which may hold line breaks or terminal controls.
class StandardLogAppender : public LogAppender {
public:
    void append(const LogEvent& event) override {
        writeUserLine("[" + event.levelName + "] " + event.sourceFile + ":" +
                      std::to_string(event.sourceLine) + ": " + event.message);
    }
};

// Writes the message of the failure being handled as the user's one line.
class LastErrorLogAppender : public LogAppender {
public:
    void append(const LogEvent&) override { writeUserLine(app::lastErrorMsg()); }
};

// Storage for sinks the logger may use until the process ends: built in place, never destroyed.
alignas(StandardLogAppender) unsigned char standardLogAppenderMemory[sizeof(StandardLogAppender)];
alignas(NopLogAppender) unsigned char nopLogAppenderMemory[sizeof(NopLogAppender)];
alignas(
    LastErrorLogAppender) unsigned char lastErrorLogAppenderMemory[sizeof(LastErrorLogAppender)];

const std::string* theLastErrorMsg = nullptr;

LogAppender* lastErrorLogAppender() {
    static LogAppender* const appender = new (lastErrorLogAppenderMemory) LastErrorLogAppender();
    return appender;
}

// Installs the tee to the last-error sink when the launch function ends, normally or not, so
// that a failure's report also reaches the user's line.
class SetLoggerAtEndOfScope {
public:
    SetLoggerAtEndOfScope(std::unique_ptr<WithExtraLogAppender>* withLogAppender,
                          LogAppender* lastErrorLogAppender)
        : withLogAppender(withLogAppender), lastErrorLogAppender(lastErrorLogAppender) {}

    ~SetLoggerAtEndOfScope() {
        try {
            withLogAppender->reset(new WithExtraLogAppender(*lastErrorLogAppender));
        } catch (...) {
            // A destructor must not throw: a report that itself runs out of memory is dropped.
            reportCurrentException(TARNWICK_SOURCE_CODE_POS);
        }
    }

private:
    std::unique_ptr<WithExtraLogAppender>* withLogAppender;
    LogAppender* lastErrorLogAppender;
};

// Clears the kept-message pointer on every way out of the frame.
struct LastErrorMsgReset {
    ~LastErrorMsgReset() { theLastErrorMsg = nullptr; }
};

} // namespace

namespace app {

bool isWithLogging() {
    return SysInfo::getEnvVariable(std::nothrow, "TARNWICK_DEBUG", "") == "true";
}

std::string lastErrorMsg() {
    return theLastErrorMsg ? *theLastErrorMsg : std::string();
}

LogAppender* defaultLastErrorLogAppender() {
    return lastErrorLogAppender();
}

// The function-try-block is the last resort for running out of memory where no handler below
// can take it (setting up the frame, or inside a handler's report): the start still fails with
// one line and status 1 instead of ending the process.
//
// The whole frame holds the logging lock, so frames entered on several threads at once run one
// after another; the launch entry lets go of it while the runtime runs (Jvm::launch).
int launch(const std::nothrow_t&, LauncherFunc launchFunc, LogAppender* lastErrorAppender) try {
    const LoggingLock lock;
    Process::openClosedStandardStreams();
    const bool withLogging = isWithLogging();
    Logger& logger = Logger::defaultLogger();
    if (withLogging) {
        logger.setAppender(*new (standardLogAppenderMemory) StandardLogAppender());
    } else {
        logger.setAppender(*new (nopLogAppenderMemory) NopLogAppender());
    }

    const Logger::ScopeTracer tracer(logger, Logger::TRACE, __FILE__, __LINE__, __FUNCTION__,
                                     "launch");

    LogAppender* const lastError = lastErrorAppender ? lastErrorAppender : lastErrorLogAppender();
    std::unique_ptr<WithExtraLogAppender> withLastError;
    std::string errorMsg;
    const LastErrorMsgReset resetLastErrorMsg;

    int status = 1;
    // The three handlers report from one position: the line of the try block.
    constexpr int handlerLine = __LINE__ + 1;
    try {
        const SetLoggerAtEndOfScope setLogger(&withLastError, lastError);
        launchFunc();
        status = 0;
    } catch (const TarnwickErrorBase& e) {
        errorMsg = e.rawMessage();
        theLastErrorMsg = &errorMsg;
        try {
            throw;
        } catch (const std::runtime_error& re) {
            reportError(SourceCodePos(__FILE__, __FUNCTION__, handlerLine), re);
        }
    } catch (const std::runtime_error& e) {
        errorMsg = lastCRTError();
        theLastErrorMsg = &errorMsg;
        reportError(SourceCodePos(__FILE__, __FUNCTION__, handlerLine), e);
    } catch (...) {
        errorMsg = "Unknown error";
        theLastErrorMsg = &errorMsg;
        reportUnknownError(SourceCodePos(__FILE__, __FUNCTION__, handlerLine));
    }
    // Without the tee (its allocation failed) the report reached only the log; the user still
    // gets the one line.
    if (status != 0 && !withLastError) {
        writeUserLine(errorMsg);
    }
    return status;
} catch (...) {
    static const char line[] = "Unknown error\n";
    writeToStderr(line, sizeof(line) - 1);
    return 1;
}

} // namespace app
