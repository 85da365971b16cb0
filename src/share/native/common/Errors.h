// The one exception type of the launcher, `TarnwickError`, with the source position of the place
// that raised it, and the error reports with which caught failures are logged.
#ifndef TARNWICK_ERRORS_H
#define TARNWICK_ERRORS_H

#include "Strings.h"

#include <stdexcept>
#include <string>

// A place in the source: the compiler's file path, the bare function name and the line.
struct SourceCodePos {
    SourceCodePos(const char* file, const char* function, int line)
        : file(file), function(function), line(line) {}

    const char* file;
    const char* function;
    int line;
};

#define TARNWICK_SOURCE_CODE_POS SourceCodePos(__FILE__, __FUNCTION__, __LINE__)

// Lets a handler catch any TarnwickError for its plain message. Never deleted through.
class TarnwickErrorBase {
public:
    // The message as it was given, without the source position.
    virtual const char* rawMessage() const = 0;

protected:
    ~TarnwickErrorBase() = default;
};

// Base::what() stays the plain message; what() of the whole object has the position too:
// "file(line) at function(): message".
std::string makeMessage(const std::runtime_error& error, const SourceCodePos& pos);

template <class Base>
class TarnwickError : public TarnwickErrorBase, public Base {
public:
    TarnwickError(const Base& error, const SourceCodePos& pos)
        : Base(error), fullMessage(makeMessage(error, pos)) {}

    const char* rawMessage() const override { return Base::what(); }
    const char* what() const noexcept override { return fullMessage.c_str(); }

private:
    std::string fullMessage;
};

TarnwickError<std::runtime_error> makeException(const tstrings::any& message,
                                                const SourceCodePos& pos);
TarnwickError<std::runtime_error> makeException(const char* message, const SourceCodePos& pos);

#define TARNWICK_THROW(msg) throw makeException((msg), TARNWICK_SOURCE_CODE_POS)

// Logs "Exception with message '" + error.what() + "' caught" at ERROR from the catch site pos,
// without the level test: only the installed appender decides whether it shows.
void reportError(const SourceCodePos& pos, const std::runtime_error& error);
// Logs "Unknown exception caught" at ERROR from pos.
void reportUnknownError(const SourceCodePos& pos);

// For a catch (...) block where nothing may escape: reports the exception being handled
// (reportError for a std::runtime_error, reportUnknownError for anything else) from pos; a report
// that itself fails, for want of memory, is dropped.
void reportCurrentException(const SourceCodePos& pos) noexcept;

// strerror() of the current errno; errno is left as it is.
std::string lastCRTError();

// The message of a failed system call, the one form they all take: "call(args) failed. Error: "
// + error. args are the call's arguments as the message shows them, several joined by ", ";
// their control characters are escaped (tstrings::escapeControlChars), so that a file name
// cannot break the line, while error, the system's own text, is kept as it is.
// failedCall("open", "/tmp/a\nb", "No such file or directory")
//     => "open(/tmp/a\\nb) failed. Error: No such file or directory"
std::string failedCall(const std::string& call, const std::string& args, const std::string& error);
// The same with lastCRTError() as the error: call it right after the failed call.
std::string failedCall(const std::string& call, const std::string& args);

// Two messages joined into one sentence: "a" + "b" => "a. b", "a:" + "b" => "a: b";
// white space is cut at the joint and around the second message.
std::string joinErrorMessages(const std::string& first, const std::string& second);

#endif // TARNWICK_ERRORS_H
