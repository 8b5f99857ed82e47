# The installed-package check (cmake/CheckInstalledHeaders.cmake) on a small prefix: the fixture header and a
# library built from Definitions.cpp with hidden visibility. The check must fail and name exactly the functions
# the header declares that the library does not export, listed here by hand from the two fixture files.
#   cmake -DSOURCE_DIR=<toolkit source> -DWORK_DIR=<scratch folder> -DCXX_COMPILER=<c++> -P CheckInstalledHeadersTest.cmake
set(expected
    "fixture/Declarations.h: fixture::Hidden::Hidden()"
    "fixture/Declarations.h: fixture::Hidden::~Hidden()"
    "fixture/Declarations.h: fixture::Hidden::member() const"
    "fixture/Declarations.h: fixture::Hidden::count()"
    "fixture/Declarations.h: fixture::Hidden::operator<(fixture::Hidden const&) const"
    "fixture/Declarations.h: fixture::Hidden::operator int() const"
    "fixture/Declarations.h: fixture::Hidden::hook()"
    "fixture/Declarations.h: fixture::operator==(fixture::Hidden const&, fixture::Hidden const&)"
    "fixture/Declarations.h: fixture::Mixed::unmarked() const"
    "fixture/Declarations.h: fixture::Orphan::never()"
    "fixture/Declarations.h: fixture::hiddenFunction()")

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
file(COPY "${CMAKE_CURRENT_LIST_DIR}/fixture/include" DESTINATION "${prefix}")
file(MAKE_DIRECTORY "${prefix}/lib")
execute_process(COMMAND "${CXX_COMPILER}" -std=c++20 -shared -fPIC -fvisibility=hidden "-I${prefix}/include"
                        -o "${prefix}/lib/libfixture.so" "${CMAKE_CURRENT_LIST_DIR}/fixture/Definitions.cpp"
                RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building the fixture library failed:\n${error}")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" "-DPREFIX=${prefix}" -P "${SOURCE_DIR}/cmake/CheckInstalledHeaders.cmake"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE error)
if(status EQUAL 0)
  message(FATAL_ERROR "the check passed a header whose hidden members do not link:\n${output}${error}")
endif()
string(REGEX MATCHALL "fixture/Declarations\\.h: [^\n]*" found "${error}")
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  list(JOIN found "\n  " found_text)
  list(JOIN expected "\n  " expected_text)
  message(FATAL_ERROR "the check named\n  ${found_text}\nwhere it should name\n  ${expected_text}\n\n${error}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
