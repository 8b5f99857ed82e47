# For the scripts that check an installed toolkit as an application meets it (cmake -P): run() runs a command and
# fails the script with its output if it fails (its standard output and error are left in last_output and
# last_error); build_installed_application() configures and builds the CMake project in SOURCE into BUILD against
# the toolkit installed in PREFIX, with the caller's GENERATOR, CXX_COMPILER, and optionally CXX_FLAGS and LAUNCHER
# (the sanitizer flags and compiler launcher of the toolkit's build, which the application must share).
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}\nfailed (${status}):\n${out}${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
  set(last_error "${err}" PARENT_SCOPE)
endfunction()

function(build_installed_application source build prefix)
  set(configure ${CMAKE_COMMAND} -S "${source}" -B "${build}" -G "${GENERATOR}" "-DCMAKE_PREFIX_PATH=${prefix}"
      "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" -DCMAKE_BUILD_TYPE=Release)
  if(CXX_FLAGS)
    list(APPEND configure "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${CXX_FLAGS}")
  endif()
  if(LAUNCHER)
    list(APPEND configure "-DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER}")
  endif()
  run(${configure})
  run(${CMAKE_COMMAND} --build "${build}")
endfunction()
