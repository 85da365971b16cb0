// The JVM command line and the hand-off to the runtime's launcher library; see JvmLauncher.h.
#include "JvmLauncher.h"

#include "CfgFile.h"
#include "ClassSources.h"
#include "Dll.h"
#include "Errors.h"
#include "Logging.h"
#include "Paths.h"
#include "StartupCache.h"
#include "Strings.h"
#include "SysInfo.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

Jvm::Jvm() {
    LOG_TRACE("Jvm(" << static_cast<const void*>(this) << ")::Jvm()");
}

Jvm::~Jvm() {
    try {
        LOG_TRACE("Jvm(" << static_cast<const void*>(this) << ")::~Jvm()");
    } catch (...) {
        // Nothing may leave a destructor; a trace line that cannot be built is lost.
    }
}

Jvm& Jvm::initFromConfigFile(const CfgFile& cfg, const std::string& launcherPath,
                             const StartupCache::Request& cache) {
    const ClassSources sources = ClassSources::readConfiguration(cfg);

    for (const std::string& modulePath : sources.modulePaths) {
        addArgument("--module-path");
        addArgument(modulePath);
    }

    if (!sources.classPath.empty()) {
        addArgument("-classpath");
        addArgument(sources.classPath);
    }

    const CfgFile::Properties& app = cfg.getProperties(SectionName::Application);
    auto it = app.find(PropertyName::splash);
    if (it != app.end()) {
        const std::string splash = CfgFile::asString(*it);
        if (FileUtils::isFileExists(splash)) {
            addArgument("-splash:" + splash);
        } else {
            LOG_WARNING("Splash property ignored. File \"" << splash << "\" not found");
        }
    }

    // Decided here, from the very sources the command line names, so that its options can
    // neither be lost nor disagree with what the JVM reads. They come before the java options:
    // a user's own -Xlog:cds or -Xlog:aot then overrides the cache's, and a main in the java
    // options leaves them the JVM's.
    startupCache = StartupCache::prepare(cfg, sources, jvmLibPath, launcherPath, cache);
    if (startupCache) {
        for (const std::string& option : startupCache->getJvmOptions()) {
            addArgument(option);
        }
    }

    for (const std::string& value : sources.javaOptions) {
        addArgument(value);
    }

    addArgument("-Dtarnwick.app-path=" + launcherPath);

    if (sources.mainModule) {
        addArgument("-m");
        addArgument(*sources.mainModule);
    }
    if (sources.mainClass) {
        addArgument(*sources.mainClass);
    }
    if (sources.mainJar) {
        addArgument("-jar");
        addArgument(*sources.mainJar);
    }

    const CfgFile::Properties& argOptions = cfg.getProperties(SectionName::ArgOptions);
    it = argOptions.find(PropertyName::arguments);
    if (it != argOptions.end()) {
        for (const std::string& value : it->second) {
            addArgument(value);
        }
    }
    return *this;
}

bool Jvm::isWithSplash() const {
    for (const std::string& arg : args) {
        if (tstrings::startsWith(arg, "-splash:", tstrings::MatchCase)) {
            return true;
        }
    }
    return false;
}

void Jvm::setEnvVariables() {
    for (size_t i = 0; i != envVarNames.size(); ++i) {
        SysInfo::setEnvVariable(envVarNames[i], envVarValues[i]);
    }
}

namespace {

// The launch entry of the runtime's launcher library.
typedef int (*LaunchEntry)(int argc, char** argv, int, const char**, int, const char**, const char*,
                           const char*, const char*, const char*, int, int, int, int);

// Header offsets of the record's pointer-array fields.
const size_t argvOffset = offsetof(JvmlLauncherData, argv);
const size_t envVarNamesOffset = offsetof(JvmlLauncherData, envVarNames);
const size_t envVarValuesOffset = offsetof(JvmlLauncherData, envVarValues);

// The record's pointer arrays are unaligned: every address goes through a byte copy.
void storePtr(char* at, const void* ptr) {
    std::memcpy(at, &ptr, sizeof(ptr));
}

template <class T>
T loadPtr(const void* at) {
    T ptr;
    std::memcpy(&ptr, at, sizeof(ptr));
    return ptr;
}

// Element i of one of the record's string arrays.
char* recordString(char** array, int i) {
    return loadPtr<char*>(reinterpret_cast<const char*>(array) + sizeof(char*) * i);
}

class VekLaunchData {
public:
    explicit VekLaunchData(const Jvm& jvm)
        : jvmLibPath(jvm.getJvmLibPath()), args(jvm.getArgs()), envVarNames(jvm.getEnvVarNames()),
          envVarValues(jvm.getEnvVarValues()) {}

