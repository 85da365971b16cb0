// Error type, reports and message helpers; see Errors.h.
#include "Errors.h"

#include "Logging.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>

namespace {

// Builds the text of the launcher's exceptions and failure reports, and sends those reports to the
// default logger. Exceptions pair a message with a source position, which makeMessage puts in
// front of the text; reports pass the position to the logger as separate values. The system-call
// helpers read errno, so they must run before another call can change it.
enum TrimMode { TrimTrailing, TrimLeadingAndTrailing };

// Cuts at the last slash of either kind, so "src/common/Dll.cpp" gives "Dll.cpp"; a path without
// one is kept whole, and a null file gives "".
std::string getFilename(const SourceCodePos& pos) {
    const std::string path(pos.file ? pos.file : "");
    const size_t sep = path.find_last_of("/\\");
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

void reportError(const SourceCodePos& pos, const std::string& message) {
    const std::string file = getFilename(pos);
    Logger::defaultLogger().log(Logger::ERROR, file.c_str(), pos.line, pos.function, message);
}

bool isWhite(char c) {
    // The cast matters: isspace is undefined for a negative char, which a UTF-8 byte can be where
    // char is signed.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Writes text without its white space ends; returns the index of the last byte written, or npos.
size_t printWithoutWhitespaces(std::ostream& out, const std::string& text, TrimMode mode) {
    size_t begin = 0;
    if (mode == TrimLeadingAndTrailing) {
        while (begin < text.size() && isWhite(text[begin])) {
            ++begin;
        }
    }
    size_t end = text.size();
    while (end > begin && isWhite(text[end - 1])) {
        --end;
    }
    if (end == begin) {
        return std::string::npos;
    }
    out.write(text.data() + begin, static_cast<std::streamsize>(end - begin));
    return end - 1;
}

} // namespace

std::string makeMessage(const std::runtime_error& error, const SourceCodePos& pos) {
    return (tstrings::any() << getFilename(pos) << "(" << pos.line << ") at " << pos.function
                            << "(): " << error.what())
        .str();
}

TarnwickError<std::runtime_error> makeException(const tstrings::any& message,
                                                const SourceCodePos& pos) {
    return TarnwickError<std::runtime_error>(std::runtime_error(message.str()), pos);
}

TarnwickError<std::runtime_error> makeException(const char* message, const SourceCodePos& pos) {
    return TarnwickError<std::runtime_error>(std::runtime_error(message), pos);
}

void reportError(const SourceCodePos& pos, const std::runtime_error& error) {
    reportError(
        pos, (tstrings::any() << "Exception with message '" << error.what() << "' caught").str());
}

void reportUnknownError(const SourceCodePos& pos) {
    reportError(pos, "Unknown exception caught");
}

void reportCurrentException(const SourceCodePos& pos) noexcept {
    try {
        try {
            // Rethrows the exception being handled to find its type, so this must run inside a
            // catch block; with no active exception, throw ends the process.
            throw;
        } catch (const std::runtime_error& e) {
            reportError(pos, e);
        } catch (...) {
            reportUnknownError(pos);
        }
    } catch (...) {
    }
}

std::string lastCRTError() {
    // Building the string may change errno, so it is saved first and put back for the caller.
    const int saved = errno;
    std::string text(std::strerror(saved));
    errno = saved;
    return text;
}

std::string failedCall(const std::string& call, const std::string& args, const std::string& error) {
    return call + "(" + tstrings::escapeControlChars(args) + ") failed. Error: " + error;
}

std::string failedCall(const std::string& call, const std::string& args) {
    // Taken before anything here can change errno.
    const std::string error = lastCRTError();
    return failedCall(call, args, error);
}

std::string joinErrorMessages(const std::string& first, const std::string& second) {
    std::ostringstream out;
    // Makes a failed write throw instead of silently shortening the message.
    out.exceptions(std::ios::failbit | std::ios::badbit);

    const size_t lastIdx = printWithoutWhitespaces(out, first, TrimTrailing);
    std::string separator;
    if (lastIdx != std::string::npos) {
        // strchr also matches the terminating NUL, so a message ending in a NUL byte is excluded
        // and gets ". ".
        separator = std::strchr(";.,:!?", first[lastIdx]) && first[lastIdx] != '\0' ? " " : ". ";
        out << separator;
    }
    // When the second message is blank, the separator already written is taken off again: "a" and
    // " " give "a", not "a. ".
    if (printWithoutWhitespaces(out, second, TrimLeadingAndTrailing) == std::string::npos &&
        !separator.empty()) {
        std::string text = out.str();
        text.erase(text.size() - separator.size());
        return text;
    }
    return out.str();
}
