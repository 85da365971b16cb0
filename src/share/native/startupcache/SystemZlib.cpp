// The system's zlib; see SystemZlib.h.
#include "SystemZlib.h"

namespace {

// Where the system keeps it: on macOS in the shared cache under its install name.
#ifdef __APPLE__
const char* const zlibPath = "/usr/lib/libz.1.dylib";
#else
const char* const zlibPath = "libz.so.1";
#endif

} // namespace

SystemZlib::SystemZlib() : lib(tstrings::any() << zlibPath) {
    lib.getFunction("crc32", crcFn);
    lib.getFunction("inflateInit2_", inflateInit2Fn);
    lib.getFunction("inflate", inflateFn);
    lib.getFunction("inflateEnd", inflateEndFn);
}
