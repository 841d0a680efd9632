# Compiler warnings and sanitizers, always set per target, never for a whole folder.  Included by
# the project and by every part that also builds alone (the engines, the fuzz projects), so that
# each of them builds with the same flags.
include_guard(GLOBAL)

# Warnings stop the project's own builds; a build with another compiler or with sanitizers, whose
# warnings the code was not written against, may turn that off.
option(TAVILORNE_WERROR "Treat compiler warnings as errors" ON)

# tavilorne_warnings(TARGET...): the project's warnings on the targets' own sources.
function(tavilorne_warnings)
  set(flags -Wall -Wextra)
  if(TAVILORNE_WERROR)
    list(APPEND flags -Werror)
  endif()
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE ${flags})
  endforeach()
endfunction()

# tavilorne_sanitizers(TARGET): AddressSanitizer and UndefinedBehaviorSanitizer on the target's
# sources, and on whatever links it.  Undefined behaviour stops the program where it happens, so a
# finding can never scroll past as a warning.
function(tavilorne_sanitizers target)
  target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -g -O1)
  target_link_options(${target} PUBLIC -fsanitize=address,undefined)
endfunction()
