# macOS shape of the launcher executable, included from src/CMakeLists.txt on APPLE.
# Architectures come from CMAKE_OSX_ARCHITECTURES (x86_64, arm64 or both); nothing
# here depends on which.

if(NOT TARGET applauncher)
  message(FATAL_ERROR "MacTarget.cmake needs the applauncher target to exist first")
endif()

# The oldest macOS we support (TARNWICK_MACOS_MIN, from cmake/macos-minimum). Best set before
# project() so every target and CMake's own checks agree; if it was not, pin the launcher's
# targets here.
if(NOT CMAKE_OSX_DEPLOYMENT_TARGET)
  foreach(_tarnwick_t IN ITEMS tarnwick applauncher)
    if(TARGET ${_tarnwick_t})
      target_compile_options(${_tarnwick_t} PRIVATE "-mmacosx-version-min=${TARNWICK_MACOS_MIN}")
      target_link_options(${_tarnwick_t} PRIVATE "-mmacosx-version-min=${TARNWICK_MACOS_MIN}")
    endif()
  endforeach()
elseif(CMAKE_OSX_DEPLOYMENT_TARGET VERSION_LESS TARNWICK_MACOS_MIN)
  message(WARNING "CMAKE_OSX_DEPLOYMENT_TARGET=${CMAKE_OSX_DEPLOYMENT_TARGET} is below the "
    "supported ${TARNWICK_MACOS_MIN}")
elseif(CMAKE_OSX_DEPLOYMENT_TARGET VERSION_GREATER TARNWICK_MACOS_MIN)
  # CMake picks the host's version when nothing was set and the SDK is newer.
  message(WARNING "CMAKE_OSX_DEPLOYMENT_TARGET=${CMAKE_OSX_DEPLOYMENT_TARGET}: the launcher "
    "will not start on macOS ${TARNWICK_MACOS_MIN}")
endif()

# Frame pointers, as Apple's arm64 ABI expects: with them the linker describes nearly every
# function in compact unwind, so a thrown error reaches its handler on either slice. The
# stack protector guards buffers against overruns. Log lines name sources by base name, so
# mapping the source root away costs them nothing and keeps the build machine's directories
# out of the binary.
foreach(_tarnwick_t IN ITEMS tarnwick applauncher)
  target_compile_options(${_tarnwick_t} PRIVATE -fno-omit-frame-pointer -fstack-protector-strong
    "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
endforeach()
# Nor does the shipped binary carry a debug map, which would name the build's object files.
# Local symbols stay, so crash reports still name functions.
target_link_options(applauncher PRIVATE "LINKER:-S")

# The runtime's libvek.dylib lives beside us or in server/, and bundled libraries in
# the bundle's Frameworks/ and PlugIns/. Exactly these four, in this order, and no
# build-tree paths from CMake, so the binary is the same built or installed.
set_target_properties(applauncher PROPERTIES
  SKIP_BUILD_RPATH ON
  BUILD_WITH_INSTALL_RPATH ON
  INSTALL_RPATH ""
  INSTALL_RPATH_USE_LINK_PATH OFF)
target_link_options(applauncher PRIVATE
  "LINKER:-rpath,@loader_path"
  "LINKER:-rpath,@loader_path/server"
  "LINKER:-rpath,@executable_path/../Frameworks/"
  "LINKER:-rpath,@executable_path/../PlugIns/")

# Cocoa and CoreFoundation (the failure alert) from the SDK on a Mac; a cross build points
# TARNWICK_FRAMEWORK_STUBS at link-only stubs so the very same -framework flags resolve.
# The launcher library's own calls (the alert) need CoreFoundation in whatever links it: the
# launcher and every test.
if(TARNWICK_FRAMEWORK_STUBS)
  target_link_options(tarnwick INTERFACE "-F${TARNWICK_FRAMEWORK_STUBS}")
endif()
target_link_libraries(tarnwick INTERFACE "-framework CoreFoundation")
target_link_libraries(applauncher PRIVATE "-framework Cocoa" "-framework CoreFoundation")

# Only the entry point and the API getter are exported (tarnwick_launcher, cmake/Recipes.cmake).
