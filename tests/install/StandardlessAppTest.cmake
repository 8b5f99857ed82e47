# The installed package says which C++ standard its headers need: an application that names none (as most CMake
# projects start) and treats warnings as errors builds against it, with g++ and with clang++. Installs the toolkit
# from BUILD_DIR into a fresh prefix under WORK_DIR and builds standardless_app there with each compiler:
#   cmake -DBUILD_DIR=<build> -DWORK_DIR=<scratch> -DGENERATOR=<gen> [-DLAUNCHER=<launcher>]
#         [-DSANITIZED=<the build's sanitizers>] [-DTOOLKIT_COMPILER=<c++>] -P StandardlessAppTest.cmake
# The application is built without the toolkit's sanitizer flags (one compiler's sanitizer runtime is not the
# other's); it runs only when the toolkit is not sanitized, as a sanitized library needs its runtime loaded first.
# ThreadSanitizer's runtime goes into executables only (a library built with it leaves its hooks for the executable
# to define), and so does every clang sanitizer's: there the application is built by the toolkit's own compiler with
# that runtime, the only one tried.
file(REMOVE_RECURSE "${WORK_DIR}")
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/InstalledApplication.cmake")

find_program(GXX_TOOL NAMES g++ g++-12 g++-13 REQUIRED)
find_program(CLANGXX_TOOL NAMES clang++ clang++-14 clang++-15 clang++-16 REQUIRED)

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix")
set(CXX_FLAGS "")
set(compilers "${GXX_TOOL}" "${CLANGXX_TOOL}")
if(SANITIZED MATCHES "thread" OR (SANITIZED AND TOOLKIT_COMPILER MATCHES "clang"))
  set(compilers "${TOOLKIT_COMPILER}")
  set(CXX_FLAGS "-fsanitize=${SANITIZED}")
endif()
foreach(compiler IN LISTS compilers)
  get_filename_component(name "${compiler}" NAME)
  set(CXX_COMPILER "${compiler}")
  set(build "${WORK_DIR}/build-${name}")
  build_installed_application("${CMAKE_CURRENT_LIST_DIR}/standardless_app" "${build}" "${WORK_DIR}/prefix")
  # The standard came from the package: the application asked for none.
  set(rules "")
  foreach(file IN ITEMS "${build}/build.ninja" "${build}/CMakeFiles/standardless_app.dir/flags.make")
    if(EXISTS "${file}")
      file(READ "${file}" rules)
    endif()
  endforeach()
  if(NOT rules MATCHES "-std=(gnu|c)\\+\\+(20|2a)")
    message(FATAL_ERROR "${name}: the application was not compiled as C++20")
  endif()
  if(NOT SANITIZED)
    run("${build}/standardless_app")
    if(NOT last_output MATCHES "posentrymode 5, as expected")
      message(FATAL_ERROR "${name}: unexpected output:\n${last_output}${last_error}")
    endif()
  endif()
  message("${name}: built with no standard of its own and warnings as errors")
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
