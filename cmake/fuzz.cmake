# libFuzzer targets, built with clang under the sanitizers when a project is configured with
# TAVILORNE_FUZZ=ON, and run by scripts/fuzz.sh.  The build folder's fuzz-targets.txt names every
# target, one a line: its program and the longest input it is given.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/warnings.cmake)

option(TAVILORNE_FUZZ "Build the libFuzzer targets (clang only) instead of the tests" OFF)
if(TAVILORNE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TAVILORNE_FUZZ needs clang (set CMAKE_CXX_COMPILER=clang++)")
  endif()
  function(tavilorne_fuzz_write_list)
    get_property(lines GLOBAL PROPERTY TAVILORNE_FUZZ_TARGETS)
    list(JOIN lines "\n" text)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets.txt CONTENT "${text}\n")
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tavilorne_fuzz_write_list)
endif()

# tavilorne_fuzz_library(TARGET): a library that fuzz targets link, with coverage for the fuzzer.
function(tavilorne_fuzz_library target)
  tavilorne_sanitizers(${target})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
endfunction()

# tavilorne_fuzz_target(NAME SOURCES file... [LINK library...] [INCLUDE folder...] [MAX_LEN bytes])
# MAX_LEN is the longest input the fuzzer makes (64 KiB unless given).
function(tavilorne_fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 fuzz "" "MAX_LEN" "SOURCES;LINK;INCLUDE")
  if(NOT fuzz_MAX_LEN)
    set(fuzz_MAX_LEN 65536)
  endif()
  add_executable(${name} ${fuzz_SOURCES})
  target_include_directories(${name} PRIVATE ${fuzz_INCLUDE})
  target_link_libraries(${name} PRIVATE ${fuzz_LINK})
  tavilorne_warnings(${name})
  tavilorne_sanitizers(${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY TAVILORNE_FUZZ_TARGETS "$<TARGET_FILE:${name}> ${fuzz_MAX_LEN}")
endfunction()
