# Cross-builds the macOS launcher on Linux: zig's clang (the release cmake/zig/package.json pins)
# with its bundled macOS headers compiles, ld64.lld links (see cmake/zig/zig-wrap). No macOS SDK
# is needed; Cocoa is linked against the install-name-only stub in cmake/stubs.
#
#   cmake -S . -B build/macos-x86_64 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/macos-toolchain.cmake [-DCMAKE_OSX_ARCHITECTURES=arm64]
#
# scripts/build-macos installs the pinned zig and runs this for each architecture.

set(CMAKE_SYSTEM_NAME Darwin)
# Darwin 20 is macOS 11, the oldest release the launcher supports.
set(CMAKE_SYSTEM_VERSION 20.0)

set(CMAKE_OSX_ARCHITECTURES "x86_64" CACHE STRING "Build architecture (one per build when cross-compiling)")
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/macos-minimum _tarnwick_macos_min LIMIT_COUNT 1)
set(CMAKE_OSX_DEPLOYMENT_TARGET "${_tarnwick_macos_min}" CACHE STRING "Minimum macOS version")
set(CMAKE_OSX_SYSROOT "" CACHE PATH "No SDK: zig supplies the macOS headers and libSystem")

# The SDK version every file declares (LC_BUILD_VERSION sdk; zig-wrap takes -sdk_version). The
# launcher is the process's main executable, and AppKit's linked-on-or-after behaviours follow
# the main executable's SDK, so an AWT or Swing application gets the AppKit of this SDK. The
# reference is what a JDK's own bin/java declares, which is what the same application started
# with java gets: OpenJDK builds JDK 21 with Xcode 14.3.1, whose SDK is macOS 13.3 (the Mac CI
# jobs print the bin/java of their JDKs beside the launcher). zig's newest macOS headers are that
# SDK's too (__MAC_13_3, libSystem 1319.100.3). It stays below 14, whose SDK changes AppKit's
# defaults for what links with it (a view no longer clips its drawing to its bounds). The
# launcher calls nothing newer than its minimum, so it compiles with the minimum's headers.
set(TARNWICK_MACOS_SDK 13.3)
foreach(_tarnwick_kind IN ITEMS EXE SHARED MODULE)
  set(CMAKE_${_tarnwick_kind}_LINKER_FLAGS_INIT "-Wl,-sdk_version,${TARNWICK_MACOS_SDK}")
endforeach()

list(LENGTH CMAKE_OSX_ARCHITECTURES _tarnwick_narch)
if(NOT _tarnwick_narch EQUAL 1)
  message(FATAL_ERROR "The zig cross build makes one architecture at a time "
    "(CMAKE_OSX_ARCHITECTURES='${CMAKE_OSX_ARCHITECTURES}'); build each and join them with lipo.")
endif()
set(CMAKE_SYSTEM_PROCESSOR "${CMAKE_OSX_ARCHITECTURES}")

set(_tarnwick_zig_dir "${CMAKE_CURRENT_LIST_DIR}/zig")
# The zig package and its version, as cmake/zig/package.json pins them.
file(READ "${_tarnwick_zig_dir}/package.json" _tarnwick_zig_json)
string(JSON _tarnwick_zig_package MEMBER "${_tarnwick_zig_json}" dependencies 0)
string(JSON _tarnwick_zig_version GET "${_tarnwick_zig_json}" dependencies "${_tarnwick_zig_package}")
if(NOT "$ENV{TARNWICK_ZIG}" STREQUAL "")
  set(_tarnwick_zig "$ENV{TARNWICK_ZIG}")
elseif(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_tarnwick_zig "$ENV{XDG_CACHE_HOME}/tarnwick/zig/node_modules/${_tarnwick_zig_package}/zig")
else()
  set(_tarnwick_zig "$ENV{HOME}/.cache/tarnwick/zig/node_modules/${_tarnwick_zig_package}/zig")
endif()
if(NOT EXISTS "${_tarnwick_zig}")
  message(FATAL_ERROR "zig ${_tarnwick_zig_version} not found at ${_tarnwick_zig}. scripts/build-macos installs it "
    "(as pinned in cmake/zig/package-lock.json), or point TARNWICK_ZIG at a zig binary.")
endif()

set(CMAKE_C_COMPILER "${_tarnwick_zig_dir}/cc")
set(CMAKE_CXX_COMPILER "${_tarnwick_zig_dir}/c++")
set(CMAKE_AR "${_tarnwick_zig_dir}/ar" CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB "${_tarnwick_zig_dir}/ranlib" CACHE FILEPATH "Ranlib")

# Darwin.cmake only sets the rpath flag after asking sw_vers for the host's macOS
# version, which fails here; give it what it would have chosen on a Mac.
set(CMAKE_SHARED_LIBRARY_RUNTIME_C_FLAG "-Wl,-rpath,")

# Never pick up the Linux host's libraries or headers.
set(CMAKE_FIND_ROOT_PATH "${CMAKE_CURRENT_LIST_DIR}/stubs")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib is the system's: zig's macOS headers carry zlib.h, and the stub stands for the library.
get_filename_component(_tarnwick_zig_home "${_tarnwick_zig}" DIRECTORY)
set(ZLIB_INCLUDE_DIR "${_tarnwick_zig_home}/lib/libc/include/any-macos-any" CACHE PATH
  "zlib.h, from zig's macOS headers")
set(ZLIB_LIBRARY "${CMAKE_CURRENT_LIST_DIR}/stubs/libz.tbd" CACHE FILEPATH
  "Link-only stub of the system's zlib (cross builds only)")

# cmake/MacTarget.cmake adds this directory to the framework search path, so the
# same -framework Cocoa that a Mac resolves in its SDK resolves to our stub.
set(TARNWICK_FRAMEWORK_STUBS "${CMAKE_CURRENT_LIST_DIR}/stubs" CACHE PATH
  "Directory of link-only framework stubs (cross builds only)")
