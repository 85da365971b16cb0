// What the fuzz targets share: a check that stops the run with a readable report when an
// invariant fails, so libFuzzer saves the input as a crash, and printing of byte strings.
#ifndef TARNWICK_FUZZ_CHECK_H
#define TARNWICK_FUZZ_CHECK_H

#include <fuzzer/FuzzedDataProvider.h>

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

// Draws strings from the input. In half the runs (the input's first byte decides) every byte is
// mapped into a small alphabet, so that short names and delimiters overlap, nest and meet
// across edges far more often than random bytes would.
class TextSource {
public:
    TextSource(FuzzedDataProvider& in, const char* alphabet)
        : in(in), alphabet(alphabet), narrow(in.ConsumeBool()) {}

    std::string operator()(size_t maxLength) {
        std::string s = in.ConsumeRandomLengthString(maxLength);
        if (narrow) {
            const size_t n = std::strlen(alphabet);
            for (char& c : s) {
                c = alphabet[static_cast<unsigned char>(c) % n];
            }
        }
        return s;
    }

private:
    FuzzedDataProvider& in;
    const char* alphabet;
    bool narrow;
};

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
