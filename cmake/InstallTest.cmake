# Installs the toolkit from BUILD_DIR into a fresh prefix under WORK_DIR, checks it (CheckInstalledHeaders.cmake),
# builds the card payment example there as a separate CMake project with find_package, and runs it and
# read_records (the installed record headers used from an application's own code): cmake -P InstallTest.cmake with
# BUILD_DIR, SOURCE_DIR, WORK_DIR, GENERATOR, CXX_COMPILER, and optionally CXX_FLAGS and LAUNCHER (the sanitizer
# flags and the compiler launcher of the toolkit's build, which the application must share).
file(REMOVE_RECURSE "${WORK_DIR}")
include("${CMAKE_CURRENT_LIST_DIR}/InstalledApplication.cmake")

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix")
set(PREFIX "${WORK_DIR}/prefix")
include("${CMAKE_CURRENT_LIST_DIR}/CheckInstalledHeaders.cmake")
build_installed_application("${SOURCE_DIR}/examples/card_payment" "${WORK_DIR}/build" "${WORK_DIR}/prefix")
run("${WORK_DIR}/build/read_records")
message("${last_output}")
# The application's own test binary, run whole: a payment in each of several worlds on each maker's reader.
if(EXISTS "${WORK_DIR}/build/two_payments_test")
  run("${WORK_DIR}/build/two_payments_test")
endif()
# And the one that keeps its thread, queues and the shared manager from test to test, run whole.
if(EXISTS "${WORK_DIR}/build/kept_across_tests_test")
  run("${WORK_DIR}/build/kept_across_tests_test")
  string(REGEX MATCH "\\[  PASSED  \\] [0-9]+ tests?" passed "${last_output}")
  message("kept_across_tests_test: ${passed}")
endif()
run("${WORK_DIR}/build/card_payment" --amount 3.21)
if(NOT last_output MATCHES "amount +3\\.21 USD" OR NOT last_output MATCHES "result +APPROVED")
  message(FATAL_ERROR "unexpected receipt:\n${last_output}")
endif()
# The program ran on the installed libraries, not on the build tree's.
file(GET_RUNTIME_DEPENDENCIES EXECUTABLES "${WORK_DIR}/build/card_payment" RESOLVED_DEPENDENCIES_VAR libs
     PRE_INCLUDE_REGEXES "Varnelo" PRE_EXCLUDE_REGEXES ".*")
foreach(lib IN LISTS libs)
  if(NOT lib MATCHES "^${WORK_DIR}/prefix/")
    message(FATAL_ERROR "the example loaded ${lib}, outside the installed prefix")
  endif()
endforeach()
message("${last_output}")
file(REMOVE_RECURSE "${WORK_DIR}")
