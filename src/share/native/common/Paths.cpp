// Platform-neutral path functions; see Paths.h.
#include "Paths.h"

#include "Strings.h"

namespace FileUtils {

namespace {

// Takes paths apart and joins them purely as strings, without asking the file system. The
// functions up to replaceSuffix split at either separator through this set or isDirSeparator,
// while parentDir, lastComponent and joinPath look at '/' alone, so mixing the two groups on one
// path can give different components. Both joins only work out which separators to drop and leave
// the writing to joinParts. No state is kept between calls.
const char* const separators = "/\\";

// a up to aEnd, one '/', then b from bStart: the tail of both joins, sized once.
std::string joinParts(const std::string& a, size_t aEnd, const std::string& b, size_t bStart) {
    std::string result;
    // The exact final length: "a/" and "/b" arrive with aEnd 1 and bStart 1, giving 1 + 1 + 2 - 1
    // = 3 for "a/b".
    result.reserve(aEnd + 1 + b.size() - bStart);
    result.append(a, 0, aEnd);
    result += '/';
    result.append(b, bStart, std::string::npos);
    return result;
}

} // namespace

bool isDirSeparator(char c) {
    return c == '/' || c == '\\';
}

std::string dirname(const std::string& path) {
    size_t end = path.size();
    if (tstrings::endsWith(path, "/.") || tstrings::endsWith(path, "\\.")) {
        // Drops the separator and the dot: "a/b/." is searched as "a/b", which yields "a".
        end -= 2;
    }
    // Without this, end - 1 would wrap for "" and "/." and the search would cover the whole
    // string.
    if (end == 0) {
        return std::string();
    }
    size_t sep = path.find_last_of(separators, end - 1);
    if (sep == std::string::npos) {
        return std::string();
    }
    // Steps back over a run of separators: in "a//b" sep moves from 2 to 1, leaving "a".
    while (sep > 0 && isDirSeparator(path[sep - 1])) {
        --sep;
    }
    return path.substr(0, sep);
}

std::string basename(const std::string& path) {
    const size_t sep = path.find_last_of(separators);
    // For a trailing separator sep + 1 equals the size, which substr accepts and answers with an
    // empty string.
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string suffix(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) {
        return std::string();
    }
    // A separator after the dot means the dot belongs to a folder, as in "a.d/b".
    if (path.find_first_of(separators, dot) != std::string::npos) {
        return std::string();
    }
    // A last component that begins with two dots ("..", "..b") has no suffix.
    if (dot > 0 && path[dot - 1] == '.' && (dot == 1 || isDirSeparator(path[dot - 2]))) {
        return std::string();
    }
    return path.substr(dot);
}

std::string combinePath(const std::string& a, const std::string& b) {
    if (a.empty()) {
        return b;
    }
    if (b.empty()) {
        return a;
    }
    size_t aEnd = a.size();
    // A root such as "/" shrinks to length 0; joinParts then writes the separator back, so "/" and
    // "b" give "/b".
    while (aEnd > 0 && isDirSeparator(a[aEnd - 1])) {
        --aEnd;
    }
    const size_t bStart = isDirSeparator(b[0]) ? 1 : 0;
    return joinParts(a, aEnd, b, bStart);
}

std::string removeTrailingSlash(const std::string& path) {
    size_t end = path.size();
    while (end > 0 && isDirSeparator(path[end - 1])) {
        --end;
    }
    return path.substr(0, end);
}

std::string normalizePath(std::string path) {
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    return path;
}

std::string replaceSuffix(const std::string& path, const std::string& newSuffix) {
    const std::string oldSuffix = suffix(path);
    // suffix() returns the tail of path or nothing, so cutting by its length is enough.
    return path.substr(0, path.size() - oldSuffix.size()) + newSuffix;
}

std::string parentDir(const std::string& path) {
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) {
        return path.empty() ? std::string() : std::string("/");
    }
    const size_t sep = path.find_last_of('/', end);
    if (sep == std::string::npos) {
        return std::string();
    }
    // Skips the whole run of slashes before the last component: in "a//b/" sep is 2 and end
    // becomes 0, giving "a". Finding nothing means the parent is the root.
    end = path.find_last_not_of('/', sep);
    return end == std::string::npos ? std::string("/") : path.substr(0, end + 1);
}

std::string lastComponent(const std::string& path) {
    const size_t sep = path.rfind('/');
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string joinPath(const std::string& a, const std::string& b) {
    if (a.empty()) {
        return b;
    }
    if (b.empty()) {
        return a;
    }
    // Removes one slash at most, unlike combinePath: "a//" and "b" give "a//b" here but "a/b"
    // there.
    const size_t aEnd = a.back() == '/' ? a.size() - 1 : a.size();
    const size_t bStart = b[0] == '/' ? 1 : 0;
    return joinParts(a, aEnd, b, bStart);
}

} // namespace FileUtils
