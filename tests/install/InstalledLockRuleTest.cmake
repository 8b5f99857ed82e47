# The installed libraries never abort on a broken lock rule (the project's own test binaries do): installs the
# toolkit from BUILD_DIR into a fresh prefix under WORK_DIR, builds lock_rule_app against it as an application
# would, runs it, and checks it ran every wait and said so once on standard error:
#   cmake -DBUILD_DIR=<build> -DWORK_DIR=<scratch> -DGENERATOR=<gen> -DCXX_COMPILER=<c++> [-DCXX_FLAGS=<flags>]
#         [-DLAUNCHER=<launcher>] -P InstalledLockRuleTest.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}\nfailed (${status}):\n${out}${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
  set(last_error "${err}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix")
set(configure ${CMAKE_COMMAND} -S "${CMAKE_CURRENT_LIST_DIR}/lock_rule_app" -B "${WORK_DIR}/build" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" -DCMAKE_BUILD_TYPE=Release)
if(CXX_FLAGS)
  list(APPEND configure "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${CXX_FLAGS}")
endif()
if(LAUNCHER)
  list(APPEND configure "-DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER}")
endif()
run(${configure})
run(${CMAKE_COMMAND} --build "${WORK_DIR}/build")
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
