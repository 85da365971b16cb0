// The launch frame: every start runs its launch function inside app::launch, which chooses the
// log sink from TARNWICK_DEBUG, traces its entry and exit, and turns whatever the function throws
// into an error report plus one line for the user on standard error, and exit status 1.
#ifndef TARNWICK_APP_H
#define TARNWICK_APP_H

#include <new>
#include <string>

class LogAppender;

namespace app {

typedef void (*LauncherFunc)();

// Runs launchFunc in the frame: 0 when it returns, 1 when it throws. A null lastErrorAppender
// selects the frame's own, which writes the kept message as one line on standard error.
int launch(const std::nothrow_t&, LauncherFunc launchFunc, LogAppender* lastErrorAppender);

// True exactly when TARNWICK_DEBUG is the four characters "true".
bool isWithLogging();

// The message of the failure a frame is handling now, else "".
std::string lastErrorMsg();

LogAppender* defaultLastErrorLogAppender();

} // namespace app

#endif // TARNWICK_APP_H
