// The application's package name: the first line of the ".package" file in the application
// directory, exactly as read but for its line end ("Pkg\r\n" => "Pkg"). A missing file means no
// package name.
#ifndef TARNWICK_PACKAGEFILE_H
#define TARNWICK_PACKAGEFILE_H

#include <string>

class PackageFile {
public:
    explicit PackageFile(const std::string& packageName) : packageName(packageName) {}

    // Empty name when the file is missing or empty; throws when it exists but cannot be opened.
    static PackageFile loadFromAppDir(const std::string& appDir);

    const std::string& getPackageName() const { return packageName; }

    // True when name can name the package's own folder under a per-user place: not empty, not
    // "." or "..", and holding neither '/' nor a NUL byte (which a system call would stop at).
    // "com.example.foo" => true; "../x" => false; ".." => false
    static bool isFolderName(const std::string& name);

private:
    std::string packageName;
};

#endif // TARNWICK_PACKAGEFILE_H
