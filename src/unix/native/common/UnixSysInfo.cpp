// Environment functions over getenv and setenv.
#include "SysInfo.h"

#include "Errors.h"

#include <cstdlib>

namespace SysInfo {

// Throws for an unset variable. One set to the empty string comes back as "", since getenv returns
// null only for a name that is absent.
std::string getEnvVariable(const std::string& name) {
    const char* value = ::getenv(name.c_str());
    if (!value) {
        TARNWICK_THROW(tstrings::any() << "getenv(" << name << ") failed. Variable not set");
    }
    return value;
}

std::string getEnvVariable(const std::nothrow_t&, const std::string& name,
                           const std::string& defaultValue) {
    const char* value = ::getenv(name.c_str());
    return value ? std::string(value) : defaultValue;
}

bool isEnvVariableSet(const std::string& name) {
    return ::getenv(name.c_str()) != nullptr;
}

void setEnvVariable(const std::string& name, const std::string& value) {
    // The last argument 1 replaces a value already set; with 0 setenv would keep the old one and
    // still return success.
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
        // Fetched before the message is put together, because the string work may change errno.
        const std::string error = lastCRTError();
        TARNWICK_THROW(failedCall("setenv", name + ", " + value, error));
    }
}

bool setEnvVariable(const std::nothrow_t&, const char* name, const char* value) {
    return ::setenv(name, value, 1) == 0;
}

} // namespace SysInfo
