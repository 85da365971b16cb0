/*
 * Stand-in for the runtime's launcher library: VEK_Launch writes down exactly
 * what it was given so tests can compare it, then returns a chosen status.
 *
 * Environment it reads:
 *   STANDIN_RECORD   file to append this call's record to (no record when unset)
 *   STANDIN_ENV      comma-separated names of environment variables to record
 *   STANDIN_STATUS   status to return (decimal, default 0)
 *   STANDIN_NESTED_STATUS  status for calls after the first (default: STANDIN_STATUS), so the
 *                    entries of a re-entry can end differently
 *   STANDIN_REENTER  "1": on the process's first call, run main() again on a
 *                    second thread and record what it returned; "2": the same on
 *                    two threads at once (both started before either is joined)
 *   STANDIN_KEEP_OPEN  file that each call opens for appending and leaves open,
 *                    as a runtime's own log would be
 *   STANDIN_LOCKS    a folder: each call records, for every file there whose name ends in
 *                    ".lock", whether a flock of its own could take it (as another process's)
 *
 * Record format: one item per line, "key=value"; a key never holds '='.
 * Values are escaped so every byte survives: "\\" "\n" "\r" "\t" stand for
 * backslash, LF, CR, TAB; "\xHH" (two lowercase hex digits) for every other
 * byte outside 0x20..0x7e; all other bytes are written as they are.
 *
 *   call                      first line of each record
 *   pid=<decimal>
 *   seq=<decimal>             0 for the process's first call, 1 for the next...
 *   argc=<decimal>
 *   arg=<escaped>             argc lines, argv[0] first (absent if argv is NULL)
 *   argv=null                 only when argv itself is NULL
 *   argv_terminated=yes|no    whether argv[argc] is NULL
 *   a3=<decimal>
 *   a4=array                  a4 non-NULL, followed by a3 lines "a4.item=<escaped>"
 *                             (or "null=a4.item" for a NULL element)
 *   null=a4                   a4 is NULL
 *   a5=<decimal>
 *   a6=array / null=a6        as a4, with a5 items "a6.item=<escaped>"
 *   a7=<escaped> / null=a7    string contents, or NULL; same for a8, a9, a10
 *   a7_is_a8=yes|no           pointer identity
 *   a9_is_a10=yes|no
 *   a11=<decimal> ... a14=<decimal>
 *   env=<NAME>=<escaped>      for each name in STANDIN_ENV that is set
 *   unset=<NAME>              for each name in STANDIN_ENV that is not set
 *   lock=<escaped name>=held|free  for each lock file in STANDIN_LOCKS
 *   reenter.main=found|missing   (re-entry call only) main found via dlsym
 *   reenter.api=found|missing    jvmLauncherGetAPI found via dlsym
 *   reenter.status=<decimal>     what the nested main() returned (when it ran; one
 *                                line per thread, in the order they were started)
 *   status=<decimal>          what this call returns
 *   end                       last line of each record
 *
 * A record is written with one append when the call returns, so a nested call
 * made during re-entry appears in the file before the call that started it.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE /* RTLD_DEFAULT on glibc */
#endif
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "Switches.h"

typedef struct {
    char* data;
    size_t len;
    size_t cap;
} Buffer;

static void reserve(Buffer* b, size_t extra) {
    if (b->len + extra <= b->cap) {
        return;
    }
    size_t cap = b->cap ? b->cap : 4096;
    while (cap < b->len + extra) {
        cap *= 2;
    }
    char* p = realloc(b->data, cap);
    if (!p) {
        fputs("recording stand-in: out of memory\n", stderr);
        abort();
    }
    b->data = p;
    b->cap = cap;
}

static void putBytes(Buffer* b, const char* s, size_t n) {
    reserve(b, n);
    memcpy(b->data + b->len, s, n);
    b->len += n;
}

static void putStr(Buffer* b, const char* s) {
    putBytes(b, s, strlen(s));
}

static void putf(Buffer* b, const char* fmt, ...) {
    char tmp[128];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(tmp, sizeof tmp, fmt, ap);
    va_end(ap);
    if (n > 0) {
        putBytes(b, tmp, (size_t)n < sizeof tmp ? (size_t)n : sizeof tmp - 1);
    }
}

