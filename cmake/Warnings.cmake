# Compiler warnings and sanitizers shared by every target of the project.
add_library(project_options INTERFACE)
target_compile_options(project_options INTERFACE -Wall -Wextra -Wpedantic)
if(WERROR)
  target_compile_options(project_options INTERFACE -Werror)
endif()
if(SANITIZE)
  target_compile_options(project_options INTERFACE -fsanitize=${SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(project_options INTERFACE -fsanitize=${SANITIZE})
endif()
if(SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC's flow analysis under sanitizer instrumentation reports uninitialised reads inside the standard library
  # (std::regex, std::optional) that are not there.
  target_compile_options(project_options INTERFACE -Wno-maybe-uninitialized)
endif()

# A clang build for long fuzzing runs: instrument the libraries for coverage as well, not just the fuzz entry points.
option(FUZZING "Instrument every target for libFuzzer coverage (clang)" OFF)
if(FUZZING)
  target_compile_options(project_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined)
  target_link_options(project_options INTERFACE -fsanitize=address,undefined)
endif()

# Clang checks the lock annotations (GUARDED_BY, REQUIRES, ...) of platform/core/ThreadAnnotations.h at compile time.
option(THREAD_SAFETY_ANALYSIS "With clang, treat lock-annotation violations (-Wthread-safety) as errors" ON)
if(THREAD_SAFETY_ANALYSIS AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(project_options INTERFACE -Wthread-safety -Werror=thread-safety)
endif()
