// Processes the launcher starts besides the runtime (a program run in a process detached from the
// application), the environment a program gets, and this process's standard streams. The only
// process calls of src/share.
#ifndef TARNWICK_PROCESS_H
#define TARNWICK_PROCESS_H

#include <string>
#include <vector>

namespace Process {

// How a program run by a detached process ended.
struct Exit {
    enum class How {
        Exited,     // code is its exit status (127: it could not be executed)
        Signalled,  // a signal ended it (code is the signal): it did not fail on its own
        NotStarted, // it could not be forked
    };
    How how = How::NotStarted;
    int code = 0;
};

struct Detached {
    std::vector<std::string> argv;        // argv[0]: the program's path
    // A second program, run the same way once the first exited with 0; then its end is the one
    // after gets. Empty: none.
    std::vector<std::string> then;
    std::vector<std::string> environment; // its whole environment, "NAME=value" each
    std::string folder;                   // its working folder
    int keep = -1; // a descriptor the detached process holds (not the program), or -1
    // Called in the detached process once the program ended, with context; it runs in a forked
    // child of a process that may have used CoreFoundation, so it calls only what allocates
    // nothing (see Files.h), on memory made before.
    void (*after)(const Exit& exit, void* context) = nullptr;
    void* context = nullptr;
};

// Starts a process detached from this one: a session of its own (no terminal's signal reaches it,
// and the application's end does not end it), the lowest priority an ordinary process can set,
// the standard streams on /dev/null, every other descriptor closed but `keep`, every signal's
// disposition the default and none blocked, and d.folder its working folder. It runs the program
// in a child of its own with the same, `keep` closed too, waits for it, calls after, and ends.
// Returns "" once it runs (this process has no child left to wait for), else why it could not be
// started. Works with SIGCHLD ignored.
std::string startDetached(const Detached& d);

// A standard descriptor that is closed would be taken by the next file opened, and the user's
// line written into it: each of 0, 1 and 2 that is closed is opened on /dev/null.
void openClosedStandardStreams();

// This process's environment, "NAME=value" each, in order.
std::vector<std::string> environment();

} // namespace Process

#endif // TARNWICK_PROCESS_H
