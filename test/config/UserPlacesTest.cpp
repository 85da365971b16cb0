// UserPlaces::userFolder: both per-user places of a package from one HOME, and the package
// names and homes that give none, with the reason the diagnostics show.
#include "UserPlaces.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using UserPlaces::Kind;

TEST(UserPlaces, BothKindsFromOneHomeAndOnlyForAPlainFolderName) {
    const struct {
        std::optional<std::string> home; // nullopt: unset
        std::string package;
        std::string configuration; // "": none
        std::string cache;
        std::string why;
    } cases[] = {
        {"/Users/a", "com.example.foo", "/Users/a/Library/Application Support/com.example.foo",
         "/Users/a/Library/Caches/com.example.foo", ""},
        {"/Users/a/", "Foo Bar", "/Users/a/Library/Application Support/Foo Bar",
         "/Users/a/Library/Caches/Foo Bar", ""},
        {"/", "x", "/Library/Application Support/x", "/Library/Caches/x", ""},
        {"/Users/a", "", "", "", "package name [] is no usable folder name"},
        {"/Users/a", ".", "", "", "package name [.] is no usable folder name"},
        {"/Users/a", "..", "", "", "package name [..] is no usable folder name"},
        {"/Users/a", "a/b", "", "", "package name [a/b] is no usable folder name"},
        {"/Users/a", "../x", "", "", "package name [../x] is no usable folder name"},
        {"/Users/a", std::string("a\0b", 3), "", "",
         "package name [a\\x00b] is no usable folder name"},
        // Any other byte is the name's own; what shows it escapes it.
        {"/Users/a", "new\nline", "/Users/a/Library/Application Support/new\nline",
         "/Users/a/Library/Caches/new\nline", ""},
        // The package name is judged first: it is the bundle's fault, HOME the user's.
        {std::nullopt, "..", "", "", "package name [..] is no usable folder name"},
        {std::nullopt, "foo", "", "", "HOME is not set"},
        {"Users/a", "foo", "", "", "HOME [Users/a] is not absolute"},
        {"", "foo", "", "", "HOME [] is not absolute"},
        {"~/x\t", "foo", "", "", "HOME [~/x\\t] is not absolute"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.package + " in " + (c.home ? *c.home : "(unset)"));
        const testing_support::ScopedEnv home("HOME", c.home);
        for (const Kind kind : {Kind::Configuration, Kind::Cache}) {
            std::string why;
            const std::string folder = UserPlaces::userFolder(kind, c.package, why);
            if (c.why.empty()) {
                EXPECT_EQ(folder, kind == Kind::Cache ? c.cache : c.configuration);
                EXPECT_EQ(why, "");
            } else {
                EXPECT_EQ(folder, "");
                EXPECT_EQ(why, c.why);
            }
        }
    }
}

} // namespace
