// What the CoreFoundation and os_log stand-ins share: when STANDIN_NOTICE_RECORD names a file,
// each call appends one record to it, so that a test sees what a Mac would have shown or logged.
// A record is "NAME field=value ...\n"; a value holding text is "LENGTH:BYTES", bytes as given.
#ifndef TARNWICK_NOTICERECORD_H
#define TARNWICK_NOTICERECORD_H

#include <string>

namespace standin {

// True when STANDIN_NOTICE_RECORD names a file: a stand-in builds its record only then.
bool isRecording();

// "LENGTH:BYTES"
std::string recordText(const char* bytes, size_t size);

// Appends record + "\n" to the file, in one write; does nothing without the variable.
void appendNoticeRecord(const std::string& record);

} // namespace standin

#endif
