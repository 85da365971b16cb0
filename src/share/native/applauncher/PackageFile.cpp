// Package file reader; see PackageFile.h.
#include "PackageFile.h"

#include "Errors.h"
#include "Logging.h"
#include "Paths.h"

#include <cstdio>
#include <memory>

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

} // namespace

PackageFile PackageFile::loadFromAppDir(const std::string& appDir) {
    const std::string path = FileUtils::mkpath() << appDir << ".package";
    if (!FileUtils::isFileExists(path)) {
        return PackageFile(std::string());
    }

    LOG_TRACE("Read \"" << path << "\" package file");

    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        const std::string error = lastCRTError();
        TARNWICK_THROW(tstrings::any() << "Error opening \"" << path << "\" file: " << error);
    }

    std::string line;
    bool gotLine = false;
    for (int c; (c = std::getc(file.get())) != EOF;) {
        gotLine = true;
        if (c == '\n') {
            break;
        }
        line += static_cast<char>(c);
    }
    if (!gotLine) {
        return PackageFile(std::string());
    }

    LOG_TRACE("Package name is [" << line << "]");
    return PackageFile(line);
}
