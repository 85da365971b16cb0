// The jar manifest reader: the Class-Path of jars made here byte for byte, sound and broken, the
// manifest's main section, and what each Class-Path value names.
#include "JarManifest.h"
#include "SystemZlib.h"
#include "TestSupport.h"
#include "TestZip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// The system's zlib, as the start-up cache opens it; opened once for the binary.
const SystemZlib& zlib() {
    // Initialised on the first call and never deleted, so the reference handed out stays valid
    // until the process ends, whatever the order in which other statics are destroyed.
    static const SystemZlib* const opened = new SystemZlib();
    return *opened;
}

using testing_support::writeFile;
using Strings = std::vector<std::string>;

// Gives an empty string for n = 0. The tests use it for bulk content such as class bodies, the
// longest comment and the oversized manifest.
std::string repeated(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

TEST(JarManifestRead, FindsTheClassPathOfSoundJarsAndNoneInBrokenOnes) {
    const std::string cp = test_zip::manifest("Class-Path: a.jar lib/b.jar\r\n");
    const std::string classes = repeated("x", 3000);
    // The manifest goes in last and under another letter case, so finding it takes a walk past 400
    // other entries and a comparison that ignores case.
    std::vector<test_zip::Entry> many;
    for (int i = 0; i < 400; ++i) {
        many.push_back({"p/C" + std::to_string(i) + ".class", classes, true});
    }
    many.push_back({"meta-inf/Manifest.MF", cp, true});
    const std::string sound = test_zip::zip({{"META-INF/MANIFEST.MF", cp, true}});
    std::string badDeflate = sound;
    // A zip local header has 30 fixed bytes, followed here by the 20 characters of
    // "META-INF/MANIFEST.MF", so byte 50 is the first of the deflated data. Deflate keeps the
    // block type in bits 1 and 2 of that byte; 0xff sets both, which is type 3.
    badDeflate[30 + 20] = '\xff'; // a deflate block of the reserved type
    // 3 MiB of blanks deflate to very little but inflate to three times the 1048576 bytes a
    // manifest may have.
    const std::string bomb = repeated(" ", 3 << 20);

    // Three outcomes are told apart: entries found, no Class-Path but also no problem, and a
    // problem. The two size cases attack the limit from both sides: 0xfffffff0 is a claim of
    // 4294967280 bytes, refused as claimed, while a claim of 100 bytes is not believed and the
    // inflating itself stops at the limit. The 65535-byte comment is the longest its 16-bit length
    // field can state, which puts the end record as far from the end of the file as it can be.
    const struct {
        const char* name;
        std::string bytes;
        Strings entries;
        std::string problem; // a prefix of it
        bool beyondBounds;
    } cases[] = {
        {"stored",
         test_zip::zip({{"META-INF/MANIFEST.MF", cp}}),
         {"a.jar", "lib/b.jar"},
         "",
         false},
        {"deflated", sound, {"a.jar", "lib/b.jar"}, "", false},
        {"after 400 classes, the name in another case",
         test_zip::zip(many),
         {"a.jar", "lib/b.jar"},
         "",
         false},
        {"behind a stub and before a comment",
         test_zip::zip({{"META-INF/MANIFEST.MF", cp, true}}, {"#!/bin/sh\nexit 1\n", "made here"}),
         {"a.jar", "lib/b.jar"},
         "",
         false},
        {"with a comment as long as may be",
         test_zip::zip({{"META-INF/MANIFEST.MF", cp}}, {"", repeated("c", 65535)}),
         {"a.jar", "lib/b.jar"},
         "",
         false},
        {"with zip64 end records",
         test_zip::zip({{"META-INF/MANIFEST.MF", cp, true}}, {"", "", true}),
         {"a.jar", "lib/b.jar"},
         "",
         false},
        {"no manifest", test_zip::zip({{"p/A.class", classes, true}}), {}, "", false},
        {"a manifest without Class-Path", test_zip::jar(""), {}, "", false},
        {"an empty zip", test_zip::zip({}), {}, "", false},
        {"an empty file", "", {}, "not a zip: 0 bytes", false},
        {"not a zip", repeated("text\n", 100), {}, "no end of central directory record", false},
        {"truncated before its end record",
         sound.substr(0, sound.size() - 10),
         {},
         "no end of central directory record",
         false},
        {"its first half only",
         test_zip::zip(many).substr(0, test_zip::zip(many).size() / 2),
         {},
         "no end of central directory record",
         false},
        {"corrupt deflated data", badDeflate, {}, "the manifest's deflated data is", false},
        {"a manifest that claims 4 GiB",
         test_zip::zip({{"META-INF/MANIFEST.MF", cp, true, 0xfffffff0u}}),
         {},
         "a manifest of 4294967280 bytes, more than 1048576",
         true},
        {"a manifest of 3 MiB that claims 100 bytes",
         test_zip::zip({{"META-INF/MANIFEST.MF", bomb, true, 100u}}),
         {},
         "the manifest inflates to more than 1048576 bytes",
         true},
    };
    testing_support::TempDir tmp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp / "x.jar";
        writeFile(path, c.bytes);
        const jar_manifest::ClassPath got = jar_manifest::readClassPath(path, zlib());
        EXPECT_EQ(got.entries, c.entries);
        // Compares just the expected prefix, since the rest of a message may vary. For an empty
        // expectation this holds trivially, so the next check is what proves that no problem was
        // reported.
        EXPECT_EQ(got.problem.substr(0, c.problem.size()), c.problem) << got.problem;
        EXPECT_EQ(got.problem.empty(), c.problem.empty()) << got.problem;
        EXPECT_EQ(got.beyondBounds, c.beyondBounds);
    }
}

