// Stand-in for the unified log's entry, for platforms without it: it unpacks the arguments the
// way the log does and records the call (see NoticeRecord.h); arguments that are not one public
// string are recorded as their bytes in hexadecimal, so a test sees a wrong packing.
#include "NoticeRecord.h"
#include "OsLogDecls.h"

#include <cstring>
#include <string>

struct os_log_s {
    int unused;
};

extern "C" {
struct os_log_s _os_log_default = {0};
}

namespace {

std::string hex(const uint8_t* buf, uint32_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint32_t i = 0; i < size; ++i) {
        out += digits[buf[i] >> 4];
        out += digits[buf[i] & 0xF];
    }
    return out;
}

} // namespace

extern "C" void _os_log_impl(void* dso, os_log_t log, os_log_type_t type, const char* format,
                             uint8_t* buf, uint32_t size) {
    if (!standin::isRecording()) {
        return;
    }
    std::string record = "_os_log_impl dso=";
    record += dso == &__dso_handle ? "image" : "other";
    record += " log=";
    record += log == &_os_log_default ? "default" : "other";
    record += " type=" + std::to_string(type);
    record += " format=" + standin::recordText(format, std::strlen(format));
    const char* text = nullptr;
    if (size == 4 + sizeof(text) && buf[0] == 0x02 && buf[1] == 1 && buf[2] == 0x22 &&
        buf[3] == sizeof(text)) {
        std::memcpy(&text, buf + 4, sizeof(text));
    }
    if (text) {
        record += " public-string=" + standin::recordText(text, std::strlen(text));
    } else {
        record += " args=" + hex(buf, size);
    }
    standin::appendNoticeRecord(record);
}
