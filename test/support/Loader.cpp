// The loader asked in a child; see Loader.h.
#include "Loader.h"

#include <cerrno>
#include <dlfcn.h>
#include <grp.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

// Forks a child that opens the library and sends back one message through a pipe: an R, then the
// loader's error text if there is one. The parent reads it, reaps the child and decodes it; a
// missing message counts as a crash unless the exit status says the uid could not be taken.
// dlopenError and dlsymError turn the answer into text to compare, while isResident asks the
// loader of the calling process itself.
LoaderAnswer askLoader(const std::string& path, const std::string& symbol,
                       std::optional<unsigned> uid) {
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::runtime_error("pipe");
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork");
    }
    if (pid == 0) {
        ::close(fds[0]);
        // setuid() comes last, since giving up root first would take away the right to change the
        // groups.
        if (uid && (::setgroups(0, nullptr) != 0 || ::setgid(*uid) != 0 || ::setuid(*uid) != 0)) {
            ::_exit(2);
        }
        const char* error = nullptr;
        void* handle = ::dlopen(path.c_str(), RTLD_LAZY);
        if (!handle) {
            error = ::dlerror();
        } else if (!symbol.empty()) {
            ::dlerror();
            if (!::dlsym(handle, symbol.c_str())) {
                error = ::dlerror();
            }
        }
        // The leading byte says the loader came back, whatever it said.
        std::string answer = "R";
        answer += error ? error : "";
        if (::write(fds[1], answer.data(), answer.size()) < 0) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    // Read to the end before waiting: a child blocked on a full pipe would never exit.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    LoaderAnswer answer;
    if (text.empty()) {
        if (WIFEXITED(status) && WEXITSTATUS(status) == 2) {
            throw std::runtime_error("cannot become uid " + std::to_string(*uid));
        }
        answer.crashed = true;
        return answer;
    }
    // A lone "R" leaves an empty error, meaning every call worked.
    answer.error = text.substr(1);
    return answer;
}

std::string dlopenError(const std::string& path) {
    const LoaderAnswer answer = askLoader(path);
    if (answer.crashed) {
        return "<the loader crashed on " + path + ">";
    }
    return answer.error.empty() ? "<" + path + " loads>" : answer.error;
}

std::string dlsymError(const std::string& path, const std::string& symbol) {
    // askLoader reports load and symbol failures in the same field, so a plain load goes first to
    // tell them apart.
    if (askLoader(path).error.size()) {
        return "<" + path + " does not load>";
    }
    const LoaderAnswer answer = askLoader(path, symbol);
    if (answer.crashed) {
        return "<the loader crashed on " + path + ">";
    }
    return answer.error.empty() ? "<" + symbol + " found>" : answer.error;
}

bool isResident(const std::string& path) {
    void* h = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    ::dlerror();
    if (!h) {
        return false;
    }
    ::dlclose(h);
    return true;
}

} // namespace testing_support
