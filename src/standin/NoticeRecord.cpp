// The stand-ins' record file; see NoticeRecord.h.
#include "NoticeRecord.h"
#include "Switches.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace standin {

bool isRecording() {
    const char* path = std::getenv(ENV_STANDIN_NOTICE_RECORD);
    return path && *path;
}

std::string recordText(const char* bytes, size_t size) {
    return std::to_string(size) + ":" + std::string(bytes, size);
}

void appendNoticeRecord(const std::string& record) {
    if (!isRecording()) {
        return;
    }
    const int fd = ::open(std::getenv(ENV_STANDIN_NOTICE_RECORD), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    const std::string line = record + "\n";
    // One write with O_APPEND: records of concurrent calls never interleave.
    const ssize_t written = ::write(fd, line.data(), line.size());
    static_cast<void>(written);
    ::close(fd);
}

} // namespace standin
