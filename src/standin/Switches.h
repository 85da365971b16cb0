/* Every environment variable that steers a run of the launcher, of a test stand-in or of the
 * bundle tool. The
 * stand-ins read theirs by these names, and the test harness unsets all of them before it sets
 * what a test asks for, so nothing the caller exported changes a result. A new switch is added
 * here, and only here. Plain C: the stand-ins include it too. */
#ifndef TARNWICK_TEST_SWITCHES_H
#define TARNWICK_TEST_SWITCHES_H

/* Read by the launcher. */
#define ENV_TARNWICK_DEBUG "TARNWICK_DEBUG"
#define ENV_HOME "HOME"
#define ENV_DYLD_LIBRARY_PATH "DYLD_LIBRARY_PATH"
/* The loader's own variable on this platform; the launcher must leave it alone. */
#define ENV_LD_LIBRARY_PATH "LD_LIBRARY_PATH"

/* Read by the stand-in that records what a Mac would show of a failure (NoticeRecord.cpp). */
#define ENV_STANDIN_NOTICE_RECORD "STANDIN_NOTICE_RECORD"
/* Read by the recording stand-in (test/standin/RecordingVek.c). */
#define ENV_STANDIN_RECORD "STANDIN_RECORD"
#define ENV_STANDIN_ENV "STANDIN_ENV"
#define ENV_STANDIN_STATUS "STANDIN_STATUS"
#define ENV_STANDIN_NESTED_STATUS "STANDIN_NESTED_STATUS"
#define ENV_STANDIN_REENTER "STANDIN_REENTER"
#define ENV_STANDIN_KEEP_OPEN "STANDIN_KEEP_OPEN"
#define ENV_STANDIN_LOCKS "STANDIN_LOCKS"
/* Read by the stand-in that runs a real JVM (test/standin/JavaVek.c). */
#define ENV_STANDIN_JAVA "STANDIN_JAVA"
/* Read by the end-to-end tests' bin/java (test/e2e/RealJvm.h): "1" kills a dump with a signal. */
#define ENV_STANDIN_KILL_DUMP "STANDIN_KILL_DUMP"
/* Read by the launcher copy with the failing allocator (test/faults/FailingAllocator.cpp). */
#define ENV_FAULTS_FAIL_AT "FAULTS_FAIL_AT"
#define ENV_FAULTS_FAIL_FROM "FAULTS_FAIL_FROM"
#define ENV_FAULTS_REPORT "FAULTS_REPORT"

/* Read by Python, which runs tools/make-bundle: they change what it loads or prints. */
#define ENV_PYTHON_SWITCHES                                                                        \
    "PYTHONPATH", "PYTHONHOME", "PYTHONWARNINGS", "PYTHONSTARTUP", "PYTHONINSPECT",                \
        "PYTHONIOENCODING", "PYTHONUTF8"

/* All of the above, for an array initializer. */
#define TARNWICK_TEST_SWITCHES                                                                     \
    ENV_TARNWICK_DEBUG, ENV_HOME, ENV_DYLD_LIBRARY_PATH, ENV_LD_LIBRARY_PATH, ENV_STANDIN_RECORD,  \
        ENV_STANDIN_ENV, ENV_STANDIN_STATUS, ENV_STANDIN_NESTED_STATUS, ENV_STANDIN_REENTER,       \
        ENV_STANDIN_KEEP_OPEN, ENV_STANDIN_LOCKS, ENV_STANDIN_JAVA, ENV_STANDIN_KILL_DUMP,         \
        ENV_STANDIN_NOTICE_RECORD, ENV_FAULTS_FAIL_AT, ENV_FAULTS_FAIL_FROM, ENV_FAULTS_REPORT,    \
        ENV_PYTHON_SWITCHES

#endif
