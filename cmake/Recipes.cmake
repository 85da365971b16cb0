# The build recipes written once: the warning flags, the launcher executable and its variants,
# and a runtime launcher library (libvek.dylib) of our own for tests, the demo and benchmarks.

# Every target we compile links this for its warning flags.
add_library(tarnwick_warnings INTERFACE)
target_compile_options(tarnwick_warnings INTERFACE -Wall -Wextra -Wpedantic
                                                   $<$<BOOL:${TARNWICK_WERROR}>:-Werror>)

# The only names the launcher exports: the runtime's launcher library finds them through the
# loader. One list for the Linux dynamic list and the macOS exports file.
set(TARNWICK_LAUNCHER_EXPORTS main jvmLauncherGetAPI)

set(_tarnwick_dynlist "${CMAKE_BINARY_DIR}/applauncher.dynlist")
set(_tarnwick_exports "${CMAKE_BINARY_DIR}/applauncher.exports")
list(JOIN TARNWICK_LAUNCHER_EXPORTS ";\n  " _tarnwick_names)
file(CONFIGURE OUTPUT "${_tarnwick_dynlist}" CONTENT "{\n  ${_tarnwick_names};\n};\n")
list(TRANSFORM TARNWICK_LAUNCHER_EXPORTS PREPEND "_" OUTPUT_VARIABLE _tarnwick_mach_names)
list(JOIN _tarnwick_mach_names "\n" _tarnwick_names)
file(CONFIGURE OUTPUT "${_tarnwick_exports}" CONTENT "${_tarnwick_names}\n")

# tarnwick_launcher(<target> [SHARED_CXX_RUNTIME] [OUTPUT_DIRECTORY <dir>] [SOURCES <extra>...]):
# the launcher's main linked with the launcher library, exporting only TARNWICK_LAUNCHER_EXPORTS.
# SHARED_CXX_RUNTIME keeps the C++ runtime shared on Linux, where the shipped one links it in.
function(tarnwick_launcher target)
  cmake_parse_arguments(L "SHARED_CXX_RUNTIME" "OUTPUT_DIRECTORY" "SOURCES" ${ARGN})
  add_executable(${target} ${PROJECT_SOURCE_DIR}/src/macosx/native/applauncher/MacLauncher.cpp
                           ${L_SOURCES})
  target_link_libraries(${target} PRIVATE tarnwick tarnwick_warnings)
  if(L_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${L_OUTPUT_DIRECTORY})
  endif()
  if(APPLE)
    target_link_options(${target} PRIVATE "LINKER:-exported_symbols_list,${_tarnwick_exports}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${_tarnwick_exports}")
  else()
    target_link_options(${target} PRIVATE "LINKER:--dynamic-list=${_tarnwick_dynlist}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${_tarnwick_dynlist}")
    # On macOS the C++ library is part of the system and costs a start nothing; here loading and
    # relocating a shared libstdc++ would be most of the launcher's start-up, so it is linked in.
    # The sanitizers need the shared one to intercept it.
    if(NOT L_SHARED_CXX_RUNTIME AND NOT TARNWICK_SANITIZE)
      target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
  endif()
endfunction()

# tarnwick_vek_library(<target> <dir> <sources>...): a runtime launcher library of our own, named
# libvek.dylib as the runtime's is, alone in build/<dir> so that a bundle can copy it.
function(tarnwick_vek_library target dir)
  add_library(${target} SHARED ${ARGN})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME vek
    PREFIX lib
    SUFFIX .dylib
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${dir}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${dir})
  target_link_libraries(${target} PRIVATE tarnwick_warnings)
endfunction()