    // The record's size for a null record; otherwise fills the record (which must be that big).
    int initJvmlLauncherData(JvmlLauncherData* record) const {
        const size_t size = checkedRecordSize();
        if (!record) {
            LOG_TRACE("Need " << size << " bytes for JvmlLauncherData buffer");
            return static_cast<int>(size);
        }

        char* const base = reinterpret_cast<char*>(record);
        char* pos = base + sizeof(JvmlLauncherData);

        record->jvmLibPath = pos;
        pos = copyString(jvmLibPath, pos);

        record->argc = static_cast<int>(args.size());
        record->argv = reinterpret_cast<char**>(pos);
        char* const argvArray = pos;
        pos += sizeof(char*) * (args.size() + 1);
        storePtr(argvArray + sizeof(char*) * args.size(), nullptr);
        pos = copyStrings(args, record, argvOffset, pos);

        record->envVarCount = static_cast<int>(envVarNames.size());
        record->envVarNames = reinterpret_cast<char**>(pos);
        pos += sizeof(char*) * envVarNames.size();
        pos = copyStrings(envVarNames, record, envVarNamesOffset, pos);

        record->envVarValues = reinterpret_cast<char**>(pos);
        pos += sizeof(char*) * envVarValues.size();
        pos = copyStrings(envVarValues, record, envVarValuesOffset, pos);

        const int written = static_cast<int>(pos - base);
        LOG_TRACE("Initialized " << written << " bytes at " << static_cast<const void*>(record)
                                 << " address");
        return written;
    }

    // Computed in size_t; what it counts is held in memory already, so the sum cannot wrap.
    size_t recordSize() const {
        size_t size = sizeof(JvmlLauncherData) + jvmLibPath.size() + 1;
        size += sizeof(char*) * (args.size() + 1) + listSize(args);
        size += sizeof(char*) * envVarNames.size() + listSize(envVarNames);
        size += sizeof(char*) * envVarValues.size() + listSize(envVarValues);
        return size;
    }

    // The size, checked against the bound: a huge command line gets no record rather than a
    // short one, and within the bound every count and offset fits the record's int fields.
    size_t checkedRecordSize() const {
        const size_t size = recordSize();
        if (size > Jvm::maxLauncherDataSize) {
            TARNWICK_THROW(tooLarge(size));
        }
        return size;
    }

    static std::string tooLarge(size_t size) {
        return tstrings::any() << "The JVM command line and environment need " << size
                               << " bytes of launcher data, more than the "
                               << Jvm::maxLauncherDataSize << " bytes the runtime is given";
    }

private:
    static size_t listSize(const std::vector<std::string>& list) {
        size_t size = 0;
        for (const std::string& s : list) {
            size += s.size() + 1;
        }
        return size;
    }

    static char* copyString(const std::string& s, char* dst) {
        std::memcpy(dst, s.c_str(), s.size() + 1);
        return dst + s.size() + 1;
    }

    // Copies the strings to dst one after another and stores their addresses in the array that
    // the header field at pointerField points to.
    static char* copyStrings(const std::vector<std::string>& list, JvmlLauncherData* record,
                             size_t pointerField, char* dst) {
        char* const array = loadPtr<char*>(reinterpret_cast<char*>(record) + pointerField);
        for (size_t i = 0; i != list.size(); ++i) {
            storePtr(array + sizeof(char*) * i, dst);
            dst = copyString(list[i], dst);
        }
        return dst;
    }