static void putEscaped(Buffer* b, const char* s, size_t n) {
    static const char hex[] = "0123456789abcdef";
    reserve(b, n);
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)s[i];
        switch (c) {
        case '\\':
            putBytes(b, "\\\\", 2);
            break;
        case '\n':
            putBytes(b, "\\n", 2);
            break;
        case '\r':
            putBytes(b, "\\r", 2);
            break;
        case '\t':
            putBytes(b, "\\t", 2);
            break;
        default:
            if (c >= 0x20 && c <= 0x7e) {
                putBytes(b, (const char*)&c, 1);
            } else {
                char esc[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
                putBytes(b, esc, 4);
            }
        }
    }
}

static void putLine(Buffer* b, const char* key, const char* value) {
    putStr(b, key);
    putStr(b, "=");
    putEscaped(b, value, strlen(value));
    putStr(b, "\n");
}

static void putString(Buffer* b, const char* key, const char* s) {
    if (s) {
        putLine(b, key, s);
    } else {
        putStr(b, "null=");
        putStr(b, key);
        putStr(b, "\n");
    }
}

static void putArray(Buffer* b, const char* key, int count, const char** items) {
    if (!items) {
        putString(b, key, NULL);
        return;
    }
    putStr(b, key);
    putStr(b, "=array\n");
    char itemKey[32];
    snprintf(itemKey, sizeof itemKey, "%s.item", key);
    for (int i = 0; i < count; ++i) {
        putString(b, itemKey, items[i]);
    }
}

static void putEnv(Buffer* b) {
    const char* names = getenv(ENV_STANDIN_ENV);
    if (!names) {
        return;
    }
    const char* p = names;
    while (*p) {
        const char* comma = strchr(p, ',');
        size_t n = comma ? (size_t)(comma - p) : strlen(p);
        if (n > 0) {
            char* name = malloc(n + 1);
            if (!name) {
                abort();
            }
            memcpy(name, p, n);
            name[n] = '\0';
            const char* value = getenv(name);
            if (value) {
                putStr(b, "env=");
                putEscaped(b, name, n);
                putStr(b, "=");
                putEscaped(b, value, strlen(value));
                putStr(b, "\n");
            } else {
                putStr(b, "unset=");
                putEscaped(b, name, n);
                putStr(b, "\n");
            }
            free(name);
        }
        p += n;
        if (*p == ',') {
            ++p;
        }
    }
}

static void putLocks(Buffer* b) {
    const char* folder = getenv(ENV_STANDIN_LOCKS);
    DIR* dir = folder ? opendir(folder) : NULL;
    if (!dir) {
        return;
    }
    const struct dirent* e;
    while ((e = readdir(dir)) != NULL) {
        const size_t n = strlen(e->d_name);
        if (n < 5 || strcmp(e->d_name + n - 5, ".lock") != 0) {
            continue;
        }
        const int fd = openat(dirfd(dir), e->d_name, O_RDONLY | O_CLOEXEC);
        /* flock locks belong to the open file: this one conflicts with the launcher's own */
        const int held = fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0) {
            close(fd);
        }
        putStr(b, "lock=");
        putEscaped(b, e->d_name, n);
        putStr(b, held ? "=held\n" : "=free\n");
    }
    closedir(dir);
}

static int writeAll(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        data += n;
        len -= (size_t)n;
    }
    return 0;
}

static void flushRecord(const Buffer* b) {
    const char* path = getenv(ENV_STANDIN_RECORD);
    if (!path || !*path) {
        return;
    }
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || writeAll(fd, b->data, b->len) != 0) {
        fprintf(stderr, "recording stand-in: cannot write %s: %s\n", path, strerror(errno));
    }
    if (fd >= 0) {
        close(fd);
    }
}

static int chosenStatus(int seq) {
    const char* nested = getenv(ENV_STANDIN_NESTED_STATUS);
    if (seq > 0 && nested && *nested) {
        return atoi(nested);
    }
    const char* s = getenv(ENV_STANDIN_STATUS);
    return s && *s ? atoi(s) : 0;
}

typedef int (*MainFn)(int, char**);

