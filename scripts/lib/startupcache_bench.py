#!/usr/bin/env python3
"""The start-up cache with a real JVM, each start as a ratio to plain `java -cp` on the same JDK.

For every JDK and workload, one round starts, in an order that turns round by round:
  plain    java -cp JAR MAIN, the JDK's own launcher
  cold     the launcher, cache off (the bundle as it is without app.startupcache)
  new      the launcher, cache on, its folder emptied before, started again and again until a
           start uses the cache: start 1 records, start 2 starts the assembler, ... (between
           two starts the bench waits, untimed, for the assembler, as a user's next start would
           find it done; the start that launched it runs beside it)
  steady   the launcher, cache on, the cache made by earlier starts
  hand     (modular only) java -XX:SharedArchiveFile with an archive made by hand: a class list
           recorded with -m, dumped with the same module path and -m
The workloads: hello world (W1), the class-heavy program from its class path, the same program
as a named module (modular: module path and main module), hello world from the boot class path
(bootappend: -Xbootclasspath/a:), javac.
All as from the Finder: standard input, output and error are /dev/null.
The runtime is the stand-in that runs the JDK's java with the launcher's command line.
Prints the median wall time of each start as a ratio to plain: every start of a new cache until
the one that uses it, steady, cold, and steady/cold (the cache's own effect, without the second
process the stand-in adds); and the cache's size on disk. Nothing passes or fails on a number.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

WORKLOADS = ("W1", "classheavy", "modular", "bootappend", "javac")


def run(argv, **kw):
    subprocess.run(argv, check=True, **kw)


def build_programs(args, work):
    """The two programs' jars, compiled once for the oldest JDK, and javac's input."""
    javac = next(os.path.join(h, "bin/javac") for h in args.jdk
                 if os.access(os.path.join(h, "bin/javac"), os.X_OK))
    jar = os.path.join(os.path.dirname(javac), "jar")
    jars = {}
    for name, source, main in (("W1", args.hello, "hello.Hello"),
                               ("classheavy", args.classheavy, "ClassHeavy")):
        classes = os.path.join(work, "classes", name)
        run([javac, "--release", "17", "-d", classes, source])
        jars[name] = (os.path.join(work, name + ".jar"), main)
        run([jar, "--create", "--file", jars[name][0], "-C", classes, "."])
    # The class-heavy program as the module heavy.
    src = os.path.join(work, "modular-src")
    os.makedirs(os.path.join(src, "heavy"), exist_ok=True)
    with open(os.path.join(src, "module-info.java"), "w") as f:
        f.write("module heavy { requires java.xml; requires java.net.http; }\n")
    with open(args.classheavy) as f:
        text = f.read()
    with open(os.path.join(src, "heavy", "ClassHeavy.java"), "w") as f:
        f.write("package heavy;\n" + text)
    classes = os.path.join(work, "classes", "modular")
    run([javac, "--release", "17", "-d", classes, os.path.join(src, "module-info.java"),
         os.path.join(src, "heavy", "ClassHeavy.java")])
    jars["modular"] = (os.path.join(work, "heavy.jar"), "heavy/heavy.ClassHeavy")
    run([jar, "--create", "--file", jars["modular"][0], "-C", classes, "."])
    # From the boot class path, which sees java.base only: hello world.
    jars["bootappend"] = jars["W1"]
    small = os.path.join(work, "Small.java")
    with open(small, "w") as f:
        f.write("class Small { int f(java.util.List<String> l) { return l.size(); } }\n")
    return jars, small


def make_bundle(args, dest, jdk, workload, jars, small, cache):
    """A bundle that starts the workload through the java stand-in with this JDK."""
    lines = ["[Application]"]
    options = []
    java_options = []
    if workload == "javac":
        lines.append("app.mainclass=com.sun.tools.javac.Main")
        app_args = ["-d", os.path.join(dest, "out"), small]
    elif workload == "modular":
        jar, main = jars[workload]
        lines += ["app.modulepath=$APPDIR/" + os.path.basename(jar), "app.mainmodule=" + main]
        options = ["--app-file", jar]
        app_args = []
    elif workload == "bootappend":
        jar, main = jars[workload]
        lines.append("app.mainclass=" + main)
        java_options = ["-Xbootclasspath/a:$APPDIR/" + os.path.basename(jar)]
        options = ["--app-file", jar]
        app_args = []
    else:
        jar, main = jars[workload]
        lines += ["app.classpath=$APPDIR/" + os.path.basename(jar), "app.mainclass=" + main]
        options = ["--app-file", jar]
        app_args = []
    if cache:
        lines.append("app.startupcache=true")
    if java_options:
        lines.append("[JavaOptions]")
        lines += ["java-options=" + o for o in java_options]
    if app_args:
        lines.append("[ArgOptions]")
        lines += ["arguments=" + a for a in app_args]
    cfg = "\n".join(lines) + "\n"
    empty = os.path.join(dest, "empty")
    os.makedirs(dest, exist_ok=True)
    open(empty, "w").close()
    # The assembler's java: the JDK's own, which finds its runtime from its own place.
    java = os.path.join(dest, "java")
    with open(java, "w") as f:
        f.write("#!/bin/sh\nexec '%s' \"$@\"\n" % os.path.join(jdk, "bin/java"))
    os.chmod(java, 0o755)
    out = subprocess.run(
        [args.lay_out_bundle, "--dest", dest, "--name", "Bench", "--launcher", args.launcher,
         "--force", "--vek", args.java_vek, "--package", "com.example.bench", "--cfg-text", cfg,
         "--runtime-file", os.path.join(jdk, "release") + ":Contents/Home/release",
         "--runtime-file", java + ":Contents/Home/bin/java",
         "--runtime-file", empty + ":Contents/Home/lib/server/classes.jsa",
         "--runtime-file", empty + ":Contents/Home/lib/server/classes_nocoops.jsa"] + options,
        check=True, capture_output=True, text=True).stdout
    return os.path.join(out.splitlines()[0], "Contents/MacOS/Bench"), app_args


def timed(argv, env, stdout):
    start = time.perf_counter()
    status = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=stdout,
                            stderr=subprocess.DEVNULL).returncode
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit("startupcache_bench: %s exited with %d" % (argv[0], status))
    return elapsed


def wait_for_assembler(folder):
    """Until no assembler holds a key's lock in the cache folder (at most a minute)."""
    import fcntl
    for _ in range(600):
        busy = False
        for name in os.listdir(folder) if os.path.isdir(folder) else []:
            if name.endswith(".lock"):
                with open(os.path.join(folder, name)) as f:
                    try:
                        fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    except OSError:
                        busy = True
        if not busy:
            return
        time.sleep(0.1)
    sys.exit("startupcache_bench: an assembler still runs in " + folder)


