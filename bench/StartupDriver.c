/* Whole-process start-up: starts each program in turn, round after round, and reports the
 * median wall time (spawn to reaped) and peak resident memory (the child's rusage) per program.
 * Programs alternate, and each round starts one further along, so drift and order cancel.
 *
 *   startup_driver [-n ROUNDS] [-w WARMUP] LABEL PROGRAM [ARG...] [-- LABEL PROGRAM [ARG...]]...
 *   startup_driver --exit          returns 0 at once: the floor of spawning any program
 *
 * One line per program on stdout:
 *   LABEL runs=N wall_us_median=M wall_us_min=M wall_us_p90=M rss_kb_median=K rss_kb_max=K
 * The children's standard input and output are /dev/null; standard error is ours. A child that
 * does not exit with 0 stops the run with status 1. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

typedef struct {
    const char* label;
    char** argv;
    double* wallUs;
    long* rssKb;
} Program;

static double nowUs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e6 + (double)ts.tv_nsec / 1e3;
}

static int byDouble(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static int byLong(const void* a, const void* b) {
    const long x = *(const long*)a, y = *(const long*)b;
    return (x > y) - (x < y);
}

/* Runs the program once; its wall time and peak memory go to *wallUs and *rssKb. */
static int runOnce(const Program* p, const posix_spawn_file_actions_t* actions, double* wallUs,
                   long* rssKb) {
    pid_t pid;
    const double start = nowUs();
    const int err = posix_spawn(&pid, p->argv[0], actions, NULL, p->argv, environ);
    if (err != 0) {
        fprintf(stderr, "startup_driver: cannot start %s: %s\n", p->argv[0], strerror(err));
        return -1;
    }
    int status;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) != pid) {
        perror("startup_driver: wait4");
        return -1;
    }
    *wallUs = nowUs() - start;
    *rssKb = ru.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "startup_driver: %s (%s) failed with status %d\n", p->label, p->argv[0],
                WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        return -1;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--exit") == 0) {
        return 0;
    }
    int rounds = 200, warmup = 10, i = 1;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        if (strcmp(argv[i], "-n") == 0) {
            rounds = atoi(argv[i + 1]);
        } else if (strcmp(argv[i], "-w") == 0) {
            warmup = atoi(argv[i + 1]);
        } else {
            break;
        }
    }
    if (rounds < 1 || warmup < 0 || i + 1 >= argc) {
        fputs("usage: startup_driver [-n ROUNDS] [-w WARMUP] LABEL PROGRAM [ARG...] "
              "[-- LABEL PROGRAM [ARG...]]...\n",
              stderr);
        return 2;
    }

    Program programs[64];
    int count = 0;
    while (i < argc) {
        if (count == 64 || i + 1 >= argc) {
            fputs("startup_driver: each program needs a label and a path (64 at most)\n", stderr);
            return 2;
        }
        Program* p = &programs[count++];
        p->label = argv[i];
        p->argv = &argv[i + 1];
        int j = i + 1;
        while (j < argc && strcmp(argv[j], "--") != 0) {
            ++j;
        }
        argv[j < argc ? j : argc] = NULL; /* ends this program's argv in place */
        i = j + 1;
        p->wallUs = calloc((size_t)rounds, sizeof(double));
        p->rssKb = calloc((size_t)rounds, sizeof(long));
        if (!p->wallUs || !p->rssKb) {
            fputs("startup_driver: out of memory\n", stderr);
            return 1;
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

    for (int r = -warmup; r < rounds; ++r) {
        for (int k = 0; k < count; ++k) {
            const int idx = (k + (r < 0 ? 0 : r)) % count;
            const Program* p = &programs[idx];
            double wall;
            long rss;
            if (runOnce(p, &actions, &wall, &rss) != 0) {
                return 1;
            }
            if (r >= 0) {
                p->wallUs[r] = wall;
                p->rssKb[r] = rss;
            }
        }
    }
    posix_spawn_file_actions_destroy(&actions);

    for (int k = 0; k < count; ++k) {
        Program* p = &programs[k];
        qsort(p->wallUs, (size_t)rounds, sizeof(double), byDouble);
        qsort(p->rssKb, (size_t)rounds, sizeof(long), byLong);
        printf("%s runs=%d wall_us_median=%.1f wall_us_min=%.1f wall_us_p90=%.1f "
               "rss_kb_median=%ld rss_kb_max=%ld\n",
               p->label, rounds, p->wallUs[rounds / 2], p->wallUs[0], p->wallUs[(rounds * 9) / 10],
               p->rssKb[rounds / 2], p->rssKb[rounds - 1]);
    }
    return 0;
}
