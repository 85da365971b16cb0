// Helpers of the fault tests; see FaultsSupport.h.
#include "FaultsSupport.h"

#include <dlfcn.h>
#include <grp.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace faults {

using testing_support::ProcessOptions;
using testing_support::ProcessResult;

// The bundle's paths are built from the root that the tool prints, so they name the expected
// layout without checking that any of the files exist.
Bundle makeBundle(const std::string& dest, const std::string& launcher,
                  const std::vector<std::string>& options) {
    std::vector<std::string> argv = {TARNWICK_MAKE_BUNDLE, "--dest", dest, "--name", "Foo",
                                     "--launcher",         launcher};
    bool ownVek = false;
    for (const std::string& o : options) {
        // Only these exact words count, and a match anywhere keeps the default library out of the
        // command.
        ownVek = ownVek || o == "--vek" || o == "--vek-location";
    }
    if (!ownVek) {
        argv.insert(argv.end(), {"--vek", STANDIN_RECORDING_VEK});
    }
    argv.insert(argv.end(), options.begin(), options.end());
    const ProcessResult made = testing_support::runProcess(argv);
    if (made.status != 0) {
        throw std::runtime_error("make-bundle failed: " + made.err);
    }
    Bundle b;
    // The first line of output is the root: "/t/Foo.app\nmore" gives "/t/Foo.app". Without a
    // newline, find returns npos and the whole output is taken.
    b.root = made.out.substr(0, made.out.find('\n'));
    b.exe = b.root + "/Contents/MacOS/Foo";
    b.appDir = b.root + "/Contents/app";
    b.cfg = b.appDir + "/Foo.cfg";
    b.runtime = b.root + "/Contents/runtime";
    b.lib = b.runtime + "/Contents/Home/lib/libvek.dylib";
    return b;
}

LaunchResult run(const Bundle& bundle, const std::string& recordFile, const RunOptions& options) {
    ::unlink(recordFile.c_str());
    ProcessOptions process = options.process;
    // The home lies beside the bundle: root "/t/Foo.app" gives "/t/home". It is only named here,
    // not created.
    const std::string home = bundle.root.substr(0, bundle.root.rfind('/')) + "/home";
    const std::pair<const char*, std::optional<std::string>> defaults[] = {
        {"TARNWICK_DEBUG", std::nullopt},
        {"DYLD_LIBRARY_PATH", std::nullopt},
        {"HOME", home},
        {"STANDIN_RECORD", recordFile},
        {"STANDIN_ENV", std::string("DYLD_LIBRARY_PATH")},
        {"STANDIN_STATUS", std::nullopt},
        {"STANDIN_REENTER", std::nullopt},
        {"STANDIN_KEEP_OPEN", std::nullopt},
        {"STANDIN_NOTICE_RECORD", std::nullopt},
        {"FAULTS_FAIL_AT", std::nullopt},
        {"FAULTS_FAIL_FROM", std::nullopt},
        {"FAULTS_REPORT", std::nullopt},
    };
    for (const auto& d : defaults) {
        // emplace leaves an existing key alone, so an entry in options.process.env wins over its
        // default, even one holding nullopt.
        process.env.emplace(d.first, d.second); // keeps what the caller chose
    }
    const std::string exe = options.exe.empty() ? bundle.exe : options.exe;
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), options.args.begin(), options.args.end());

    LaunchResult r;
    r.process = testing_support::runProcessAs(exe, argv, process);
    // Read only after the launcher has run; the unlink above keeps an earlier run's calls from
    // being taken for this one's.
    r.calls = standin::readRecord(recordFile);
    return r;
}

std::vector<std::string> commandLine(const Bundle& bundle, const std::vector<std::string>& options,
                                     const std::vector<std::string>& tail) {
    // The order is part of the expectation: program, options, the app-path property, then tail,
    // which holds the main class and its arguments.
    std::vector<std::string> args = {bundle.exe};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("-Dtarnwick.app-path=" + bundle.exe);
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

std::optional<unsigned> unprivilegedUser() {
    if (::geteuid() == 0) {
        return 65534u;
    }
    return std::nullopt;
}

void openUp(const std::string& dir) {
    if (::chmod(dir.c_str(), 0755) != 0) {
        throw std::runtime_error("chmod " + dir);
    }
}

LoaderAnswer askLoader(const std::string& path, const std::string& symbol,
                       std::optional<unsigned> uid) {
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::runtime_error("pipe");
    }
    // The child takes the risk: a fault in the loader ends it alone, the library is never loaded
    // into the test process, and the change of user need not be undone.
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork");
    }
    if (pid == 0) {
        ::close(fds[0]);
        // Groups go first and the user last, because after setuid the process no longer has the
        // privilege to change its groups. Status 2 with nothing written tells the parent that this
        // step failed.
        if (uid && (::setgroups(0, nullptr) != 0 || ::setgid(*uid) != 0 || ::setuid(*uid) != 0)) {
            ::_exit(2);
        }
        const char* error = nullptr;
        void* handle = ::dlopen(path.c_str(), RTLD_LAZY);
        if (!handle) {
            error = ::dlerror();
        } else if (!symbol.empty()) {
            ::dlerror();
            // dlerror was cleared just before, so the text fetched here belongs to this lookup.
            if (!::dlsym(handle, symbol.c_str())) {
                error = ::dlerror();
            }
        }
        // The leading byte says the loader came back, whatever it said.
        std::string answer = "R";
        // Success sends "R" alone, a refusal "R" plus the loader's text; a loader that faults
        // sends nothing.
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
    // Reading to end of file before waitpid lets the child finish a message larger than the pipe's
    // buffer. The end comes only once the parent's own write end is closed too.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    LoaderAnswer answer;
    if (text.empty()) {
        if (WIFEXITED(status) && WEXITSTATUS(status) == 2) {
            throw std::runtime_error("cannot become uid " + std::to_string(*uid));
        }
        answer.crashed = true;
        return answer;
    }
    // Drops the leading "R", so an answer of "R" alone becomes an empty error.
    answer.error = text.substr(1);
    return answer;
}

std::string describe(const ProcessResult& result) {
    std::string err = standin::escape(result.err);
    // The limit applies to the escaped text, so the cut may fall inside an escape sequence.
    if (err.size() > 2000) {
        err = err.substr(0, 2000) + "...";
    }
    return "status " + std::to_string(result.status) + ", signal " + std::to_string(result.signal) +
           ", stderr \"" + err + "\"";
}

bool isOneLine(const std::string& text) {
    // The first newline must also be the last character: "a\n" passes, while "", "\n", "a" and
    // "a\nb\n" do not. The size test comes first because back() needs a non-empty string.
    return text.size() > 1 && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

} // namespace faults
