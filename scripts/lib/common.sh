# Sourced by the scripts: what several of them need alike.
_tarnwick_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# How many jobs a build or a test run may use: CMake's own setting, else one a processor.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || sysctl -n hw.ncpu 2>/dev/null || echo 2)}

# The script's name, the message, and exit status 1.
die() {
    echo "${0##*/}: $*" >&2
    exit 1
}

# The fuzz targets, one a line in fuzz/targets (CMake reads the same list).
fuzz_targets() {
    grep -v -e '^#' -e '^$' "$_tarnwick_root/fuzz/targets"
}

# The oldest macOS the launcher runs on, as CMake and the cross toolchain take it.
macos_min=$(head -1 "$_tarnwick_root/cmake/macos-minimum")
