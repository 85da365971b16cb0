// String utilities of the launcher: case-aware comparison, splitting, replacing, trimming, joining
// and printf-style formatting, plus the message builder `tstrings::any` in which every log line and
// error message is composed. Strings are byte strings; nothing here decodes multi-byte sequences,
// and case folding touches ASCII letters only (the launcher never sets a locale).
#ifndef TARNWICK_STRINGS_H
#define TARNWICK_STRINGS_H

#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace tstrings {

// Fixed underlying types: every int is a valid value. Only FoldCase folds case, and only
// KeepEmpty keeps empty tokens; every other value behaves as the other name.
enum CompareType : int { MatchCase = 0, FoldCase = 1 };
enum SplitType : int { KeepEmpty = 0, DropEmpty = 1 };

// printf-style formatting into a string. A null format throws std::invalid_argument; a formatter
// error (an invalid conversion, a text longer than INT_MAX) throws an error naming vsnprintf.
// unsafe_format("%d-%s", 7, "x") => "7-x"
std::string unsafe_format(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// A copy of s with every byte passed through tolower(): only 'A'..'Z' change.
std::string toLower(const std::string& s);

// Equality under a compare type; only FoldCase folds, every other value matches case.
bool equals(const std::string& a, const std::string& b, CompareType type = MatchCase);
bool startsWith(const std::string& s, const std::string& prefix, CompareType type = MatchCase);
bool endsWith(const std::string& s, const std::string& suffix, CompareType type = MatchCase);

// Appends the tokens of s between occurrences of delimiter to output (never cleared).
// An empty s or delimiter appends nothing.
// split(out, ":a:", ":", KeepEmpty) => '', 'a', ''
// split(out, "a:::b", "::", KeepEmpty) => 'a', ':b'
void split(std::vector<std::string>& output, const std::string& s, const std::string& delimiter,
           SplitType type = KeepEmpty);

// Every occurrence of search replaced from left to right; inserted text is not searched again.
// replace("aaa", "aa", "b") => "ba"; replace("a", "a", "aa") => "aa"
std::string replace(const std::string& s, const std::string& search,
                    const std::string& replacement);

// s without leading and trailing bytes of the set chars. trim("  a b  ", " ") => "a b"
std::string trim(const std::string& s, const std::string& chars);

// s with every control byte (below 0x20, and 0x7F) written as an escape, so that text from the
// file system stays on one line and cannot drive a terminal: "\n", "\r", "\t", else "\xHH".
// Every other byte, backslash included, is kept. escapeControlChars("a\nb\x1b") => "a\\nb\\x1b"
std::string escapeControlChars(const std::string& s);

// The low `digits` hex digits of value, lower case, the most significant first, written to
// out[0..digits): nothing allocated, so that a forked child may call it.
// writeHex(buf, 0x2a, 4) => "002a"
void writeHex(char* out, unsigned long long value, size_t digits) noexcept;
// The same as a string. toHex(0xdeadbeef, 8) => "deadbeef"; toHex(0x1ff, 2) => "ff"
std::string toHex(unsigned long long value, size_t digits);

// The elements of [first, last) written with stream insertion, delimiter between neighbours.
// join({"a", "", "b"}, ":") => "a::b"
template <class It>
std::string join(It first, It last, const std::string& delimiter) {
    typedef typename std::iterator_traits<It>::value_type Value;
    if constexpr (std::is_same_v<Value, std::string>) {
        // Inserting a string writes its bytes: appending gives the same text without a stream.
        std::string out;
        if (first != last) {
            out += *first;
            for (++first; first != last; ++first) {
                out += delimiter;
                out += *first;
            }
        }
        return out;
    } else {
        std::ostringstream out;
        out.exceptions(std::ios::badbit); // a failed allocation must not cut the text short
        if (first != last) {
            out << *first;
            for (++first; first != last; ++first) {
                out << delimiter << *first;
            }
        }
        return out.str();
    }
}

// The message builder: what a string stream in its default state would write, appended with
// operator<<. Strings and integers are appended directly and a stream is only made for other
// values, since most messages are built from nothing else.
// Made as a temporary in one expression and handed on by const reference.
class any {
public:
    any() = default;
    any(const std::string& s) : text(s) {}
    any(const char* s) : text(s) {}
    any(const any& other) : text(other.str()) {}

    any& operator<<(const std::string& s) { return append(s); }
    any& operator<<(const char* s) { return append(s); }
    any& operator<<(char* s) { return append(s); }
    any& operator<<(const any& other) { return append(other.str()); }

    template <class T>
    any& operator<<(const T& v) {
        if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                      !std::is_same_v<T, char> && !std::is_same_v<T, signed char> &&
                      !std::is_same_v<T, unsigned char>) {
            return append(std::to_string(v));
        } else {
            if (!stream) {
                stream.reset(new std::ostringstream());
                // A stream swallows a failed allocation and cuts the text short; let it out.
                stream->exceptions(std::ios::badbit);
            }
            *stream << v;
            return *this;
        }
    }

    std::string str() const { return stream ? text + stream->str() : text; }
    operator std::string() const { return str(); }

private:
    template <class S>
    any& append(const S& s) {
        if (stream) {
            *stream << s;
        } else {
            text += s;
        }
        return *this;
    }

    std::string text;
    std::unique_ptr<std::ostringstream> stream; // made on the first value that needs formatting
};

} // namespace tstrings

#endif // TARNWICK_STRINGS_H
