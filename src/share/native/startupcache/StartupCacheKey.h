// The start-up cache's rooms share these: the skip that every room throws when the cache cannot
// serve this start (prepare catches it and traces the reason), and the key over everything that
// makes an archive valid.
#ifndef TARNWICK_STARTUPCACHEKEY_H
#define TARNWICK_STARTUPCACHEKEY_H

#include <string>
#include <vector>

struct ClassSources;
class SystemZlib;

namespace startup_cache {

// Why a start does without the cache; the trace names it.
struct Skip {
    std::string why;
};

[[noreturn]] void skip(const std::string& why);

// "\"path\"", control characters escaped.
std::string quoted(const std::string& path);

// 16 hex digits of a 64-bit FNV-1a hash of text.
std::string hashKey(const std::string& text);

// The file's bytes up to max; throws Skip when it cannot be read.
std::string readSmallFile(const std::string& path, size_t max);

struct Key {
    std::string hash;               // 16 hex digits
    std::vector<std::string> lines; // the parts it is taken over, one line each, for the trace
    int featureVersion = 0;         // the runtime's, from its release file; 0 when it has none
};

// The key over everything that makes an archive of these sources valid on the runtime at
// javaHome. Throws Skip when no archive can be made of them (a folder of classes on the class
// path, an option that chooses class sharing itself).
Key makeKey(const ClassSources& sources, const std::string& javaHome, const SystemZlib& zlib);

} // namespace startup_cache

#endif // TARNWICK_STARTUPCACHEKEY_H
