// What the fuzz targets share: a check that stops the run with a readable report when an
// invariant fails, so libFuzzer saves the input as a crash, and printing of byte strings.
#ifndef TARNWICK_FUZZ_CHECK_H
#define TARNWICK_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzzcheck {

// Every byte outside printable ASCII as \xHH, so reports survive any input.
inline std::string show(const std::string& s) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "'";
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '\'') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out + "'";
}

// Maps each byte of s into alphabet, so that short names overlap, nest and meet across edges.
inline void narrowTo(std::string& s, const char* alphabet) {
    const size_t n = std::strlen(alphabet);
    for (char& c : s) {
        c = alphabet[static_cast<unsigned char>(c) % n];
    }
}

[[noreturn]] inline void fail(const char* file, int line, const char* what,
                              const std::string& detail) {
    std::fprintf(stderr, "%s:%d: invariant failed: %s\n%s\n", file, line, what, detail.c_str());
    std::abort();
}

} // namespace fuzzcheck

// detail is only built when the check fails.
#define FUZZ_CHECK(cond, detail)                                                                   \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            ::fuzzcheck::fail(__FILE__, __LINE__, #cond, (detail));                                \
        }                                                                                          \
    } while (false)

#endif // TARNWICK_FUZZ_CHECK_H
