// On macOS a failed start is told where a person can find it, beside the line on standard error:
// in the unified log, every time, and in a modal alert when the process was opened from the
// Finder or the Dock, whose standard error goes nowhere a person looks.
#ifndef TARNWICK_MACNOTIFY_H
#define TARNWICK_MACNOTIFY_H

#include <cstddef>
#include <cstdint>

class LogAppender;

namespace MacNotify {

// The last-error sink for app::launch. It writes the frame's own user line to standard error
// first, then the same line, control characters escaped and cut to its first 4 KiB, to the
// system log, then, when standard error is not a terminal and launchd (pid 1) started the
// process, shows the alert (once per process). Lives in static storage and is never destroyed;
// nothing it does can throw.
LogAppender* lastErrorAppender();

// The packed arguments of an os_log call whose one argument is a public C string, byte for byte
// what clang's __builtin_os_log_format makes of ("%{public}s", text).
constexpr size_t logArgumentsSize = 4 + sizeof(const char*);
void packLogArguments(const char* text, uint8_t (&buf)[logArgumentsSize]);

} // namespace MacNotify

#endif // TARNWICK_MACNOTIFY_H