// A jar cut at either end, at every byte: no crash, nothing read past the end, no Class-Path.
TEST(JarManifestRead, EveryCutOfAJarIsHandled) {
    const std::string jar = test_zip::jar("a.jar b.jar");
    testing_support::TempDir tmp;
    // Starting at 1 and stopping below the size keeps both the whole jar and the empty file out,
    // so each cut is damaged and must report a problem.
    for (size_t n = 1; n < jar.size(); ++n) {
        // The first piece loses n bytes at the end, where the end record is. The second loses them
        // at the front, so the offsets stored in the zip point n bytes too far.
        for (const std::string& cut : {jar.substr(0, jar.size() - n), jar.substr(n)}) {
            writeFile(tmp / "x.jar", cut);
            const jar_manifest::ClassPath got = jar_manifest::readClassPath(tmp / "x.jar", zlib());
            EXPECT_TRUE(got.entries.empty()) << n;
            EXPECT_FALSE(got.problem.empty()) << n;
        }
    }
}

TEST(JarManifestRead, OpensNoFifoAndNoFolder) {
    testing_support::TempDir tmp;
    // A plain blocking open for reading would wait here for a writer that never comes, and the
    // test would hang instead of failing.
    ASSERT_EQ(::mkfifo((tmp / "fifo.jar").c_str(), 0600), 0);
    testing_support::makeDirs(tmp / "dir.jar");
    // The messages are compared whole, including the system's error text, so each kind of path
    // must be refused for its own reason.
    const struct {
        std::string path;
        std::string problem;
    } cases[] = {
        {tmp / "fifo.jar", "cannot open it: Not a regular file"},
        {tmp / "dir.jar", "cannot open it: Is a directory"},
        {tmp / "missing.jar", "cannot open it: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const jar_manifest::ClassPath got = jar_manifest::readClassPath(c.path, zlib());
        EXPECT_TRUE(got.entries.empty());
        EXPECT_EQ(got.problem, c.problem);
        EXPECT_FALSE(got.beyondBounds);
    }
}

TEST(JarManifestParse, TakesTheMainSectionsClassPathWithItsContinuations) {
    // A line break followed by one blank is removed and the text joined: "lib/lo", break, "
    // ng.jar" gives "lib/long.jar". With two blanks the first marks the continuation and the
    // second stays as a separator, so "  c.jar" starts a new entry. A repeated attribute adds its
    // entries to those before it, and the first empty line ends the main section, which is why
    // "section.jar" is not taken.
    const struct {
        const char* name;
        std::string manifest;
        Strings entries;
    } cases[] = {
        {"one value", "Manifest-Version: 1.0\r\nClass-Path: a.jar\r\n\r\n", {"a.jar"}},
        {"continued mid-name",
         "Manifest-Version: 1.0\r\nClass-Path: lib/a.jar lib/lo\r\n ng.jar\r\n  c.jar\r\n\r\n",
         {"lib/a.jar", "lib/long.jar", "c.jar"}},
        {"LF and CR line ends", "Class-Path: a.jar\n  b.jar\rX: y\n", {"a.jar", "b.jar"}},
        {"the name in any case, values apart by runs of blanks",
         "CLASS-PATH:   a.jar \t b.jar  \r\n",
         {"a.jar", "b.jar"}},
        {"no blank after the colon", "Class-Path:a.jar\r\n", {"a.jar"}},
        {"no line end at the end", "Class-Path: a.jar", {"a.jar"}},
        {"two attributes", "Class-Path: a.jar\r\nclass-path: b.jar\r\n", {"a.jar", "b.jar"}},
        {"only the main section",
         "Manifest-Version: 1.0\r\n\r\nName: p/\r\nClass-Path: section.jar\r\n\r\n",
         {}},
        {"a longer name", "Class-Path-Extra: a.jar\r\nX-Class-Path: b.jar\r\n", {}},
        {"a continuation of nothing", " Class-Path: a.jar\r\n", {}},
        {"an empty value", "Class-Path: \r\n", {}},
        {"none", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Works on the manifest's text directly, so no zip is involved and a failure here lies in
        // the parsing.
        EXPECT_EQ(jar_manifest::classPathOf(c.manifest), c.entries);
    }
}

TEST(JarManifestResolve, NamesTheLocalFileAsTheJvmResolvesTheUrl) {
    const std::string jar = "/app/lib/main.jar";
    // Values are resolved as URLs against the jar's folder, /app/lib/. Extra ".." steps stop at
    // the root, so "../../../../c.jar" is "/c.jar". Escapes are decoded, a "#part" is dropped, but
    // "?x" stays in the name. A scheme has to begin with a letter, so "1a:b.jar" is a relative
    // name. Of the hosts, localhost and an empty one count as local. Where the path is empty, the
    // reason says why.
    const struct {
        const char* value;
        std::string path;
        std::string why;
    } cases[] = {
        {"a.jar", "/app/lib/a.jar", ""},
        {"./x/../a.jar", "/app/lib/a.jar", ""},
        {"../other/b.jar", "/app/other/b.jar", ""},
        {"../../../../c.jar", "/c.jar", ""},
        {"with%20blank.jar", "/app/lib/with blank.jar", ""},
        {"%c3%a9.jar", "/app/lib/\xc3\xa9.jar", ""},
        {"a.jar#part", "/app/lib/a.jar", ""},
        {"a.jar?x", "/app/lib/a.jar?x", ""},
        {"classes/", "/app/lib/classes/", ""},
        {"sub/..", "/app/lib/", ""},
        {"/abs/d.jar", "/abs/d.jar", ""},
        {"file:/abs/e.jar", "/abs/e.jar", ""},
        {"FILE:///abs/f%2Bg.jar", "/abs/f+g.jar", ""},
        {"file://localhost/abs/h.jar", "/abs/h.jar", ""},
        {"file:rel.jar", "/app/lib/rel.jar", ""},
        {"//localhost/abs/i.jar", "/abs/i.jar", ""},
        {"1a:b.jar", "/app/lib/1a:b.jar", ""},
        {"http://host/j.jar", "", "not a file URL"},
        {"jar:file:/k.jar!/", "", "not a file URL"},
        {"file://host/l.jar", "", "a file on the host host"},
        {"bad%zz.jar", "", "a malformed escape"},
        {"bad%2", "", "a malformed escape"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Fresh for each case, so a reason left by a refused value cannot pass for that of the
        // next one.
        std::string why;
        EXPECT_EQ(jar_manifest::resolve(jar, c.value, why), c.path);
        EXPECT_EQ(why, c.why);
    }
    std::string why;
    // Escapes are decoded in the value but not in the jar's own path: decoding "%41" there would
    // give "/aA/y.jar", a different folder.
    EXPECT_EQ(jar_manifest::resolve("/a%41/x.jar", "y.jar", why), "/a%41/y.jar")
        << "the jar's own folder is no URL";
}

} // namespace
