// The path functions on arbitrary byte strings: each result equals a plain reading of its rule,
// and the functions agree with each other (a path is its directory part, separators and last
// component; joining and taking apart undo each other; the path builder is a fold of combinePath).
#include "Paths.h"
#include "FuzzCheck.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using fuzzcheck::show;

bool isSep(char c) {
    return c == '/' || c == '\\';
}

bool hasSep(const std::string& s) {
    return s.find_first_of("/\\") != std::string::npos;
}

std::string refDirname(const std::string& path) {
    std::string p = path;
    const size_t n = p.size();
    if (n >= 2 && isSep(p[n - 2]) && p[n - 1] == '.') {
        p.resize(n - 2);
    }
    size_t sep = std::string::npos;
    for (size_t i = 0; i < p.size(); ++i) {
        if (isSep(p[i])) {
            sep = i;
        }
    }
    if (sep == std::string::npos) {
        return std::string();
    }
    while (sep > 0 && isSep(p[sep - 1])) {
        --sep;
    }
    return p.substr(0, sep);
}

std::string refBasename(const std::string& path) {
    std::string last;
    for (char c : path) {
        if (isSep(c)) {
            last.clear();
        } else {
            last += c;
        }
    }
    return last;
}

std::string refSuffix(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) {
        return std::string();
    }
    for (size_t i = dot + 1; i < path.size(); ++i) {
        if (isSep(path[i])) {
            return std::string();
        }
    }
    if (dot >= 1 && path[dot - 1] == '.' && (dot == 1 || isSep(path[dot - 2]))) {
        return std::string();
    }
    return path.substr(dot);
}

std::string refRemoveTrailingSlash(std::string path) {
    while (!path.empty() && isSep(path.back())) {
        path.pop_back();
    }
    return path;
}

std::string refCombinePath(const std::string& a, const std::string& b) {
    if (a.empty()) {
        return b;
    }
    if (b.empty()) {
        return a;
    }
    return refRemoveTrailingSlash(a) + "/" + (isSep(b[0]) ? b.substr(1) : b);
}

bool startsWith(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void checkOne(const std::string& p) {
    const std::string dir = FileUtils::dirname(p);
    const std::string base = FileUtils::basename(p);
    const std::string suf = FileUtils::suffix(p);
    const std::string trimmed = FileUtils::removeTrailingSlash(p);

    FUZZ_CHECK(dir == refDirname(p), "dirname " + show(p) + " = " + show(dir));
    FUZZ_CHECK(base == refBasename(p), "basename " + show(p) + " = " + show(base));
    FUZZ_CHECK(suf == refSuffix(p), "suffix " + show(p) + " = " + show(suf));
    FUZZ_CHECK(trimmed == refRemoveTrailingSlash(p),
               "removeTrailingSlash " + show(p) + " = " + show(trimmed));

    // The directory part is a shorter prefix that never ends in a separator.
    FUZZ_CHECK(startsWith(p, dir) && (p.empty() || dir.size() < p.size()),
               "dirname is no proper prefix: " + show(p));
    FUZZ_CHECK(dir.empty() || !isSep(dir.back()), "dirname ends in a separator: " + show(p));
    // The last component is what follows the last separator.
    FUZZ_CHECK(!hasSep(base) && endsWith(p, base), "basename " + show(p));
    FUZZ_CHECK(base.size() == p.size() || isSep(p[p.size() - base.size() - 1]),
               "basename does not follow a separator: " + show(p));
    // A suffix is one dot and what follows it, taken from the last component.
    FUZZ_CHECK(suf.empty() || (suf[0] == '.' && suf.find('.', 1) == std::string::npos),
               "suffix shape: " + show(p));
    FUZZ_CHECK(endsWith(base, suf), "suffix outside the last component: " + show(p));
    FUZZ_CHECK(FileUtils::replaceSuffix(p, suf) == p, "replaceSuffix with its own suffix");
    FUZZ_CHECK(FileUtils::replaceSuffix(p, ".x") == p.substr(0, p.size() - suf.size()) + ".x",
               "replaceSuffix " + show(p));
    // Trailing separators go, nothing else does; a second pass finds nothing more.
    FUZZ_CHECK(startsWith(p, trimmed) && (trimmed.empty() || !isSep(trimmed.back())),
               "removeTrailingSlash " + show(p));
    FUZZ_CHECK(p.find_first_not_of("/\\", trimmed.size()) == std::string::npos,
               "removeTrailingSlash cut more than separators: " + show(p));
    FUZZ_CHECK(FileUtils::removeTrailingSlash(trimmed) == trimmed, "not idempotent");

    const std::string normal = FileUtils::normalizePath(p);
    FUZZ_CHECK(normal.size() == p.size() && normal.find('\\') == std::string::npos,
               "normalizePath " + show(p));
}

void checkPair(const std::string& a, const std::string& b) {
    const std::string joined = FileUtils::combinePath(a, b);
    FUZZ_CHECK(joined == refCombinePath(a, b),
               "combinePath " + show(a) + ", " + show(b) + " = " + show(joined));
    const std::string built = FileUtils::mkpath() << a << b;
    FUZZ_CHECK(built == joined, "mkpath differs from combinePath");
    const std::string built3 = FileUtils::mkpath() << a << b << a;
    FUZZ_CHECK(built3 == FileUtils::combinePath(joined, a), "mkpath is not a fold");

    if (!a.empty() && !b.empty()) {
        FUZZ_CHECK(FileUtils::basename(joined) == FileUtils::basename(b),
                   "last component of combinePath " + show(a) + ", " + show(b));
        // Joining a plain name and taking it apart again gives back both sides.
        if (!hasSep(b) && b != ".") {
            FUZZ_CHECK(FileUtils::dirname(joined) == FileUtils::removeTrailingSlash(a),
                       "dirname of combinePath " + show(a) + ", " + show(b));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // Half the runs use only separators, dots and two letters, where the rules have corners.
    fuzzcheck::TextSource text(in, "/\\.ab");
    const std::string a = text(256);
    const std::string b = text(256);
    checkOne(a);
    checkOne(b);
    checkPair(a, b);
    checkPair(b, a);
    return 0;
}
