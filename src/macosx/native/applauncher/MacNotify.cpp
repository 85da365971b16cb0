// The failed start's notice: system log and alert; see MacNotify.h.
#include "MacNotify.h"

#include "Logging.h"
#include "Paths.h"
#include "Strings.h"
#include "SysInfo.h"
#include "app.h"

#if __has_include(<CoreFoundation/CoreFoundation.h>)
#include <CoreFoundation/CoreFoundation.h>
#else
#include "CoreFoundationDecls.h"
#endif
#if __has_include(<os/log.h>)
#include <os/log.h>
#else
#include "OsLogDecls.h"
#endif

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>

namespace {

// Long enough to read the message; a start without a window server waits no longer than this.
constexpr CFTimeInterval alertTimeoutSeconds = 120;

// The log tools read a record's format back from the image's __TEXT,__oslogstring section. A
// plain one: ld64.lld merges every section of type cstring_literals into __cstring.
#ifdef __APPLE__
#define TARNWICK_OS_LOG_FORMAT __attribute__((section("__TEXT,__oslogstring")))
#else
#define TARNWICK_OS_LOG_FORMAT
#endif
TARNWICK_OS_LOG_FORMAT const char logFormat[] = "%{public}s";

// Releases one CoreFoundation object, if there is one.
class CFOwner {
public:
    explicit CFOwner(CFTypeRef ref) : ref(ref) {}
    ~CFOwner() {
        if (ref) {
            CFRelease(ref);
        }
    }
    CFOwner(const CFOwner&) = delete;
    CFOwner& operator=(const CFOwner&) = delete;

    CFStringRef string() const { return static_cast<CFStringRef>(ref); }

private:
    CFTypeRef ref;
};

CFTypeRef makeString(const std::string& text) {
    const UInt8* bytes = reinterpret_cast<const UInt8*>(text.data());
    const CFIndex size = static_cast<CFIndex>(text.size());
    CFStringRef s = CFStringCreateWithBytes(nullptr, bytes, size, kCFStringEncodingUTF8, false);
    if (!s) {
        // A name from the file system need not be UTF-8; Latin-1 takes every byte as some letter.
        s = CFStringCreateWithBytes(nullptr, bytes, size, kCFStringEncodingISOLatin1, false);
    }
    return s;
}

void logToSystem(const std::string& text) {
    alignas(16) uint8_t args[MacNotify::logArgumentsSize];
    MacNotify::packLogArguments(text.c_str(), args);
    // What os_log_error(OS_LOG_DEFAULT, "%{public}s", text) expands to; an error is always
    // enabled, so the macro's enabled test is left out.
    _os_log_impl(&__dso_handle, &_os_log_default, OS_LOG_TYPE_ERROR, logFormat, args, sizeof(args));
}

void showAlert(const std::string& title, const std::string& message) {
    const CFOwner header(makeString(title));
    const CFOwner text(makeString(message));
    if (!header.string() || !text.string()) {
        return;
    }
    CFOptionFlags response = 0;
    // The result does not matter: the start has failed either way.
    CFUserNotificationDisplayAlert(alertTimeoutSeconds, kCFUserNotificationStopAlertLevel, nullptr,
                                   nullptr, nullptr, header.string(), text.string(), nullptr,
                                   nullptr, nullptr, &response);
}

// Opened from the Finder or the Dock: launchd is the parent and standard error is no terminal.
// A script, a test or CI starts the launcher itself and reads its standard error.
bool nobodySeesStandardError() {
    return !::isatty(STDERR_FILENO) && ::getppid() == 1;
}

// The executable's name, as the person knows the application.
std::string applicationName() {
    std::string path;
    try {
        path = SysInfo::getProcessModulePath();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        // The failure may be that very path: the name the process was started with will do.
        if (SysInfo::argc > 0 && SysInfo::argv && SysInfo::argv[0]) {
            path = SysInfo::argv[0];
        }
    }
    // Split at '/' only: '\' is an ordinary character in a Mac name.
    const std::string name = FileUtils::lastComponent(path);
    return name.empty() ? std::string("Application") : name;
}

std::atomic<bool> alertShown{false};

// The most of the line the log record and the alert carry: a person reads a few lines, and a
// line of megabytes would make both as large. Standard error still gets the whole line.
constexpr size_t maxNoticeSize = 4096;

// text when it holds at most maxNoticeSize bytes; otherwise its first maxNoticeSize bytes or
// fewer, cut where a UTF-8 character begins, and an ellipsis.
std::string shortened(const std::string& text) {
    if (text.size() <= maxNoticeSize) {
        return text;
    }
    // Back to the first byte of a character, so that no sequence is cut in two; a text that is
    // no UTF-8 loses at most three bytes more.
    size_t end = maxNoticeSize;
    for (size_t back = 0;
         back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back) {
        --end;
    }
    return text.substr(0, end) + "\u2026";
}

void notice(const std::string& line) {
    const std::string escaped = shortened(tstrings::escapeControlChars(line));
    logToSystem(escaped);
    if (!nobodySeesStandardError() || alertShown.exchange(true)) {
        return;
    }
    const std::string name = tstrings::escapeControlChars(applicationName());
    showAlert(name, escaped + "\n\nFor details, start Contents/MacOS/" + name +
                        " from Terminal with TARNWICK_DEBUG=true.");
}

class NoticeAppender : public LogAppender {
public:
    void append(const LogEvent& event) override {
        app::defaultLastErrorLogAppender()->append(event);
        try {
            notice(app::lastErrorMsg());
        } catch (...) {
            // Out of memory, most likely: the line on standard error is all there can be.
        }
    }
};

alignas(NoticeAppender) unsigned char noticeAppenderMemory[sizeof(NoticeAppender)];

} // namespace

namespace MacNotify {

LogAppender* lastErrorAppender() {
    static LogAppender* const appender = new (noticeAppenderMemory) NoticeAppender();
    return appender;
}

void packLogArguments(const char* text, uint8_t (&buf)[logArgumentsSize]) {
    buf[0] = 0x02; // summary: no private item, one that is not a scalar
    buf[1] = 1;    // one item
    buf[2] = 0x22; // a string (kind 2 in the high nibble), public (0x02)
    buf[3] = sizeof(text);
    std::memcpy(buf + 4, &text, sizeof(text));
}

} // namespace MacNotify