def cache_files(folder):
    """The cache folder's files and the bytes they take on disk."""
    names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    size = sum(os.lstat(os.path.join(folder, n)).st_blocks * 512 for n in names)
    return names, size


def has_cache(folder):
    """Whether the folder holds an archive made to be used: KEY-CRC32.jsa."""
    return any(re.fullmatch(r"[0-9a-f]{16}-[0-9a-f]{8}\.jsa", n) for n in cache_files(folder)[0])


def bench_one(args, work, jdk, workload, jars, small):
    label = os.path.basename(jdk.rstrip("/"))
    base = os.path.join(work, label, workload)
    java = os.path.join(jdk, "bin/java")
    env = {k: v for k, v in os.environ.items()
           if k not in ("JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS", "_JAVA_OPTIONS", "CLASSPATH",
                        "TARNWICK_DEBUG")}
    env["STANDIN_JAVA"] = java
    homes = {m: os.path.join(base, "home-" + m) for m in ("cold", "new", "steady")}
    for h in homes.values():
        os.makedirs(h, exist_ok=True)
    folders = {m: os.path.join(h, "Library/Caches/com.example.bench/startup-cache")
               for m, h in homes.items()}
    cold, app_args = make_bundle(args, os.path.join(base, "off"), jdk, workload, jars, small,
                                 False)
    cached, _ = make_bundle(args, os.path.join(base, "on"), jdk, workload, jars, small, True)
    if workload == "javac":
        plain = [java, "com.sun.tools.javac.Main"] + app_args
    elif workload == "modular":
        plain = [java, "-p", jars[workload][0], "-m", jars[workload][1]]
    elif workload == "bootappend":
        plain = [java, "-Xbootclasspath/a:" + jars[workload][0], jars[workload][1]]
    else:
        plain = [java, "-cp", jars[workload][0], jars[workload][1]]
    out = subprocess.DEVNULL
    one = {
        "plain": lambda: timed(plain, env, out),
        "cold": lambda: timed([cold], dict(env, HOME=homes["cold"]), out),
        "steady": lambda: timed([cached], dict(env, HOME=homes["steady"]), out),
    }
    if workload == "modular":
        listed, hand = os.path.join(base, "hand.classlist"), os.path.join(base, "hand.jsa")
        run([java, "-XX:DumpLoadedClassList=" + listed] + plain[1:], env=env, stdout=out)
        run([java, "-Xshare:dump", "-XX:SharedClassListFile=" + listed,
             "-XX:SharedArchiveFile=" + hand] + plain[1:], env=env, stdout=out, stderr=out)
        by_hand = [java, "-XX:SharedArchiveFile=" + hand] + plain[1:]
        one["hand"] = lambda: timed(by_hand, env, out)
    # The steady start's cache, made by starts of its own kind.
    for _ in range(args.max_starts):
        if has_cache(folders["steady"]):
            break
        one["steady"]()
        wait_for_assembler(folders["steady"])
    else:
        sys.exit("startupcache_bench: no cache after %d starts in %s" % (args.max_starts,
                                                                         folders["steady"]))
    # The cache's size on disk, as the steady start leaves it.
    one["steady"]()
    wait_for_assembler(folders["steady"])
    names, size = cache_files(folders["steady"])

    def new_cache():
        """Every start of a new cache, until the one that uses it; their times."""
        shutil.rmtree(folders["new"], ignore_errors=True)
        times = []
        for _ in range(args.max_starts):
            used = has_cache(folders["new"])
            times.append(timed([cached], dict(env, HOME=homes["new"]), out))
            wait_for_assembler(folders["new"])
            if used:
                return times
        sys.exit("startupcache_bench: no start used the cache after %d starts" % args.max_starts)

    times = {m: [] for m in one}
    sequences = []
    order = list(one) + ["new"]
    for r in range(args.rounds):
        for i in range(len(order)):
            mode = order[(i + r) % len(order)]
            if mode == "new":
                sequences.append(new_cache())
            else:
                times[mode].append(one[mode]())
    med = {m: statistics.median(t) for m, t in times.items()}
    # The starts it took, as in most rounds; each start's median over the rounds that took
    # as many.
    counts = [len(s) for s in sequences]
    count = max(set(counts), key=counts.count)
    starts = [statistics.median(s[k] for s in sequences if len(s) == count) for k in range(count)]
    line = "%-10s %-11s plain %7.1f ms  new cache:" % (label[:10], workload, med["plain"] * 1000)
    for k, t in enumerate(starts):
        line += " %d: %4.2f" % (k + 1, t / med["plain"])
    if len(set(counts)) > 1:
        line += " (%d starts in %d of %d rounds)" % (count, counts.count(count), len(counts))
    line += "  steady %4.2f  cold %4.2f  steady/cold %4.2f" % (
        med["steady"] / med["plain"], med["cold"] / med["plain"], med["steady"] / med["cold"])
    if "hand" in med:
        line += "  by hand %4.2f" % (med["hand"] / med["plain"])
    line += "  cache %.1f MB on disk (%s)" % (
        size / 1e6, ", ".join(n if len(n) < 20 else n[16:] for n in names))
    print(line, flush=True)
    return line


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--launcher", required=True)
    p.add_argument("--java-vek", required=True)
    p.add_argument("--lay-out-bundle", required=True)
    p.add_argument("--hello", required=True)
    p.add_argument("--classheavy", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--rounds", type=int, default=11)
    p.add_argument("--max-starts", type=int, default=6,
                   help="starts of a new cache before the bench gives up waiting for its use")
    p.add_argument("--jdk", action="append", default=[])
    p.add_argument("--workload", action="append", choices=WORKLOADS,
                   help="only this workload (repeatable; default: all)")
    args = p.parse_args()
    jdks = [j for j in args.jdk if os.access(os.path.join(j, "bin/java"), os.X_OK)]
    for j in args.jdk:
        if j not in jdks:
            print("(no JDK at %s: skipped)" % j)
    if not jdks:
        return
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    jars, small = build_programs(args, args.work)
    print("median wall time of %d interleaved rounds; ratios to plain java -cp on the same JDK"
          % args.rounds)
    for jdk in jdks:
        for workload in args.workload or WORKLOADS:
            bench_one(args, args.work, jdk, workload, jars, small)


if __name__ == "__main__":
    main()
