// The logging lock and the SIGPIPE hold over the system's threads and signals; see Logging.h.
#include "Logging.h"

#include <csignal>
#include <pthread.h>

namespace {

// Statically initialised and trivially destructible, so it works before and after main.
pthread_mutex_t loggingMutex = PTHREAD_MUTEX_INITIALIZER;
thread_local unsigned loggingHolds = 0; // this thread's nesting depth on loggingMutex

} // namespace

LoggingLock::LoggingLock() {
    if (loggingHolds++ == 0) {
        ::pthread_mutex_lock(&loggingMutex);
    }
}

LoggingLock::~LoggingLock() {
    if (--loggingHolds == 0) {
        ::pthread_mutex_unlock(&loggingMutex);
    }
}

LoggingUnlock::LoggingUnlock() : holds(loggingHolds) {
    if (holds != 0) {
        loggingHolds = 0;
        ::pthread_mutex_unlock(&loggingMutex);
    }
}

LoggingUnlock::~LoggingUnlock() {
    if (holds != 0) {
        ::pthread_mutex_lock(&loggingMutex);
        loggingHolds = holds;
    }
}

namespace {

sigset_t pipeOnly() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

bool isSigpipePending() {
    sigset_t pending;
    sigemptyset(&pending);
    return ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

} // namespace

SigpipeHeld::SigpipeHeld() {
    const sigset_t set = pipeOnly();
    blocked = ::pthread_sigmask(SIG_BLOCK, &set, &saved) == 0;
    pendingBefore = blocked && isSigpipePending();
}

SigpipeHeld::~SigpipeHeld() {
    if (!blocked) {
        return;
    }
    if (!pendingBefore && isSigpipePending()) {
        const sigset_t set = pipeOnly();
        int sig = 0;
        ::sigwait(&set, &sig);
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}
