// The process-wide logger and its sinks. A log site tests the level first and only then builds
// its message (LOG_TRACE and friends); the logger turns it into a LogEvent for the current sink.
// The launch frame swaps sinks to switch output on and off; the logger never owns a sink.
#ifndef TARNWICK_LOGGING_H
#define TARNWICK_LOGGING_H

#include "Strings.h"

#include <atomic>
#include <csignal>
#include <iosfwd>
#include <string>
#include <typeinfo>

// Platform part of an event: empty on this platform.
struct PlatformLogEvent {};

struct LogEvent : PlatformLogEvent {
    std::string levelName;
    std::string sourceFile; // base name only
    int sourceLine = 0;
    std::string function;
    std::string message;

    static void init(PlatformLogEvent&) {}
    static void appendFormatted(const PlatformLogEvent&, std::string&) {}
};

class LogAppender {
public:
    virtual ~LogAppender() = default;
    virtual void append(const LogEvent& event) = 0;
};

// Writes "[file:line (function)]\n\tLEVEL: message\n" and flushes, one insertion per event.
class StreamLogAppender : public LogAppender {
public:
    explicit StreamLogAppender(std::ostream& stream) : stream(&stream) {}
    void append(const LogEvent& event) override;

private:
    friend class Logger;
    // The default logger's first sink: standard output, written through stdio so that a start
    // need not set up the iostream objects (the bytes are the same, cout being synced with it).
    StreamLogAppender() : stream(nullptr) {}

    std::ostream* stream;
};

class NopLogAppender : public LogAppender {
public:
    void append(const LogEvent&) override {}
};

// Forwards to primary, then to secondary; either may be null.
class TeeLogAppender : public LogAppender {
public:
    TeeLogAppender(LogAppender* primary, LogAppender* secondary)
        : primary(primary), secondary(secondary) {}
    void append(const LogEvent& event) override;

private:
    LogAppender* primary;
    LogAppender* secondary;
};

class Logger {
public:
    // A fixed underlying type: levels outside the four names are valid values, written "UNKNOWN".
    enum LogLevel : int { TRACE, INFO, WARNING, ERROR };

    Logger(LogAppender& appender, LogLevel level)
        : level(level), appender(nullptr), discarding(false) {
        setAppender(appender);
    }

    // The process-wide logger: level TRACE, first sink writes to std::cout. Lives in static
    // storage and is never destroyed, so logging works until the process ends.
    static Logger& defaultLogger();

    void setLogLevel(LogLevel newLevel) { level = newLevel; }
    bool isLoggable(LogLevel eventLevel) const { return eventLevel >= level; }

    // Builds one event and hands it to the sink; does not test the level (callers do).
    void log(LogLevel level, const char* file, int line, const char* function,
             const std::string& message) const;
    void log(LogLevel level, const char* file, int line, const char* function,
             const tstrings::any& message) const;

    LogAppender& getAppender() const { return *appender; }
    void setAppender(LogAppender& newAppender) {
        appender = &newAppender;
        discarding.store(typeid(newAppender) == typeid(NopLogAppender), std::memory_order_relaxed);
    }

    // True while the sink is a NopLogAppender: log sites then skip building their messages,
    // which is most of what a start without diagnostics would spend on logging.
    bool discardsEvents() const { return discarding.load(std::memory_order_relaxed); }

    // Platform hooks, empty here.
    static void initializeLogging() {}
    static void initializingLogging() {}

    // Logs "Entering <scope>" now and "Exiting <scope> (entered at file:line)" at line 0 when it
    // ends, both only when the level was loggable at construction.
    class ScopeTracer {
    public:
        ScopeTracer(Logger& logger, LogLevel level, const char* file, int line,
                    const char* function, const std::string& scope);
        ~ScopeTracer();
        ScopeTracer(const ScopeTracer&) = delete;
        ScopeTracer& operator=(const ScopeTracer&) = delete;

    private:
        Logger& logger;
        LogLevel level;
        std::string file;
        int line;
        std::string function;
        std::string scope;
        bool enabled;
    };

private:
    friend struct DefaultLoggerAccess;
    constexpr Logger() : level(TRACE), appender(nullptr), discarding(false) {}

    LogLevel level;
    LogAppender* appender;
    // Read by log sites on any thread without the lock; a stale answer only builds or skips one
    // message that the sink then writes or drops.
    std::atomic<bool> discarding;
};

// Puts a tee of (current sink, extra) in front of the default logger's sink until destroyed.
// Objects of this kind must be destroyed in the reverse order of their creation.
class WithExtraLogAppender {
public:
    explicit WithExtraLogAppender(LogAppender& extra);
    virtual ~WithExtraLogAppender();
    WithExtraLogAppender(const WithExtraLogAppender&) = delete;
    WithExtraLogAppender& operator=(const WithExtraLogAppender&) = delete;

private:
    LogAppender* savedAppender;
    TeeLogAppender tee;
};

// Holds, while it lives, the one lock behind the default logger's sink and the launch frame's
// globals, so that entries of main on several threads neither interleave their sinks nor log
// through a sink that another frame is taking down. Re-entrant on one thread; never allocates.
class LoggingLock {
public:
    LoggingLock();
    ~LoggingLock();
    LoggingLock(const LoggingLock&) = delete;
    LoggingLock& operator=(const LoggingLock&) = delete;
};

// Lets go of every hold the calling thread has on that lock while it lives, and takes them back
// when it ends: for a call into code that may enter main on another thread and wait for it.
class LoggingUnlock {
public:
    LoggingUnlock();
    ~LoggingUnlock();
    LoggingUnlock(const LoggingUnlock&) = delete;
    LoggingUnlock& operator=(const LoggingUnlock&) = delete;

private:
    unsigned holds;
};

// Keeps SIGPIPE from the calling thread while it lives, around a write to standard error: when
// the reader of a pipe there has gone, the write fails with EPIPE instead of ending the process,
// and the signal it raised is taken back. Other threads keep their own handling.
class SigpipeHeld {
public:
    SigpipeHeld();
    ~SigpipeHeld();
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

private:
    sigset_t saved;
    bool blocked;
    bool pendingBefore;
};

#define TARNWICK_LOG(lvl, msg)                                                                     \
    do {                                                                                           \
        const Logger& tarnwickLogger_ = Logger::defaultLogger();                                   \
        if (tarnwickLogger_.isLoggable(lvl) && !tarnwickLogger_.discardsEvents()) {                \
            tarnwickLogger_.log(lvl, __FILE__, __LINE__, __FUNCTION__, tstrings::any() << msg);    \
        }                                                                                          \
    } while (false)

#define LOG_TRACE(msg) TARNWICK_LOG(Logger::TRACE, msg)
#define LOG_WARNING(msg) TARNWICK_LOG(Logger::WARNING, msg)

#endif // TARNWICK_LOGGING_H
