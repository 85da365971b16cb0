// The system's zlib, opened by the start-up cache when it first needs it (a jar's deflated
// manifest, an archive's crc32), so that a start without the cache maps no more libraries than
// before. Only zlib's header is compiled in; the library is looked up at run time.
#ifndef TARNWICK_SYSTEMZLIB_H
#define TARNWICK_SYSTEMZLIB_H

#include "Dll.h"

#include <zlib.h>

class SystemZlib {
public:
    // Opens the library and looks up the functions; throws "dlopen(...) failed. Error: ..." or
    // "dlsym(...) failed. Error: ..." when it cannot.
    SystemZlib();

    typedef uLong (*Crc32)(uLong crc, const Bytef* buf, uInt len);

    uLong crc32(uLong crc, const Bytef* buf, uInt len) const { return crcFn(crc, buf, len); }
    // What zlib's inflateInit2 macro does (windowBits negative: raw deflate data).
    int startInflate(z_stream* stream, int windowBits) const {
        return inflateInit2Fn(stream, windowBits, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
    }
    int inflate(z_stream* stream, int flush) const { return inflateFn(stream, flush); }
    int inflateEnd(z_stream* stream) const { return inflateEndFn(stream); }

    // For a forked child, which must not look anything up.
    Crc32 crc32Function() const { return crcFn; }

private:
    Dll lib;
    Crc32 crcFn = nullptr;
    int (*inflateInit2Fn)(z_stream*, int, const char*, int) = nullptr;
    int (*inflateFn)(z_stream*, int) = nullptr;
    int (*inflateEndFn)(z_stream*) = nullptr;
};

#endif // TARNWICK_SYSTEMZLIB_H
