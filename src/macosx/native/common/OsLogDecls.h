// The entry of the unified log that os_log's macros call, declared for builds without the macOS
// SDK (the zig cross build, and Linux, where src/standin defines it). libSystem exports both
// symbols (from libsystem_trace); the linker provides __dso_handle, the image's own header.
#ifndef TARNWICK_OSLOGDECLS_H
#define TARNWICK_OSLOGDECLS_H

#include <cstdint>

extern "C" {

typedef struct os_log_s* os_log_t;
typedef uint8_t os_log_type_t;

enum : os_log_type_t { OS_LOG_TYPE_ERROR = 0x10 };

// The default log object, OS_LOG_DEFAULT.
extern struct os_log_s _os_log_default;

// dso: the calling image's header; format: a literal in the image's text; buf, size: the
// arguments packed as clang's __builtin_os_log_format packs them.
void _os_log_impl(void* dso, os_log_t log, os_log_type_t type, const char* format, uint8_t* buf,
                  uint32_t size);

extern char __dso_handle;
}

#endif // TARNWICK_OSLOGDECLS_H
