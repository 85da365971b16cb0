// The few CoreFoundation types and functions the launcher calls, declared for builds without the
// macOS SDK (the zig cross build, and Linux, where src/standin defines them). The types and values
// are those of the C interface CoreFoundation exports; a build with the SDK uses its headers.
#ifndef TARNWICK_COREFOUNDATIONDECLS_H
#define TARNWICK_COREFOUNDATIONDECLS_H

#include <cstdint>

extern "C" {

typedef unsigned char Boolean;
typedef uint8_t UInt8;
typedef int32_t SInt32;
typedef uint32_t UInt32;
typedef long CFIndex;
typedef unsigned long CFOptionFlags;
typedef double CFTimeInterval;
typedef UInt32 CFStringEncoding;

typedef const void* CFTypeRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFURL* CFURLRef;

enum : CFStringEncoding {
    kCFStringEncodingISOLatin1 = 0x0201,
    kCFStringEncodingUTF8 = 0x08000100,
};

enum : CFOptionFlags {
    kCFUserNotificationStopAlertLevel = 0,
    kCFUserNotificationDefaultResponse = 0,
};

// Null when the bytes are not valid in the encoding (or memory is short).
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);

// Never with null: CoreFoundation stops the process.
void CFRelease(CFTypeRef cf);

// Shows a modal alert and waits for a button or the timeout (seconds, 0 meaning none).
// Null button titles give the one default button.
SInt32 CFUserNotificationDisplayAlert(CFTimeInterval timeout, CFOptionFlags flags, CFURLRef iconURL,
                                      CFURLRef soundURL, CFURLRef localizationURL,
                                      CFStringRef alertHeader, CFStringRef alertMessage,
                                      CFStringRef defaultButtonTitle,
                                      CFStringRef alternateButtonTitle,
                                      CFStringRef otherButtonTitle, CFOptionFlags* responseFlags);
}

#endif // TARNWICK_COREFOUNDATIONDECLS_H
