// Small zips made by the tests, byte for byte: entries stored or deflated (zlib), with what a
// test may need to bend (a declared size that lies, bytes put in front, a comment, zip64 end
// records). The manifest a jar needs is a helper of its own. Link ZLIB::ZLIB to use it.
#ifndef TARNWICK_TEST_ZIP_H
#define TARNWICK_TEST_ZIP_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>
#include <zlib.h>

namespace test_zip {

struct Entry {
    Entry(std::string name, std::string data, bool deflate = false,
          std::optional<uint32_t> declaredSize = std::nullopt)
        : name(std::move(name)), data(std::move(data)), deflate(deflate),
          declaredSize(declaredSize) {}

    std::string name;
    std::string data;
    bool deflate = false;
    std::optional<uint32_t> declaredSize; // in place of the real uncompressed size
};

struct Options {
    Options(std::string prefix = "", std::string comment = "", bool zip64 = false)
        : prefix(std::move(prefix)), comment(std::move(comment)), zip64(zip64) {}

    std::string prefix;  // bytes before the zip, as a self-extracting stub puts them
    std::string comment; // the end record's comment
    bool zip64 = false;  // zip64 end record and locator, the 32-bit fields all ones
};

inline void put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
}

inline void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

inline void put64(std::string& s, uint64_t v) {
    put32(s, static_cast<uint32_t>(v));
    put32(s, static_cast<uint32_t>(v >> 32));
}

// Raw deflate data, as a zip keeps it.
inline std::string deflated(const std::string& data) {
    z_stream z = {};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return out;
}

inline std::string zip(const std::vector<Entry>& entries, const Options& options = Options()) {
    std::string out = options.prefix;
    std::string central;
    const size_t start = options.prefix.size();
    for (const Entry& e : entries) {
        const std::string data = e.deflate ? deflated(e.data) : e.data;
        const uint32_t crc = static_cast<uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        const uint32_t size =
            e.declaredSize ? *e.declaredSize : static_cast<uint32_t>(e.data.size());
        const uint32_t offset = static_cast<uint32_t>(out.size() - start);
        std::string common;
        put16(common, 20);                // version needed
        put16(common, 0);                 // flags
        put16(common, e.deflate ? 8 : 0); // method
        put32(common, 0);                 // time and date
        put32(common, crc);
        put32(common, static_cast<uint32_t>(data.size()));
        put32(common, size);
        put16(common, static_cast<uint32_t>(e.name.size()));
        put16(common, 0); // extra
        put32(out, 0x04034b50);
        out += common + e.name + data;
        put32(central, 0x02014b50);
        put16(central, 20); // made by
        central += common;
        put16(central, 0); // comment
        put16(central, 0); // disk
        put16(central, 0); // internal attributes
        put32(central, 0); // external attributes
        put32(central, offset);
        central += e.name;
    }
    const uint64_t cdOffset = out.size() - start;
    out += central;
    if (options.zip64) {
        const uint64_t recordOffset = out.size() - start;
        put32(out, 0x06064b50);
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, entries.size());
        put64(out, entries.size());
        put64(out, central.size());
        put64(out, cdOffset);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, recordOffset);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    const uint32_t count = options.zip64 ? 0xffff : static_cast<uint32_t>(entries.size());
    put16(out, count);
    put16(out, count);
    put32(out, options.zip64 ? 0xffffffffu : static_cast<uint32_t>(central.size()));
    put32(out, options.zip64 ? 0xffffffffu : static_cast<uint32_t>(cdOffset));
    put16(out, static_cast<uint32_t>(options.comment.size()));
    out += options.comment;
    return out;
}

// A manifest with these main-section lines after its version.
inline std::string manifest(const std::string& lines) {
    return "Manifest-Version: 1.0\r\n" + lines + "\r\n";
}

// A jar of one class file and a manifest naming classPath ("" for no Class-Path).
inline std::string jar(const std::string& classPath, const std::string& classBytes = "class",
                       bool deflate = true) {
    return zip({{"META-INF/", ""},
                {"META-INF/MANIFEST.MF",
                 manifest(classPath.empty() ? "" : "Class-Path: " + classPath + "\r\n"), deflate},
                {"p/A.class", classBytes, deflate}});
}

} // namespace test_zip

#endif // TARNWICK_TEST_ZIP_H