    std::string jvmLibPath;
    std::vector<std::string> args;
    std::vector<std::string> envVarNames;
    std::vector<std::string> envVarValues;
};

void closeHandle(void* handle) {
    delete static_cast<VekLaunchData*>(handle);
}

// No exception may cross the plain-function layer, not even one from a failing report.
int getJvmlLauncherDataSize(void* handle) {
    try {
        return static_cast<const VekLaunchData*>(handle)->initJvmlLauncherData(nullptr);
    } catch (...) {
        reportCurrentException(TARNWICK_SOURCE_CODE_POS);
    }
    return -1;
}

JvmlLauncherData* initJvmlLauncherData(void* handle, void* buffer, int bufferSize) {
    try {
        const VekLaunchData* data = static_cast<const VekLaunchData*>(handle);
        if (bufferSize < data->initJvmlLauncherData(nullptr)) {
            return nullptr;
        }
        JvmlLauncherData* record = static_cast<JvmlLauncherData*>(buffer);
        data->initJvmlLauncherData(record);
        return record;
    } catch (...) {
        reportCurrentException(TARNWICK_SOURCE_CODE_POS);
    }
    return nullptr;
}

JvmlLauncherApi api = {closeHandle, getJvmlLauncherDataSize, initJvmlLauncherData};

bool isDebugOn() {
    const char* debug = ::getenv("TARNWICK_DEBUG");
    return debug && std::strcmp(debug, "true") == 0;
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

} // namespace

void* Jvm::exportLauncher() const {
    return new VekLaunchData(*this);
}

void Jvm::launch() {
    // Refused here, before the runtime's library is even looked at, with a line that says why.
    std::unique_ptr<VekLaunchData> launchData(new VekLaunchData(*this));
    const size_t size = launchData->recordSize();
    if (size > maxLauncherDataSize) {
        TARNWICK_THROW(VekLaunchData::tooLarge(size));
    }
    const std::unique_ptr<JvmlLauncherData, FreeDeleter> data(
        jvmLauncherCreateJvmlLauncherData(&api, launchData.release(), nullptr));
    if (!data) {
        // Within the bound the record fails only for want of memory.
        TARNWICK_THROW(tstrings::any()
                       << "Failed to make " << size
                       << " bytes of launcher data for the JVM: " << std::strerror(ENOMEM));
    }

    LOG_TRACE("JVM library: \"" << jvmLibPath << "\"");

    std::unique_ptr<DllFunction<void*>> entry;
    {
        const Dll lib(jvmLibPath);
        entry.reset(new DllFunction<void*>(lib, "VEK_Launch"));
    }

    if (jvmLauncherStartJvm(data.get(), *entry) != 0) {
        TARNWICK_THROW("Failed to launch JVM");
    }
}

extern "C" {

JvmlLauncherApi* jvmLauncherGetAPI() {
    return &api;
}

JvmlLauncherData* jvmLauncherCreateJvmlLauncherData(const JvmlLauncherApi* api, void* handle,
                                                    int* size) {
    if (!handle) {
        return nullptr;
    }
    JvmlLauncherData* result = nullptr;
    const int n = api->getJvmlLauncherDataSize(handle);
    if (n > 0) {
        void* block = std::malloc(static_cast<size_t>(n));
        if (!block) {
            jvmLauncherLog("%s", std::strerror(errno));
        } else {
            result = api->initJvmlLauncherData(handle, block, n);
            if (!result) {
                std::free(block);
            } else if (size) {
                *size = n;
            }
        }
    }
    api->closeHandle(handle);
    return result;
}

int jvmLauncherStartJvm(JvmlLauncherData* data, void* launchEntry) {
    // Nothing changes the environment before the variables are set below, so one look at the
    // switch serves every line of the listing.
    if (isDebugOn()) {
        jvmLauncherLog("vek lib: [%s]", data->jvmLibPath);
        for (int i = 0; i < data->argc; ++i) {
            jvmLauncherLog("vek arg[%d]: [%s]", i, recordString(data->argv, i));
        }
        for (int i = 0; i < data->envVarCount; ++i) {
            jvmLauncherLog("env var[%d]: %s=[%s]", i, recordString(data->envVarNames, i),
                           recordString(data->envVarValues, i));
        }
    }
    for (int i = 0; i < data->envVarCount; ++i) {
        if (!SysInfo::setEnvVariable(std::nothrow, recordString(data->envVarNames, i),
                                     recordString(data->envVarValues, i))) {
            jvmLauncherLog("setenv(%d) failed", i);
        }
    }

    // The record's argv array is unaligned; the entry indexes it as a plain char* array, so it
    // gets an aligned copy of the same addresses (the strings stay in the record).
    const size_t argvSize = sizeof(char*) * (static_cast<size_t>(data->argc) + 1);
    const std::unique_ptr<char*, FreeDeleter> argv(static_cast<char**>(std::malloc(argvSize)));
    if (!argv) {
        jvmLauncherLog("%s", std::strerror(errno));
        return -1;
    }
    std::memcpy(argv.get(), data->argv, argvSize);

    static const char emptyString[] = "";
    static const char javaString[] = "java";
    const LaunchEntry entry = reinterpret_cast<LaunchEntry>(launchEntry);
    // The runtime may enter main again on other threads and wait for them: their frames must
    // find the lock free.
    const LoggingUnlock unlocked;
    return entry(data->argc, argv.get(), 0, nullptr, 0, nullptr, emptyString, emptyString,
                 javaString, javaString, 0, 0, 0, 0);
}

void jvmLauncherLog(const char* format, ...) {
    if (!isDebugOn()) {
        return;
    }
    // Arguments and values may hold line breaks or terminal controls: the line is formatted
    // first and written escaped, as every diagnostic line is.
    try {
        va_list args;
        va_start(args, format);
        va_list again;
        va_copy(again, args);
        const int n = std::vsnprintf(nullptr, 0, format, args);
        va_end(args);
        std::string line;
        if (n > 0) {
            line.resize(static_cast<size_t>(n) + 1);
            std::vsnprintf(&line[0], line.size(), format, again);
            line.resize(static_cast<size_t>(n));
        }
        va_end(again);
        line = tstrings::escapeControlChars(line);
        line += '\n';
        const SigpipeHeld held; // a reader that has gone away loses the line, not the process
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    } catch (...) {
        // No exception may leave this layer: a line that cannot be built for want of memory is
        // lost.
    }
}

} // extern "C"
