// tstrings on arbitrary byte strings. split, replace and trim are held to plain readings of their
// rules and to the properties that follow from them: a KeepEmpty split joined with its delimiter
// gives the input back; a replacement that shares no byte with the search text leaves no
// occurrence behind; trimming cuts only bytes of the set, and only at the ends.
#include "Strings.h"
#include "FuzzCheck.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using fuzzcheck::show;

// Tokens are the stretches between matches of d, found left to right without overlap: "a::b" at
// ":" gives "a", "", "b", or "a", "b" when empty tokens are dropped. An empty d has to return
// early, because find would match it at t each time and t would never advance.
std::vector<std::string> refSplit(const std::string& s, const std::string& d, bool keepEmpty) {
    std::vector<std::string> out;
    if (s.empty() || d.empty()) {
        return out;
    }
    size_t t = 0;
    for (;;) {
        const size_t p = s.find(d, t);
        const std::string token = s.substr(t, p == std::string::npos ? std::string::npos : p - t);
        if (keepEmpty || !token.empty()) {
            out.push_back(token);
        }
        // Tested only after the token is stored, so the text behind the last delimiter counts even
        // when it is empty: "a:" at ":" gives "a" and "".
        if (p == std::string::npos) {
            return out;
        }
        t = p + d.size();
    }
}

// Erase and insert in place, moving on behind the inserted text, as the rule is written.
std::string refReplace(const std::string& s, const std::string& search, const std::string& r) {
    // An empty search text would be found again at each new position and the loop would not end.
    if (search.empty()) {
        return s;
    }
    std::string result = s;
    size_t pos = 0;
    while ((pos = result.find(search, pos)) != std::string::npos) {
        result.erase(pos, search.size());
        result.insert(pos, r);
        // Without this step a replacement that contains the search text, such as "a" by "aa",
        // would be found again for ever. Text that closes up around a cut is not searched again
        // either: "aabb" with "ab" replaced by nothing stays at "ab".
        pos += r.size();
    }
    return result;
}

// Counts matches without overlap, as refSplit and refReplace find them: "aa" occurs once in "aaa".
// The search text must not be empty, or pos would stand still; both callers return before that
// case.
size_t countOccurrences(const std::string& s, const std::string& search) {
    size_t n = 0;
    for (size_t pos = s.find(search); pos != std::string::npos;
         pos = s.find(search, pos + search.size())) {
        ++n;
    }
    return n;
}

std::string joinAll(const std::vector<std::string>& v, const std::string& d) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        out += (i ? d : std::string()) + v[i];
    }
    return out;
}

void checkSplit(const std::string& s, const std::string& d) {
    // The empty string in front shows whether DropEmpty filters only its new tokens or also what
    // the output already held.
    const std::vector<std::string> front = {"kept", ""};
    std::vector<std::string> keep = front;
    tstrings::split(keep, s, d, tstrings::KeepEmpty);
    std::vector<std::string> drop = front;
    tstrings::split(drop, s, d, tstrings::DropEmpty);

    // What was in the output stays in front of the tokens.
    FUZZ_CHECK(keep.size() >= 2 && keep[0] == "kept" && keep[1].empty(), "output was touched");
    FUZZ_CHECK(drop.size() >= 2 && drop[0] == "kept" && drop[1].empty(), "output was touched");
    // Stepping over the two front entries relies on the size checks just above.
    const std::vector<std::string> keepTokens(keep.begin() + 2, keep.end());
    const std::vector<std::string> dropTokens(drop.begin() + 2, drop.end());

    FUZZ_CHECK(keepTokens == refSplit(s, d, true),
               "KeepEmpty split of " + show(s) + " at " + show(d));
    FUZZ_CHECK(dropTokens == refSplit(s, d, false),
               "DropEmpty split of " + show(s) + " at " + show(d));

    if (s.empty() || d.empty()) {
        FUZZ_CHECK(keepTokens.empty() && dropTokens.empty(), "tokens from nothing");
        return;
    }
    FUZZ_CHECK(joinAll(keepTokens, d) == s, "KeepEmpty split does not join back: " + show(s));
    // The split has already joined back through joinAll, so a failure here points at
    // tstrings::join.
    FUZZ_CHECK(tstrings::join(keepTokens.begin(), keepTokens.end(), d) == s,
               "tstrings::join of the split is not the input: " + show(s));
    FUZZ_CHECK(keepTokens.size() == countOccurrences(s, d) + 1, "token count of " + show(s));
    std::vector<std::string> nonEmpty;
    for (const std::string& t : keepTokens) {
        FUZZ_CHECK(t.find(d) == std::string::npos, "a token holds the delimiter: " + show(t));
        if (!t.empty()) {
            nonEmpty.push_back(t);
        }
    }
    FUZZ_CHECK(dropTokens == nonEmpty, "DropEmpty is not KeepEmpty without the empty tokens");
}

