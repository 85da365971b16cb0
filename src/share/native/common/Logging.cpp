// Logger and sinks; see Logging.h.
#include "Logging.h"

#include "Paths.h"

#include <cstdio>
#include <new>
#include <ostream>

// Befriended by Logger so the default logger can be constant-initialised from its private
// constructor: a trivially destructible global, so it is never torn down before other code ends.
struct DefaultLoggerAccess {
    static constexpr Logger make() { return Logger(); }
};

namespace {

// Constant-initialised with a null appender, so code must reach it through defaultLogger(), which
// supplies the first sink; log() dereferences the appender unchecked.
Logger defaultLoggerMemory = DefaultLoggerAccess::make();
// Raw storage has no constructor to run at start and no destructor at exit. The alignas is needed
// because a plain char array may sit at any address.
alignas(StreamLogAppender) unsigned char defaultLogAppenderMemory[sizeof(StreamLogAppender)];
int state = 0; // initialisation hook: 0 not started, 1 running, 2 done

const char* levelName(Logger::LogLevel level) {
    static const char* const names[] = {"TRACE", "INFO", "WARNING", "ERROR"};
    // A negative level becomes a huge unsigned value (-1 gives 4294967295), so the single test
    // below rejects levels on both sides of the table.
    const unsigned idx = static_cast<unsigned>(level);
    return idx < 4 ? names[idx] : "UNKNOWN";
}

} // namespace

Logger& Logger::defaultLogger() {
    Logger& logger = defaultLoggerMemory;
    // Placed before the hooks so that a hook that logs already finds a sink. setAppender takes a
    // reference, so the pointer is not null again afterwards.
    if (!logger.appender) {
        logger.appender = new (defaultLogAppenderMemory) StreamLogAppender();
    }
    if (state == 0) {
        // Set before the call: if the hook came back into defaultLogger(), it would take the other
        // branch instead of starting the hook again.
        state = 1;
        initializeLogging();
        state = 2;
    } else if (state == 1) {
        initializingLogging();
    }
    return logger;
}

void Logger::log(LogLevel eventLevel, const char* file, int line, const char* function,
                 const std::string& message) const {
    LogEvent event;
    LogEvent::init(event);
    // Constructing a std::string from a null pointer is undefined, so a null file or function
    // becomes empty text.
    event.sourceFile = FileUtils::basename(file ? file : "");
    event.function = function ? function : "";
    event.levelName = levelName(eventLevel);
    event.sourceLine = line;
    event.message = message;
    // Taken once the event is complete, so formatting stays outside the lock while reading the
    // appender and writing to it stay inside.
    const LoggingLock lock;
    appender->append(event);
}

void Logger::log(LogLevel eventLevel, const char* file, int line, const char* function,
                 const tstrings::any& message) const {
    log(eventLevel, file, line, function, message.str());
}

void StreamLogAppender::append(const LogEvent& event) {
    std::string platformText;
    LogEvent::appendFormatted(event, platformText);
    std::string text = "[" + platformText + event.sourceFile + ":" +
                       std::to_string(event.sourceLine) + " (" + event.function + ")]\n\t" +
                       event.levelName + ": " + event.message;
    if (stream) {
        *stream << text << std::endl;
    } else {
        text += '\n';
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
}

void TeeLogAppender::append(const LogEvent& event) {
    if (primary) {
        primary->append(event);
    }
    if (secondary) {
        secondary->append(event);
    }
}

// Both initialisers read the current sink before the body installs the tee; a tee that captured
// itself would recurse without end. The caller keeps extra alive as long as this object.
WithExtraLogAppender::WithExtraLogAppender(LogAppender& extra)
    : savedAppender(&Logger::defaultLogger().getAppender()),
      tee(&Logger::defaultLogger().getAppender(), &extra) {
    Logger::defaultLogger().setAppender(tee);
}

WithExtraLogAppender::~WithExtraLogAppender() {
    // Puts back the sink seen at construction, whatever is current now. Out of order, this could
    // reinstall a tee that is already destroyed.
    Logger::defaultLogger().setAppender(*savedAppender);
}

// The level is tested once, so a later setLogLevel does not affect the exit event. file and
// function are copied and, unlike in log(), must not be null.
Logger::ScopeTracer::ScopeTracer(Logger& logger, LogLevel level, const char* file, int line,
                                 const char* function, const std::string& scope)
    : logger(logger), level(level), file(file), line(line), function(function), scope(scope),
      enabled(logger.isLoggable(level)) {
    if (enabled && !logger.discardsEvents()) {
        logger.log(level, this->file.c_str(), line, function, "Entering " + scope);
    }
}

Logger::ScopeTracer::~ScopeTracer() {
    // A sink that drops everything would drop this event too: skip building it.
    if (!enabled || logger.discardsEvents()) {
        return;
    }
    try {
        logger.log(level, file.c_str(), 0, function.c_str(),
                   tstrings::any() << "Exiting " << scope << " (entered at "
                                   << FileUtils::basename(file) << ":" << line << ")");
    } catch (...) {
        // A destructor must not throw; an event that cannot be built is lost.
    }
}
