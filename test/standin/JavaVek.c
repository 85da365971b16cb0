/*
 * Stand-in for the runtime's launcher library that hands the command line to
 * a real JDK: runs java with argv[1..argc-1] (argv[0] is the launcher itself),
 * waits for it and returns 0 exactly when java exited with status 0.
 *
 * The java used is $STANDIN_JAVA if set, else the one found when this was
 * built (STANDIN_BUILD_JAVA), else "java" looked up on PATH.
 * The environment passes through, so variables the launcher set reach the Java
 * program; all but JDK_JAVA_OPTIONS, which only bin/java's own main reads: a
 * JVM started in the launcher's process never sees it.
 */
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>

#include "Switches.h"

extern char** environ;

static const char* javaPath(void) {
    const char* env = getenv(ENV_STANDIN_JAVA);
    if (env && *env) {
        return env;
    }
#ifdef STANDIN_BUILD_JAVA
    if (STANDIN_BUILD_JAVA[0] != '\0') {
        return STANDIN_BUILD_JAVA;
    }
#endif
    return "java";
}

static int runJava(const char* java, char** args) {
    pid_t pid;
    /* A path with a slash is used as is; a bare name is searched on PATH. */
    int err = strchr(java, '/') ? posix_spawn(&pid, java, NULL, NULL, args, environ)
                                : posix_spawnp(&pid, java, NULL, NULL, args, environ);
    if (err != 0) {
        fprintf(stderr, "java stand-in: cannot start %s: %s\n", java, strerror(err));
        return 1;
    }
    int wstatus;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) {
            fprintf(stderr, "java stand-in: waitpid: %s\n", strerror(errno));
            return 1;
        }
    }
    if (WIFEXITED(wstatus)) {
        return WEXITSTATUS(wstatus);
    }
    if (WIFSIGNALED(wstatus)) {
        return 128 + WTERMSIG(wstatus);
    }
    return 1;
}

int VEK_Launch(int argc, char** argv, int a3, const char** a4, int a5, const char** a6,
               const char* a7, const char* a8, const char* a9, const char* a10, int a11, int a12,
               int a13, int a14) {
    (void)a3, (void)a4, (void)a5, (void)a6, (void)a7, (void)a8, (void)a9, (void)a10;
    (void)a11, (void)a12, (void)a13, (void)a14;
    if (argc < 1 || !argv) {
        fputs("java stand-in: empty command line\n", stderr);
        return 1;
    }
    const char* java = javaPath();
    unsetenv("JDK_JAVA_OPTIONS");
    char** args = calloc((size_t)argc + 1, sizeof *args);
    if (!args) {
        fputs("java stand-in: out of memory\n", stderr);
        return 1;
    }
    args[0] = (char*)java;
    for (int i = 1; i < argc; ++i) {
        args[i] = argv[i];
    }
    /* The JVM it stands for runs in this process and needs no wait: with SIGCHLD ignored (as an
     * application may be started), waitpid would find no child, so the default is set for it. */
    struct sigaction dfl, saved;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGCHLD, &dfl, &saved);
    const int status = runJava(java, args);
    sigaction(SIGCHLD, &saved, NULL);
    free(args);
    return status;
}
