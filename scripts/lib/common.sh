# Sourced by the scripts: what several of them need alike.

# How many jobs a build or a test run may use: one a processor.
jobs=$(nproc 2>/dev/null || echo 2)

# The fuzz targets, one a line in fuzz/targets (CMake reads the same list).
fuzz_targets() {
    grep -v -e '^#' -e '^$' fuzz/targets
}