void checkReplace(const std::string& s, const std::string& search, const std::string& r) {
    const std::string out = tstrings::replace(s, search, r);
    FUZZ_CHECK(out == refReplace(s, search, r),
               "replace " + show(search) + " by " + show(r) + " in " + show(s) + " = " + show(out));
    if (search.empty()) {
        FUZZ_CHECK(out == s, "an empty search changed the text");
        return;
    }
    const size_t n = countOccurrences(s, search);
    // Written as sums because the sizes are unsigned and a difference could wrap. For "a:a" with
    // "a" replaced by "bb", both sides are 7.
    FUZZ_CHECK(out.size() + n * search.size() == s.size() + n * r.size(), "length of the result");
    // Both conditions are needed. With "ab" replaced by "a", "abb" becomes "ab", an occurrence
    // made partly of inserted text; an empty replacement can let the two sides of a cut form one.
    if (!r.empty() && r.find_first_of(search) == std::string::npos) {
        FUZZ_CHECK(out.find(search) == std::string::npos,
                   "an occurrence survived: " + show(s) + " " + show(search) + " " + show(r));
    }
    if (n == 0) {
        FUZZ_CHECK(out == s, "no occurrence, yet changed");
    }
}

void checkTrim(const std::string& s, const std::string& chars) {
    const std::string out = tstrings::trim(s, chars);
    const size_t at = s.find(out);
    FUZZ_CHECK(out.empty() || at != std::string::npos, "not a part of the input");
    const auto onlySet = [&](const std::string& part) {
        return part.find_first_not_of(chars) == std::string::npos;
    };
    if (out.empty()) {
        // An empty result is right only if s holds nothing but set bytes, which with an empty set
        // means that s itself is empty.
        FUZZ_CHECK(onlySet(s),
                   "trimmed away bytes outside the set: " + show(s) + " " + show(chars));
        return;
    }
    FUZZ_CHECK(chars.find(out.front()) == std::string::npos &&
                   chars.find(out.back()) == std::string::npos,
               "an end byte of the set stayed: " + show(s) + " " + show(chars));
    // The cut parts are the runs of set bytes at both ends.
    const size_t first = s.find_first_not_of(chars);
    // The checks above showed that s holds a byte outside the set, so both positions exist. For
    // "::a:b:" and ":" they are 2 and 4, which leaves "a:b".
    const size_t last = s.find_last_not_of(chars);
    FUZZ_CHECK(out == s.substr(first, last - first + 1), "trim " + show(s) + " " + show(chars));
    if (chars.empty()) {
        FUZZ_CHECK(out == s, "an empty set changed the text");
    }
}

void checkCase(const std::string& a, const std::string& b) {
    const std::string lower = tstrings::toLower(a);
    FUZZ_CHECK(lower.size() == a.size(), "toLower changed the length");
    for (size_t i = 0; i < a.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(a[i]);
        // Only the 26 ASCII capitals may change; bytes from 128 up must come back as they were,
        // whatever the locale.
        const char expected = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : a[i];
        FUZZ_CHECK(lower[i] == expected, "toLower of byte " + std::to_string(c));
    }
    FUZZ_CHECK(tstrings::equals(a, b, tstrings::FoldCase) ==
                   (tstrings::toLower(a) == tstrings::toLower(b)),
               "FoldCase equality");
    FUZZ_CHECK(tstrings::equals(a, b, tstrings::MatchCase) == (a == b), "MatchCase equality");
    const bool prefix = a.size() >= b.size() && a.compare(0, b.size(), b) == 0;
    // The size test comes first because the subtraction would wrap for a longer b and compare
    // would throw. An empty b counts as a suffix of any text.
    const bool suffix = a.size() >= b.size() && a.compare(a.size() - b.size(), b.size(), b) == 0;
    FUZZ_CHECK(tstrings::startsWith(a, b, tstrings::MatchCase) == prefix, "startsWith");
    FUZZ_CHECK(tstrings::endsWith(a, b, tstrings::MatchCase) == suffix, "endsWith");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    fuzzcheck::TextSource text(in, "a:b");
    const std::string s = text(512);
    // This one text serves as delimiter, search text, trim set and second operand of the
    // comparisons.
    const std::string d = text(6);
    const std::string r = text(6);

    checkSplit(s, d);
    checkReplace(s, d, r);
    checkTrim(s, d);
    checkCase(s, d);
    return 0;
}
