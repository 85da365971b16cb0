// String utilities; see Strings.h.
#include "Strings.h"

#include "Errors.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>

namespace tstrings {

// Formats, compares, splits, replaces and escapes byte strings. Apart from split, which appends to
// the caller's vector, and writeHex, which fills the caller's buffer, the functions return a new
// string or a bool and leave their arguments alone. Case folding runs through equals and toLower,
// and escapeControlChars gets its hex digits from writeHex by way of toHex. unsafe_format either
// returns the complete text or throws; it does not return a truncated one.
std::string unsafe_format(const char* format, ...) {
    if (!format) {
        throw std::invalid_argument("Destination buffer can't be NULL");
    }

    // The buffer grows in steps of 256 bytes; when the formatter tells how much it needs, we go
    // straight to the step that holds it. A negative result cannot be cured by growing.
    std::string result;
    size_t room = 256;
    for (;;) {
        result.assign(room, '\0');
        va_list args;
        // Started afresh on each pass, because vsnprintf consumes the argument list.
        va_start(args, format);
        const int n = std::vsnprintf(&result[0], result.size(), format, args);
        va_end(args);
        if (n < 0) {
            const std::string error = lastCRTError();
            throw makeException(failedCall("vsnprintf", format, error), TARNWICK_SOURCE_CODE_POS);
        }
        // n leaves out the terminating NUL, so n equal to the size means the last character was
        // cut off. With n = 256 the next room is (256 / 256 + 1) * 256 = 512, which holds both.
        if (static_cast<size_t>(n) < result.size()) {
            result.resize(static_cast<size_t>(n));
            return result;
        }
        room = (static_cast<size_t>(n) / 256 + 1) * 256;
    }
}

std::string toLower(const std::string& s) {
    std::string result(s);
    for (char& c : result) {
        // tolower is undefined for negative values other than EOF, and a byte above 0x7F is
        // negative where char is signed.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

bool equals(const std::string& a, const std::string& b, CompareType type) {
    if (type == FoldCase) {
        return toLower(a) == toLower(b);
    }
    return a == b;
}

bool startsWith(const std::string& s, const std::string& prefix, CompareType type) {
    if (s.size() < prefix.size()) {
        return false;
    }
    if (type != FoldCase) {
        return s.compare(0, prefix.size(), prefix) == 0;
    }
    return equals(s.substr(0, prefix.size()), prefix, type);
}

bool endsWith(const std::string& s, const std::string& suffix, CompareType type) {
    // Also keeps the subtraction below from wrapping round when the suffix is the longer one.
    if (s.size() < suffix.size()) {
        return false;
    }
    const size_t start = s.size() - suffix.size();
    if (type != FoldCase) {
        return s.compare(start, suffix.size(), suffix) == 0;
    }
    return equals(s.substr(start), suffix, type);
}

void split(std::vector<std::string>& output, const std::string& s, const std::string& delimiter,
           SplitType type) {
    // An empty delimiter would be found at start every time and the loop would not advance.
    if (s.empty() || delimiter.empty()) {
        return;
    }
    const bool keepEmpty = (type == KeepEmpty);
    size_t start = 0;
    for (;;) {
        const size_t pos = s.find(delimiter, start);
        const size_t end = (pos == std::string::npos) ? s.size() : pos;
        // After a trailing delimiter start equals s.size(), so the last pass sees an empty token:
        // "a:" split at ":" gives "a" and "", or just "a" when empty tokens are dropped.
        if (keepEmpty || end > start) {
            output.push_back(s.substr(start, end - start));
        }
        if (pos == std::string::npos) {
            return;
        }
        start = pos + delimiter.size();
    }
}

std::string replace(const std::string& s, const std::string& search,
                    const std::string& replacement) {
    // An empty search matches everywhere without moving start forward, so the loop below would not
    // end.
    if (search.empty()) {
        return s;
    }
    // Built by appending rather than erase/insert in place, so long values stay linear.
    size_t start = s.find(search);
    if (start == std::string::npos) {
        return s;
    }
    std::string result;
    // An estimate only: it leaves room for two longer replacements, and further growth is left to
    // append.
    result.reserve(s.size() + (replacement.size() > search.size() ? 2 * replacement.size() : 0));
    result.append(s, 0, start);
    result.append(replacement);
    start += search.size();
    for (;;) {
        const size_t pos = s.find(search, start);
        if (pos == std::string::npos) {
            result.append(s, start, std::string::npos);
            return result;
        }
        result.append(s, start, pos - start);
        result.append(replacement);
        // Continues in s, not in result, which is why inserted text is not matched again.
        start = pos + search.size();
    }
}

std::string trim(const std::string& s, const std::string& chars) {
    const size_t first = s.find_first_not_of(chars);
    // Reached when s is empty or made up entirely of chars. Past this point some byte is outside
    // the set, so the search for last succeeds. With empty chars, s comes back unchanged.
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = s.find_last_not_of(chars);
    return s.substr(first, last - first + 1);
}

std::string escapeControlChars(const std::string& s) {
    // Takes unsigned char so that bytes from 0x80 up, such as those of UTF-8 text, are not seen as
    // negative and escaped.
    const auto isControl = [](unsigned char c) { return c < 0x20 || c == 0x7F; };
    size_t i = 0;
    while (i < s.size() && !isControl(static_cast<unsigned char>(s[i]))) {
        ++i;
    }
    if (i == s.size()) {
        return s; // the usual case: nothing to escape, no new buffer
    }
    // The part before the first control byte is copied whole, and the loop carries on from that
    // byte.
    std::string out(s, 0, i);
    for (; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (!isControl(c)) {
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x" + toHex(c, 2);
        }
    }
    return out;
}

void writeHex(char* out, unsigned long long value, size_t digits) noexcept {
    static const char hex[] = "0123456789abcdef";
    // Fills from the right, four bits at a time: 0x2a in 4 digits puts 'a' at index 3, '2' at
    // index 2 and zeros before them. Higher digits that do not fit are dropped, and no terminating
    // NUL is written.
    for (size_t i = digits; i > 0; --i, value >>= 4) {
        out[i - 1] = hex[value & 15];
    }
}

std::string toHex(unsigned long long value, size_t digits) {
    std::string out(digits, '0');
    writeHex(&out[0], value, digits);
    return out;
}

} // namespace tstrings