typedef struct {
    MainFn fn;
    int argc;
    char** argv;
    int status;
} NestedMain;

static void* runNestedMain(void* p) {
    NestedMain* m = p;
    m->status = m->fn(m->argc, m->argv);
    return NULL;
}

/* Looked up by name on purpose: the runtime library finds the launcher's
 * entry points the same way. */
static void* lookup(const char* name) {
    dlerror();
    return dlsym(RTLD_DEFAULT, name);
}

static void reenter(Buffer* b, int argc, char** argv, int threads) {
    void* mainSym = lookup("main");
    void* apiSym = lookup("jvmLauncherGetAPI");
    putStr(b, mainSym ? "reenter.main=found\n" : "reenter.main=missing\n");
    putStr(b, apiSym ? "reenter.api=found\n" : "reenter.api=missing\n");
    if (!mainSym) {
        return;
    }
    NestedMain m[2];
    pthread_t t[2];
    int started = 0;
    for (int i = 0; i < threads; ++i) {
        m[i].argc = argc;
        m[i].argv = argv;
        m[i].status = -1;
        /* memcpy: ISO C has no conversion from object to function pointer. */
        memcpy(&m[i].fn, &mainSym, sizeof m[i].fn);
        int err = pthread_create(&t[i], NULL, runNestedMain, &m[i]);
        if (err != 0) {
            fprintf(stderr, "recording stand-in: pthread_create: %s\n", strerror(err));
            break;
        }
        ++started;
    }
    for (int i = 0; i < started; ++i) {
        pthread_join(t[i], NULL);
        putf(b, "reenter.status=%d\n", m[i].status);
    }
}

static pthread_mutex_t seqLock = PTHREAD_MUTEX_INITIALIZER;
static int nextSeq = 0;

int VEK_Launch(int argc, char** argv, int a3, const char** a4, int a5, const char** a6,
               const char* a7, const char* a8, const char* a9, const char* a10, int a11, int a12,
               int a13, int a14) {
    pthread_mutex_lock(&seqLock);
    int seq = nextSeq++;
    pthread_mutex_unlock(&seqLock);

    Buffer b = {NULL, 0, 0};
    putStr(&b, "call\n");
    putf(&b, "pid=%ld\n", (long)getpid());
    putf(&b, "seq=%d\n", seq);
    putf(&b, "argc=%d\n", argc);
    if (argv) {
        for (int i = 0; i < argc; ++i) {
            putString(&b, "arg", argv[i]);
        }
        putStr(&b,
               argc >= 0 && argv[argc] == NULL ? "argv_terminated=yes\n" : "argv_terminated=no\n");
    } else {
        putStr(&b, "argv=null\nargv_terminated=no\n");
    }
    putf(&b, "a3=%d\n", a3);
    putArray(&b, "a4", a3, a4);
    putf(&b, "a5=%d\n", a5);
    putArray(&b, "a6", a5, a6);
    putString(&b, "a7", a7);
    putString(&b, "a8", a8);
    putString(&b, "a9", a9);
    putString(&b, "a10", a10);
    putStr(&b, a7 == a8 ? "a7_is_a8=yes\n" : "a7_is_a8=no\n");
    putStr(&b, a9 == a10 ? "a9_is_a10=yes\n" : "a9_is_a10=no\n");
    putf(&b, "a11=%d\na12=%d\na13=%d\na14=%d\n", a11, a12, a13, a14);
    putEnv(&b);
    putLocks(&b);

    const char* keep = getenv(ENV_STANDIN_KEEP_OPEN);
    if (keep && open(keep, O_WRONLY | O_APPEND | O_CREAT, 0644) < 0) {
        fprintf(stderr, "recording stand-in: open %s: %s\n", keep, strerror(errno));
    }

    const char* re = getenv(ENV_STANDIN_REENTER);
    if (seq == 0 && re && (strcmp(re, "1") == 0 || strcmp(re, "2") == 0)) {
        reenter(&b, argc, argv, re[0] - '0');
    }

    int status = chosenStatus(seq);
    putf(&b, "status=%d\n", status);
    putStr(&b, "end\n");
    flushRecord(&b);
    free(b.data);
    return status;
}
