# Compiler warnings and sanitizers shared by every target of the project.
add_library(project_options INTERFACE)
target_compile_options(project_options INTERFACE -Wall -Wextra -Wpedantic)
if(WERROR)
  target_compile_options(project_options INTERFACE -Werror)
endif()
if(SANITIZE)
  target_compile_options(project_options INTERFACE -fsanitize=${SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(project_options INTERFACE -fsanitize=${SANITIZE})
  if(SANITIZE MATCHES "undefined")
    # Neither compiler's "undefined" group includes it: a double converted to an integer it does not fit.
    target_compile_options(project_options INTERFACE -fsanitize=float-cast-overflow)
    target_link_options(project_options INTERFACE -fsanitize=float-cast-overflow)
  endif()
  # Sanitized builds check, they are not measured: -O1 and line tables only build much faster and still give
  # reports with file and line.
  option(SANITIZE_QUICK_BUILD "Build sanitized code at -O1 with line tables only (-g1)" ON)
  if(SANITIZE_QUICK_BUILD)
    target_compile_options(project_options INTERFACE -O1 -g1)
  endif()
endif()
if(SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC's flow analysis under sanitizer instrumentation reports uninitialised reads inside the standard library
  # (std::regex, std::optional) that are not there.
  target_compile_options(project_options INTERFACE -Wno-maybe-uninitialized)
endif()

# A clang build for long fuzzing runs: instrument the libraries for coverage as well, not just the fuzz entry points.
option(FUZZING "Instrument every target for libFuzzer coverage (clang)" OFF)
if(FUZZING)
  target_compile_options(project_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined,float-cast-overflow)
  target_link_options(project_options INTERFACE -fsanitize=address,undefined,float-cast-overflow)
endif()

# Clang checks the lock annotations (GUARDED_BY, REQUIRES, ...) of platform/core/ThreadAnnotations.h at compile time.
# State marked GUARDED_BY is taken through platform::MutexLock / RecursiveMutexLock, which the analysis follows
# (std::lock_guard carries no annotations).
option(THREAD_SAFETY_ANALYSIS "With clang, treat lock-annotation violations (-Wthread-safety) as errors" ON)
if(THREAD_SAFETY_ANALYSIS AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(project_options INTERFACE -Wthread-safety -Werror=thread-safety)
endif()
