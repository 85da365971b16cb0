// Stand-in for the CoreFoundation calls of the failure alert, for platforms without
// CoreFoundation. A string keeps its bytes and encoding; nothing is shown, and the alert answers
// at once with the default button. Like CoreFoundation, UTF-8 bytes that are not valid UTF-8 give
// no string, and releasing null or an object that is not alive stops the process.
#include "CoreFoundationDecls.h"
#include "NoticeRecord.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>
#include <string>

struct __CFString {
    std::string bytes;
    CFStringEncoding encoding;
};

namespace {

std::mutex liveMutex;
// Every string made and not yet released. Never destroyed: a string may be released late.
std::set<const void*>& live() {
    static std::set<const void*>* const objects = new std::set<const void*>();
    return *objects;
}

bool isLive(const void* p) {
    const std::lock_guard<std::mutex> lock(liveMutex);
    return live().count(p) != 0;
}

[[noreturn]] void misuse(const char* what) {
    std::fprintf(stderr, "CoreFoundation stand-in: %s\n", what);
    std::abort();
}

// Length of the valid UTF-8 sequence starting at s[i], or 0: no overlong forms, no surrogates,
// nothing beyond U+10FFFF.
size_t utf8Sequence(const std::string& s, size_t i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    size_t n;
    unsigned long cp;
    if (c < 0x80) {
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) {
        return 0;
    }
    for (size_t k = 1; k < n; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (at(i + k) & 0x3F);
    }
    const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return n;
}

bool isUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const size_t n = utf8Sequence(s, i);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string encodingName(CFStringEncoding e) {
    switch (e) {
    case kCFStringEncodingUTF8:
        return "utf8";
    case kCFStringEncodingISOLatin1:
        return "latin1";
    default:
        return std::to_string(e);
    }
}

// " key=LENGTH:BYTES key-encoding=NAME", or " key=null".
std::string field(const char* key, CFStringRef s) {
    if (!s) {
        return std::string(" ") + key + "=null";
    }
    return std::string(" ") + key + "=" + standin::recordText(s->bytes.data(), s->bytes.size()) +
           " " + key + "-encoding=" + encodingName(s->encoding);
}

std::string describe(CFURLRef url) {
    return url ? "url" : "null";
}

} // namespace

extern "C" CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes,
                                               CFIndex numBytes, CFStringEncoding encoding,
                                               Boolean) {
    if (numBytes < 0 || (!bytes && numBytes > 0)) {
        misuse("CFStringCreateWithBytes with a bad buffer");
    }
    std::string text(reinterpret_cast<const char*>(bytes), static_cast<size_t>(numBytes));
    const bool known = encoding == kCFStringEncodingUTF8 || encoding == kCFStringEncodingISOLatin1;
    __CFString* s = nullptr;
    if (known && (encoding != kCFStringEncodingUTF8 || isUtf8(text))) {
        // Out of memory CoreFoundation gives no string, as for bytes it cannot take.
        try {
            s = new __CFString{std::move(text), encoding};
            const std::lock_guard<std::mutex> lock(liveMutex);
            live().insert(s);
        } catch (const std::bad_alloc&) {
            delete s;
            s = nullptr;
        }
    }
    if (!standin::isRecording()) {
        return s;
    }
    standin::appendNoticeRecord("CFStringCreateWithBytes encoding=" + encodingName(encoding) +
                                " result=" + (s ? "string" : "null"));
    return s;
}

extern "C" void CFRelease(CFTypeRef cf) {
    if (!cf) {
        misuse("CFRelease(NULL)");
    }
    {
        const std::lock_guard<std::mutex> lock(liveMutex);
        if (live().erase(cf) == 0) {
            misuse("CFRelease of an object that is not alive");
        }
    }
    delete static_cast<const __CFString*>(cf);
    if (standin::isRecording()) {
        standin::appendNoticeRecord("CFRelease");
    }
}

extern "C" SInt32 CFUserNotificationDisplayAlert(
    CFTimeInterval timeout, CFOptionFlags flags, CFURLRef iconURL, CFURLRef soundURL,
    CFURLRef localizationURL, CFStringRef alertHeader, CFStringRef alertMessage,
    CFStringRef defaultButtonTitle, CFStringRef alternateButtonTitle,
    CFStringRef otherButtonTitle, CFOptionFlags* responseFlags) {
    for (CFStringRef s :
         {alertHeader, alertMessage, defaultButtonTitle, alternateButtonTitle, otherButtonTitle}) {
        if (s && !isLive(s)) {
            misuse("a string that is not alive was passed");
        }
    }
    if (responseFlags) {
        *responseFlags = kCFUserNotificationDefaultResponse;
    }
    if (!standin::isRecording()) {
        return 0;
    }
    char seconds[64];
    std::snprintf(seconds, sizeof(seconds), "%g", timeout);
    standin::appendNoticeRecord(
        std::string("CFUserNotificationDisplayAlert timeout=") + seconds +
        " flags=" + std::to_string(flags) + " icon=" + describe(iconURL) +
        " sound=" + describe(soundURL) + " localization=" + describe(localizationURL) +
        field("header", alertHeader) + field("message", alertMessage) +
        field("default", defaultButtonTitle) + field("alternate", alternateButtonTitle) +
        field("other", otherButtonTitle));
    return 0;
}
