# Sourced by the scripts: what several of them need alike.
_tarnwick_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# How many jobs a build or a test run may use: one a processor.
jobs=$(nproc 2>/dev/null || echo 2)

# The fuzz targets, one a line in fuzz/targets (CMake reads the same list).
fuzz_targets() {
    grep -v -e '^#' -e '^$' "$_tarnwick_root/fuzz/targets"
}

# The oldest macOS the launcher runs on, as CMake and the cross toolchain take it.
macos_min=$(head -1 "$_tarnwick_root/cmake/macos-minimum")
