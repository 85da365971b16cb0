# The shared code makes no platform call: every symbol an object of src/share takes from outside
# is C++ (mangled), the compiler's and runtime's own ("__..."), or a function of ISO C. Run with
# -DNM=<nm> -DOBJECTS=<the launcher library's objects, joined with |> -DSTRIP_UNDERSCORE=ON|OFF
# (Mach-O puts "_" before every C name).
cmake_minimum_required(VERSION 3.20)
set(iso_c
  abort calloc exit fflush fprintf fputc fputs free fwrite getenv isalnum isalpha isdigit isspace
  malloc memchr memcmp memcpy memmove memset realloc snprintf stderr stdout strchr strcmp strerror
  strlen strncmp strrchr strstr strtol strtoll strtoul strtoull tolower toupper vsnprintf
  # emitted by compilers for a plain memset, copy or equality of bytes
  bcmp bzero memset_pattern16)
string(REPLACE "|" ";" objects "${OBJECTS}")
set(found "")
foreach(object IN LISTS objects)
  if(NOT object MATCHES "/share/native/")
    continue()
  endif()
  execute_process(COMMAND ${NM} -u ${object} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} -u ${object} failed")
  endif()
  string(REPLACE "\n" ";" lines "${out}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.* " "" symbol "${line}")
    if(symbol STREQUAL "")
      continue()
    endif()
    if(STRIP_UNDERSCORE)
      string(REGEX REPLACE "^_" "" symbol "${symbol}")
    endif()
    if(symbol MATCHES "^(_Z|__|_Unwind_|_GLOBAL_OFFSET_TABLE_)" OR symbol IN_LIST iso_c)
      continue()
    endif()
    get_filename_component(name ${object} NAME)
    list(APPEND found "${name}: ${symbol}")
  endforeach()
endforeach()
if(found)
  string(REPLACE ";" "\n  " found "${found}")
  message(FATAL_ERROR "calls outside ISO C in src/share (put them behind Files.h, Process.h or "
                      "another header with its code in src/unix):\n  ${found}")
endif()
