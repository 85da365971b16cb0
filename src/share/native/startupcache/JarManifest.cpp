// A jar's manifest and its Class-Path; see JarManifest.h.
//
// A zip ends with the end of central directory record (22 bytes and a comment of up to 65535),
// before which a zip64 locator may point at a larger record. The central directory lists every
// entry with its sizes and the offset of its local header, after which its data follows. As the
// JVM does, offsets are taken relative to where the central directory really starts, so a jar
// with bytes put in front of it still reads.
#include "JarManifest.h"

#include "Errors.h"
#include "Files.h"
#include "Paths.h"
#include "Strings.h"

#include "SystemZlib.h"
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace jar_manifest {

namespace {

const char* const manifestName = "META-INF/MANIFEST.MF";
// The length of manifestName: "META-INF/" is 9 characters and "MANIFEST.MF" is 11. findManifest
// compares it with an entry's name length first, so the two constants must change together.
const size_t manifestNameSize = 20;

// Signatures as le32 reads them: the file holds the bytes 50 4b 05 06 and the little-endian value
// is 0x06054b50.
const uint32_t endSignature = 0x06054b50;
const uint32_t zip64LocatorSignature = 0x07064b50;
const uint32_t zip64EndSignature = 0x06064b50;
const uint32_t centralSignature = 0x02014b50;
const uint32_t localSignature = 0x04034b50;

// The record sizes count the fixed part only. Names, extra fields and comments follow it, and
// their lengths are read from the record itself.
const size_t endSize = 22;
const size_t zip64LocatorSize = 20;
const size_t zip64EndSize = 56;
const size_t centralSize = 46;
const size_t localSize = 30;
const size_t maxCommentSize = 65535;
// Where a jar without a comment keeps its end record, and often its whole central directory.
const size_t firstTail = 4096;
// The least that a window load asks for unless the file ends sooner, so that walking small
// neighbouring records does not cost one read for each.
const size_t readSize = 8192;

// Why the manifest was not read, thrown inside this file only.
struct Unreadable {
    std::string why;
    // True when a size limit of this reader was exceeded, false when the file could not be read or
    // is malformed. readManifest passes it on to its caller.
    bool beyondBounds;
};

// Does not return, so code after a failed check may rely on the check, for example on a pointer
// from at() being non-null.
[[noreturn]] void unreadable(const std::string& why, bool beyondBounds = false) {
    throw Unreadable{why, beyondBounds};
}

uint16_t le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The upper half is widened before the shift: le16 yields a type that promotes to int, and 0xffff
// shifted left by 16 does not fit in one.
uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(le16(p)) | (static_cast<uint32_t>(le16(p + 2)) << 16);
}

uint64_t le64(const unsigned char* p) {
    return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

// The open jar, read through one window of its bytes.
class Zip {
public:
    // Keeps references to path and zlib, so both must outlive the object. It does not close fd,
    // and size must be the file's size, since at() checks its bounds against it alone.
    Zip(int fd, uint64_t size, const std::string& path, const SystemZlib& zlib)
        : fd(fd), size(size), path(path), zlib(zlib) {}

    // len bytes at offset, or null when the file ends before them.
    const unsigned char* at(uint64_t offset, size_t len) {
        // Written as a subtraction so that a huge offset taken from the file cannot wrap: with
        // size 100, offset 90 and len 20, 20 > 10 gives null.
        if (offset > size || len > size - offset) {
            return nullptr;
        }
        // Loads only when the request is not wholly inside the window. A load overwrites or
        // replaces the buffer, so a pointer from an earlier call is valid only until the next call
        // of at(). Callers copy the fields they need first.
        if (offset < windowStart || offset + len > windowStart + windowSize) {
            load(offset,
                 std::max(len, static_cast<size_t>(std::min<uint64_t>(readSize, size - offset))));
        }
        return buffer.get() + (offset - windowStart);
    }

    // The manifest's bytes; empty when the jar has none.
    std::string manifest() {
        // Must come first: it sets centralStart, centralEnd and base, which findManifest and
        // entryData depend on.
        findEnd();
        Entry e;
        return findManifest(e) ? entryData(e) : std::string();
    }

private:
    // Sizes and offset are 64 bits wide although the central directory stores 32, because
    // zip64Sizes may replace them with larger values.
    struct Entry {
        uint16_t flags = 0;
        uint16_t method = 0;
        uint64_t compressedSize = 0;
        uint64_t size = 0;
        uint64_t localOffset = 0;
    };

    void load(uint64_t offset, size_t len) {
        if (len > capacity) {
            buffer.reset(new unsigned char[len]); // not cleared: every byte of it is read into
            capacity = len;
        }
        // The window counts as empty while it is being filled. If a read fails, the half-written
        // buffer is not taken for the old window's bytes.
        windowSize = 0;
        size_t done = 0;
        // A read may return fewer bytes than asked for, so it goes on from where the last one
        // stopped. Zero means the file has become shorter than the size given to the constructor,
        // and is reported as a failure.
        while (done < len) {
            const long long n =
                FileUtils::readAt(fd, buffer.get() + done, len - done, offset + done);
            if (n <= 0) {
                const std::string error = n < 0 ? lastCRTError() : "end of file";
                unreadable(failedCall("pread", path + ", " + std::to_string(offset + done), error));
            }
            done += static_cast<size_t>(n);
        }
        windowStart = offset;
        windowSize = len;
    }

    // The end record nearest the end whose central directory is where it says.
    void findEnd() {
        // An end record without a comment is the smallest possible zip. This check also keeps size
        // - endSize below from wrapping.
        if (size < endSize) {
            unreadable(tstrings::any() << "not a zip: " << size << " bytes");
        }
        const uint64_t tail = std::min<uint64_t>(size, endSize + maxCommentSize);
        uint64_t scanned = size - endSize + 1; // candidates at and above it were tried
        // Tries the last 4096 bytes first and the full range only when they hold no usable record.
        // For a file of 10000 bytes the first round tries positions 9978 down to 5904, the second
        // 5903 down to 0. When the file is no longer than the first tail, the second round has
        // nothing left to try.
        for (const uint64_t len : {std::min<uint64_t>(tail, firstTail), tail}) {
            const uint64_t low = size - len;
            const unsigned char* p = at(low, static_cast<size_t>(len));
            for (uint64_t pos = scanned; pos-- > low;) {
                // The signature alone is not enough, since the same four bytes may occur in a
                // comment or in data. takeEnd must also accept the record, otherwise the search
                // goes on towards the start.
                if (le32(p + (pos - low)) == endSignature && takeEnd(pos)) {
                    return;
                }
                // takeEnd may have moved the window.
                p = at(low, static_cast<size_t>(len));
            }
            scanned = low;
        }
        unreadable("no end of central directory record");
    }

    // Checks one candidate and, if it holds, sets the directory's bounds and base. False means
    // that this is not the real end record and leaves those fields untouched. A directory over the
    // limit throws instead, which ends the search.
    bool takeEnd(uint64_t pos) {
        const unsigned char* end = at(pos, endSize);
        uint64_t entries = le16(end + 10);
        uint64_t cdSize = le32(end + 12);
        uint64_t cdOffset = le32(end + 16);
        uint64_t recordPos = pos;
        const unsigned char* locator =
            pos >= zip64LocatorSize ? at(pos - zip64LocatorSize, zip64LocatorSize) : nullptr;
        // The zip64 record's values replace the 32-bit ones only when both the locator and the
        // record carry their signatures. Otherwise the values of the plain end record stand.
        if (locator && le32(locator) == zip64LocatorSignature) {
            const uint64_t zip64Pos = le64(locator + 8);
            const unsigned char* record = zip64Pos < pos ? at(zip64Pos, zip64EndSize) : nullptr;
            if (record && le32(record) == zip64EndSignature) {
                entries = le64(record + 32);
                cdSize = le64(record + 40);
                cdOffset = le64(record + 48);
                recordPos = zip64Pos;
            }
        }
        // The directory has to fit before its end record, at or after the offset it claims.
        // Comparing cdSize first keeps recordPos - cdSize from wrapping.
        if (cdSize > recordPos || cdOffset > recordPos - cdSize) {
            return false;
        }
        // The directory is taken to end where its end record starts. With the record at 1100, a
        // size of 100 and a claimed offset of 900, it starts at 1000 and base is 100: the number
        // of bytes put in front of the zip.
        const uint64_t cdStart = recordPos - cdSize;
        if (cdSize > maxCentralDirectorySize) {
            unreadable(tstrings::any() << "a central directory of " << cdSize
                                       << " bytes, more than " << maxCentralDirectorySize,
                       true);
        }
        // An empty zip has no directory entry to check, so it is accepted as it is and later
        // yields no manifest.
        if (entries != 0 || cdSize != 0) {
            const unsigned char* first = at(cdStart, 4);
            if (!first || le32(first) != centralSignature) {
                return false;
            }
        }
        centralStart = cdStart;
        centralEnd = recordPos;
        base = cdStart - cdOffset;
        return true;
    }

    // The manifest's entry: the one named exactly so, else one whose name differs only in case,
    // as the JVM also takes. False when there is none.
    bool findManifest(Entry& manifest) {
        bool found = false;
        uint64_t pos = centralStart;
        // Walks by the sizes in the entries, not by the entry count. pos grows by at least
        // centralSize each round, so the loop ends.
        while (pos < centralEnd) {
            const unsigned char* h =
                centralEnd - pos >= centralSize ? at(pos, centralSize) : nullptr;
            if (!h || le32(h) != centralSignature) {
                unreadable(tstrings::any() << "no central directory entry at byte " << pos);
            }
            const uint16_t nameSize = le16(h + 28);
            const uint16_t extraSize = le16(h + 30);
            const uint16_t commentSize = le16(h + 32);
            Entry e;
            e.flags = le16(h + 8);
            e.method = le16(h + 10);
            e.compressedSize = le32(h + 20);
            e.size = le32(h + 24);
            e.localOffset = le32(h + 42);
            const uint64_t next = pos + centralSize + nameSize + extraSize + commentSize;
            // Checked before the name or extra field is read: once the entry ends inside the
            // directory, the at() calls for those parts cannot return null.
            if (next > centralEnd) {
                unreadable(tstrings::any() << "the central directory entry at byte " << pos
                                           << " runs past its end");
            }
            if (nameSize == manifestNameSize) {
                const unsigned char* name = at(pos + centralSize, nameSize);
                const std::string text(reinterpret_cast<const char*>(name), nameSize);
                const bool exact = text == manifestName;
                // The first name that differs only in case is kept while the walk goes on. A later
                // exact match replaces it and ends the walk.
                if (exact || (!found && tstrings::equals(text, manifestName, tstrings::FoldCase))) {
                    manifest = e;
                    found = true;
                    zip64Sizes(manifest, pos + centralSize + nameSize, extraSize);
                    if (exact) {
                        return true;
                    }
                }
            }
            pos = next;
        }
        return found;
    }

    // Sizes and offset that did not fit in 32 bits, from the zip64 extra field.
    void zip64Sizes(Entry& e, uint64_t extraPos, uint16_t extraSize) {
        const uint64_t max32 = 0xffffffffu;
        // All bits set in a 32-bit field means that the real value is in the extra field. Without
        // such a mark there is nothing to look up.
        if (e.size != max32 && e.compressedSize != max32 && e.localOffset != max32) {
            return;
        }
        const unsigned char* extra = at(extraPos, extraSize);
        // The extra field is a run of blocks, each with a 2-byte id, a 2-byte length and its data.
        // A block claiming more than what is left ends the search and the values stay as they
        // were.
        for (size_t i = 0; i + 4 <= extraSize;) {
            const uint16_t id = le16(extra + i);
            const uint16_t len = le16(extra + i + 2);
            i += 4;
            if (len > extraSize - i) {
                break;
            }
            if (id == 1) {
                size_t field = i;
                // The order is fixed by the format, and only marked values are present. If just
                // localOffset is marked, the block's first 8 bytes are the offset, so field
                // advances only when a value is taken.
                for (uint64_t* value : {&e.size, &e.compressedSize, &e.localOffset}) {
                    if (*value == max32 && field + 8 <= i + len) {
                        *value = le64(extra + field);
                        field += 8;
                    }
                }
                return;
            }
            i += len;
        }
    }

    std::string entryData(const Entry& e) {
        if (e.flags & 1) {
            unreadable("the manifest is encrypted");
        }
        // Method 0 is stored and 8 is deflated.
        if (e.method != 0 && e.method != 8) {
            unreadable(tstrings::any() << "the manifest is compressed with method " << e.method);
        }
        // Both sizes are checked before any data is read, so the file's claims cannot force a huge
        // window. The compressed size gets 8192 bytes of room because deflate makes incompressible
        // data slightly larger.
        if (e.size > maxManifestSize || e.compressedSize > maxManifestSize + readSize) {
            unreadable(tstrings::any() << "a manifest of " << std::max(e.size, e.compressedSize)
                                       << " bytes, more than " << maxManifestSize,
                       true);
        }
        // centralStart - base is the directory's offset as the zip itself counts it. The check
        // also keeps base + e.localOffset from wrapping.
        if (e.localOffset > centralStart - base) {
            unreadable("the manifest's local header lies after the central directory");
        }
        const uint64_t local = base + e.localOffset;
        const unsigned char* h = at(local, localSize);
        if (!h || le32(h) != localSignature) {
            unreadable(tstrings::any() << "no local header of the manifest at byte " << local);
        }
        // The name and extra lengths come from the local header, because its extra field may
        // differ in length from the one in the central directory.
        const uint64_t dataPos = local + localSize + le16(h + 26) + le16(h + 28);
        const size_t dataSize = static_cast<size_t>(e.compressedSize);
        const unsigned char* data = at(dataPos, dataSize);
        if (!data) {
            unreadable("the manifest's data runs past the end of the file");
        }
        if (e.method == 0) {
            return std::string(reinterpret_cast<const char*>(data), dataSize);
        }
        // data still points into the window. That holds because inflated() is static and makes no
        // call of at().
        return inflated(data, dataSize, zlib);
    }

    // Raw deflate data inflated, whatever size the entry claims, up to the bound.
    static std::string inflated(const unsigned char* data, size_t dataSize,
                                const SystemZlib& zlib) {
        // Ends the zlib stream on every way out, including the throws below, but only once it has
        // been started.
        struct Stream {
            explicit Stream(const SystemZlib& zlib) : zlib(zlib) {}
            ~Stream() {
                if (open) {
                    zlib.inflateEnd(&z);
                }
            }
            const SystemZlib& zlib;
            z_stream z = {};
            bool open = false;
        } s(zlib);
        // Negative window bits select raw deflate data: a zip entry has no zlib header or checksum
        // around it.
        if (zlib.startInflate(&s.z, -MAX_WBITS) != Z_OK) {
            unreadable("inflateInit2() failed");
        }
        s.open = true;
        s.z.next_in = const_cast<Bytef*>(data);
        s.z.avail_in = static_cast<uInt>(dataSize);
        std::string out;
        unsigned char chunk[16384];
        // A manifest of 40000 bytes comes out as 16384, 16384 and 7232. The first two calls report
        // Z_BUF_ERROR with the chunk full, the last one Z_STREAM_END.
        for (;;) {
            s.z.next_out = chunk;
            s.z.avail_out = sizeof(chunk);
            // All input is there: Z_FINISH spares zlib its window when the chunk holds the rest.
            const int rc = zlib.inflate(&s.z, Z_FINISH);
            out.append(reinterpret_cast<const char*>(chunk), sizeof(chunk) - s.z.avail_out);
            // Checked after each chunk, so out passes the limit by at most one chunk, whatever the
            // entry claimed as its size.
            if (out.size() > maxManifestSize) {
                unreadable(tstrings::any() << "the manifest inflates to more than "
                                           << maxManifestSize << " bytes",
                           true);
            }
            if (rc == Z_STREAM_END) {
                return out;
            }
            if (rc == Z_BUF_ERROR && s.z.avail_out == 0) {
                continue; // more to come than the chunk held
            }
            // Here Z_BUF_ERROR comes with room left in the chunk, so it was the input that ran out
            // before the end of the stream.
            if (rc == Z_BUF_ERROR || (rc == Z_OK && s.z.avail_in == 0)) {
                unreadable("the manifest's deflated data is cut short");
            }
            if (rc != Z_OK) {
                unreadable(std::string("the manifest's deflated data is corrupt: ") +
                           (s.z.msg ? s.z.msg : "inflate() failed"));
            }
        }
    }

    int fd;
    uint64_t size;
    const std::string& path;
    const SystemZlib& zlib;
    std::unique_ptr<unsigned char[]> buffer;
    // The allocated size of buffer. It only grows and may exceed windowSize, so it says nothing
    // about which bytes are valid.
    size_t capacity = 0;
    // The buffer holds the file's bytes from windowStart up to, but not including, windowStart +
    // windowSize.
    uint64_t windowStart = 0;
    size_t windowSize = 0;
    uint64_t centralStart = 0;
    uint64_t centralEnd = 0;
    uint64_t base = 0;
};

bool isSchemeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

// "/a/./b/../c" => "/a/c"; "/a/b/.." => "/a/"; "/.." => "/"; "a/../../b" => "b"
std::string withoutDotSegments(const std::string& path) {
    std::string out = !path.empty() && path[0] == '/' ? "/" : "";
    // The length of the leading "/" or 0. Cutting never goes below it, so an absolute path stays
    // absolute.
    const size_t root = out.size();
    // Counts the segments in out, empty ones included, so that "//" inside a path survives. At 0 a
    // ".." has nothing to remove and is dropped.
    size_t kept = 0;
    bool folder = false; // the last segment was "." or "..": the path names a folder
    // Runs also at pos == path.size(), where a path ending in "/" has an empty last segment. That
    // segment puts the final "/" back.
    for (size_t pos = root; pos <= path.size();) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) {
            end = path.size();
        }
        const size_t len = end - pos;
        const bool dot = len == 1 && path[pos] == '.';
        const bool dotDot = len == 2 && path[pos] == '.' && path[pos + 1] == '.';
        folder = dot || dotDot;
        if (dotDot && kept > 0) {
            // Removes the last segment with the slash before it: "/a/b" becomes "/a". For "/a" the
            // slash found is the root's own, so the cut is at root and leaves "/".
            const size_t cut = out.rfind('/');
            out.resize(cut == std::string::npos || cut < root ? root : cut);
            --kept;
        } else if (!folder) {
            if (kept++ > 0) {
                out += '/';
            }
            out.append(path, pos, len);
        }
        pos = end + 1;
    }
    return folder && kept > 0 ? out + "/" : out;
}

