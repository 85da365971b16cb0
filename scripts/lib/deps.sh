# Sourced by the scripts: installs the Debian packages a script needs when they are missing.
# As root it uses apt-get; otherwise it names what to install and stops.

ensure_packages() {
    local missing=() pkg
    # A Mac has no Debian packages; its tools are the developer's (CONTRIBUTING.md, "Building on a Mac").
    [[ $(uname -s) != Darwin ]] || return 0
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages: ${missing[*]}" >&2
        echo "Install them with: sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >&2
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# Every Debian package the scripts install, each named once; a script asks for the groups it
# needs.

# Building the launcher and its stand-ins, and the bundle tool's Python.
BUILD_PACKAGES=(cmake make g++ python3 zlib1g-dev)
# The test suite's framework (and Info-ZIP's unzip, which unpacks the bundle tool's distribution
# zip in its test), and the JDK that the end-to-end tests and the demo start. Debian 12
# has no JDK 25: .ci/run finds one under /usr/lib/jvm, or TARNWICK_JDK25 names it (CONTRIBUTING.md).
GTEST_PACKAGES=(libgtest-dev unzip)
JDK_PACKAGES=(openjdk-17-jdk-headless)

# The Mac's compiler is clang: the suite is built with it too, plain and under its sanitizers,
# and so are the fuzzers.
CLANG_PACKAGES=(clang libclang-rt-14-dev)

# The launches under memcheck, and the benchmarks' figures.
VALGRIND_PACKAGES=(valgrind)
BENCH_PACKAGES=(binutils libbenchmark-dev time)

# What the macOS cross build needs beside the pinned zig: lld 15 or later keeps the arm64
# slice's DWARF unwind, and the llvm tools of the same release read what it wrote.
MACOS_LLD_PACKAGE=lld-19
MACOS_LLVM_PACKAGE=llvm-19
MACOS_BUILD_PACKAGES=(cmake python3 "$MACOS_LLD_PACKAGE" "$MACOS_LLVM_PACKAGE")
# The test suite cross-built for macOS: GoogleTest from Debian's sources.
MACOS_SUITE_PACKAGES=(googletest)
MACOS_GTEST_SOURCE=/usr/src/googletest
