# The installed libraries never abort on a broken lock rule (the project's own test binaries do): installs the
# toolkit from BUILD_DIR into a fresh prefix under WORK_DIR, builds lock_rule_app against it as an application
# would, runs it, and checks it ran every wait and said so once on standard error:
#   cmake -DBUILD_DIR=<build> -DWORK_DIR=<scratch> -DGENERATOR=<gen> -DCXX_COMPILER=<c++> [-DCXX_FLAGS=<flags>]
#         [-DLAUNCHER=<launcher>] -P InstalledLockRuleTest.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/InstalledApplication.cmake")

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix")
build_installed_application("${CMAKE_CURRENT_LIST_DIR}/lock_rule_app" "${WORK_DIR}/build" "${WORK_DIR}/prefix")
run("${WORK_DIR}/build/lock_rule_app")
if(NOT last_output MATCHES "waits that went on: 3")
  message(FATAL_ERROR "unexpected output:\n${last_output}${last_error}")
endif()
string(REGEX MATCHALL "lock rule broken" reports "${last_error}")
list(LENGTH reports count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "the broken rule was reported ${count} times, not once:\n${last_error}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
