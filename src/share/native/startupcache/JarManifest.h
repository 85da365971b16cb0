// The Class-Path of a jar's manifest, read the way the JVM reads it: the manifest found through
// the zip's central directory (stored or deflated), its main section's Class-Path values, and
// each value resolved to the local file it names. Everything read is bounded, and a jar that
// cannot be read as a zip gives no Class-Path rather than an error: the JVM reports that jar.
#ifndef TARNWICK_JARMANIFEST_H
#define TARNWICK_JARMANIFEST_H

#include <cstddef>
#include <string>
#include <vector>

class SystemZlib;

namespace jar_manifest {

// The most of a manifest that is read, inflated.
constexpr size_t maxManifestSize = size_t(1) << 20;
// The most of a central directory that is searched for the manifest.
constexpr unsigned long long maxCentralDirectorySize = 64ull << 20;

struct ClassPath {
    // The values of the main section's Class-Path attributes, in order, as written.
    std::vector<std::string> entries;
    // Empty when the jar was read (with or without a manifest); else why it was not.
    std::string problem;
    // The jar may well be sound, but reading it would pass a bound (its manifest or central
    // directory is larger than the launcher reads): what it names is unknown.
    bool beyondBounds = false;
};

// The Class-Path of the jar at path. Never opens anything but a regular file; never throws
// for what the file holds.
ClassPath readClassPath(const std::string& jarPath, const SystemZlib& zlib);

// The manifest's bytes, stored or inflated; empty with no problem when the jar has none.
// The problem and bound flag as in ClassPath.
std::string readManifest(const std::string& jarPath, const SystemZlib& zlib, std::string& problem,
                         bool& beyondBounds);

// The values of the Class-Path attributes of a manifest's main section (up to its first empty
// line; a line starting with a space continues the one before; names case-insensitive), split
// at white space.
// "Manifest-Version: 1.0\r\nclass-path: a.jar b\r\n .jar\r\n\r\nClass-Path: x" => {"a.jar",
// "b.jar"}
std::vector<std::string> classPathOf(const std::string& manifest);

// The local file that a Class-Path value of the jar whose (decoded, absolute) path is jarPath
// names, or "" when it names none (another scheme or host, a malformed escape) with the reason
// in why. Relative values are resolved against the jar's folder, "." and ".." segments removed,
// then percent-decoded; "file:" URLs and absolute paths are taken as they are. A value ending in
// '/' names a folder and keeps its '/'.
// resolve("/a/b/x.jar", "../lib/y%20z.jar") => "/a/lib/y z.jar"
// resolve("/a/x.jar", "file:///c/y.jar") => "/c/y.jar"; resolve("/a/x.jar", "http://h/y.jar") => ""
std::string resolve(const std::string& jarPath, const std::string& value, std::string& why);

} // namespace jar_manifest

#endif // TARNWICK_JARMANIFEST_H
