// A package's places in the user's home: its configuration in
// ~/Library/Application Support/<package>/ and its start-up cache in ~/Library/Caches/<package>/.
// One derivation for both, so that they take the same package names and the same HOME.
#ifndef TARNWICK_USERPLACES_H
#define TARNWICK_USERPLACES_H

#include <string>

namespace UserPlaces {

enum class Kind {
    Configuration, // ~/Library/Application Support/<package>
    Cache,         // ~/Library/Caches/<package>
};

// The package's folder of this kind under HOME, or "" with the reason in why: the package name
// must be one usable folder name (PackageFile::isFolderName), HOME set and absolute. Nothing is
// looked at on disk. With HOME=/Users/a:
// userFolder(Kind::Cache, "com.x", why) => "/Users/a/Library/Caches/com.x";
// userFolder(Kind::Configuration, "..", why) => "", why "package name [..] is no usable folder
// name"; with HOME=Users/a, any kind => "", why "HOME [Users/a] is not absolute"
std::string userFolder(Kind kind, const std::string& packageName, std::string& why);

} // namespace UserPlaces

#endif // TARNWICK_USERPLACES_H
