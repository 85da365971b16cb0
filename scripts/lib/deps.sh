# Sourced by the scripts: installs the Debian packages a script needs when they are missing.
# As root it uses apt-get; otherwise it names what to install and stops.

ensure_packages() {
    local missing=() pkg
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

# What building and running the launcher and its tests needs.
BUILD_PACKAGES=(cmake make g++ libgtest-dev openjdk-17-jdk-headless python3)

# The Mac's compiler is clang: the suite is built with it too, plain and under its sanitizers.
CLANG_PACKAGES=(clang libclang-rt-14-dev)

# What the macOS cross build needs beside the pinned zig: lld 15 or later keeps the arm64
# slice's DWARF unwind, and the llvm tools of the same release read what it wrote.
MACOS_LLD_PACKAGE=lld-19
MACOS_LLVM_PACKAGE=llvm-19
MACOS_BUILD_PACKAGES=(cmake python3 "$MACOS_LLD_PACKAGE" "$MACOS_LLVM_PACKAGE")