bool sameLetter(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

// An empty result can mean a jar without a manifest or a failure; only problem tells them apart.
// Failures found while reading the zip arrive as Unreadable and end here, while other exceptions,
// such as running out of memory, pass through.
std::string readManifest(const std::string& jarPath, const SystemZlib& zlib, std::string& problem,
                         bool& beyondBounds) {
    problem.clear();
    beyondBounds = false;
    std::string why;
    const int fd = FileUtils::openRegularFile(jarPath, why);
    if (fd < 0) {
        problem = "cannot open it: " + why;
        return std::string();
    }
    const FileUtils::FileDescriptor owner(fd);
    FileUtils::FileInfo info;
    if (!FileUtils::fileInfo(fd, info)) {
        problem = failedCall("fstat", jarPath);
        return std::string();
    }
    try {
        Zip zip(fd, info.size, jarPath, zlib);
        return zip.manifest();
    } catch (const Unreadable& u) {
        problem = u.why;
        beyondBounds = u.beyondBounds;
        return std::string();
    }
}

// Joins continuation lines first and splits at blanks afterwards, because a line break may fall
// inside an entry. "Class-Path: a.jar li" followed by " b/b.jar" gives "a.jar" and "lib/b.jar".
std::vector<std::string> classPathOf(const std::string& manifest) {
    static const std::string name = "Class-Path:";
    std::vector<std::string> values; // of the Class-Path headers, continuations joined
    bool inClassPath = false;        // the header being read is one
    size_t pos = 0;
    while (pos < manifest.size()) {
        size_t end = manifest.find_first_of("\r\n", pos);
        if (end == std::string::npos) {
            end = manifest.size();
        }
        const size_t len = end - pos;
        // Lines may end in CR LF, CR or LF. On a last line without an ending, next is one past the
        // end, which stops the loop.
        const size_t next = end + (manifest.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        if (len == 0) {
            break; // the end of the main section
        }
        // A continuation belongs to the header before it and loses just its one leading space.
        // Those of other headers are skipped.
        if (manifest[pos] == ' ') {
            if (inClassPath) {
                values.back().append(manifest, pos + 1, len - 1);
            }
        } else {
            // The name includes the colon, so a header whose name merely starts with "Class-Path"
            // does not match. Letter case is ignored.
            inClassPath = len >= name.size() &&
                          std::equal(name.begin(), name.end(),
                                     manifest.begin() + static_cast<long>(pos), sameLetter);
            if (inClassPath) {
                values.push_back(manifest.substr(pos + name.size(), len - name.size()));
            }
        }
        pos = next;
    }
    std::vector<std::string> entries;
    for (const std::string& value : values) {
        size_t start = 0;
        while ((start = value.find_first_not_of(" \t\f", start)) != std::string::npos) {
            const size_t stop = value.find_first_of(" \t\f", start);
            // When the entry is the value's last, stop is npos: substr then takes the rest, and
            // the next search from npos finds nothing.
            entries.push_back(value.substr(start, stop - start));
            start = stop;
        }
    }
    return entries;
}

// Turns one Class-Path entry, a URL or a relative reference, into a file path. On refusal it
// returns an empty string and why says the reason; on success why is empty.
std::string resolve(const std::string& jarPath, const std::string& value, std::string& why) {
    why.clear();
    std::string v = value.substr(0, value.find('#'));
    const size_t colon = v.find(':');
    // Only a letter followed by scheme characters up to the colon counts as a scheme. In
    // "lib/a:b.jar" the slash comes before the colon, so the entry stays a relative path.
    if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(v[0])) &&
        std::all_of(v.begin(), v.begin() + static_cast<long>(colon), isSchemeChar)) {
        if (!tstrings::equals(v.substr(0, colon), "file", tstrings::FoldCase)) {
            why = "not a file URL";
            return std::string();
        }
        // What follows "file:" may still be relative: "file:lib/b.jar" goes on as "lib/b.jar".
        v = v.substr(colon + 1);
    }
    // "///opt/x.jar" has an empty host and becomes "/opt/x.jar". "//localhost/opt/x.jar" gives the
    // same.
    if (v.compare(0, 2, "//") == 0) {
        const size_t slash = v.find('/', 2);
        const std::string host = v.substr(2, slash == std::string::npos ? slash : slash - 2);
        if (!host.empty() && !tstrings::equals(host, "localhost", tstrings::FoldCase)) {
            why = "a file on the host " + host;
            return std::string();
        }
        v = slash == std::string::npos ? "/" : v.substr(slash);
    }
    std::string path = v;
    if (v.empty() || v[0] != '/') {
        // The jar's own path as a URL path, so that decoding gives back its '%'.
        const std::string jarUrlPath = tstrings::replace(jarPath, "%", "%25");
        // An entry with nothing left, such as "#part", refers to the jar itself. For a jar
        // "/opt/a%20b/m.jar" the entry "c%20d.jar" becomes "/opt/a%2520b/c%20d.jar" and decodes to
        // "/opt/a%20b/c d.jar".
        path = v.empty() ? jarUrlPath : FileUtils::joinPath(FileUtils::parentDir(jarUrlPath), v);
    }
    // Comes before decoding, so only dots and slashes written as such shape the path; escaped ones
    // are ordinary text at this step.
    path = withoutDotSegments(path);
    std::string decoded;
    decoded.reserve(path.size());
    for (size_t i = 0; i < path.size();) {
        const size_t escape = std::min(path.find('%', i), path.size());
        decoded.append(path, i, escape - i);
        if (escape == path.size()) {
            break;
        }
        // Both digits must lie inside the path, otherwise the escape is malformed. "%41" gives 4 *
        // 16 + 1 = 65, the letter A.
        const int high = escape + 2 < path.size() ? hexDigit(path[escape + 1]) : -1;
        const int low = high >= 0 ? hexDigit(path[escape + 2]) : -1;
        if (low < 0) {
            why = "a malformed escape";
            return std::string();
        }
        decoded += static_cast<char>(high * 16 + low);
        i = escape + 3;
    }
    return decoded;
}

// The entries are returned as the manifest writes them, not yet passed through resolve(). With a
// problem set they stay empty; a jar without a manifest gives no entries and no problem.
ClassPath readClassPath(const std::string& jarPath, const SystemZlib& zlib) {
    ClassPath cp;
    const std::string manifest = readManifest(jarPath, zlib, cp.problem, cp.beyondBounds);
    if (cp.problem.empty()) {
        cp.entries = classPathOf(manifest);
    }
    return cp;
}

} // namespace jar_manifest
