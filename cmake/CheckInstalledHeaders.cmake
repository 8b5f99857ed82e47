# Checks of the installed package, included by InstallTest.cmake with PREFIX set to the install prefix:
#   - nothing is installed under a tests/ path (what the simulators need is installed with them, under tools/);
#   - every function an installed header declares links: namespace-scope functions and class members alike
#     (static and non-static member functions, constructors, destructors, operators), unless the header defines it
#     (a body, inline, constexpr, defaulted, deleted, pure) or it is a template. Such a function must be exported by
#     an installed shared library (its dynamic symbols) or defined by an installed static archive (the simulators);
#     otherwise an application calling it does not link. The declarations come from clang's AST of one file that
#     includes every installed header, compared by mangled name (the Itanium C++ ABI, which clang and GCC share)
#     with the symbols of the installed libraries (UnexportedDeclarations.awk).
file(GLOB_RECURSE installed_files RELATIVE "${PREFIX}" "${PREFIX}/*")
foreach(path IN LISTS installed_files)
  if(path MATCHES "(^|/)tests/")
    message(FATAL_ERROR "installed under a tests path: ${path}")
  endif()
endforeach()

find_program(NM_TOOL nm REQUIRED)
find_program(AWK_TOOL NAMES mawk awk gawk REQUIRED)
find_program(GREP_TOOL grep REQUIRED)
find_program(CLANGXX_TOOL NAMES clang++ clang++-14 clang++-15 clang++-16 REQUIRED)
find_program(CXXFILT_TOOL c++filt)

get_filename_component(check_dir "${PREFIX}" DIRECTORY)
set(check_dir "${check_dir}/header-check")
file(REMOVE_RECURSE "${check_dir}")
file(MAKE_DIRECTORY "${check_dir}")

# What an application can link: the shared libraries' dynamic symbols and the archives' global ones.
file(GLOB_RECURSE shared_libraries "${PREFIX}/lib*/*.so")
file(GLOB_RECURSE archives "${PREFIX}/lib*/*.a")
if(NOT shared_libraries)
  message(FATAL_ERROR "no shared library is installed under ${PREFIX}")
endif()
function(list_symbols option files)
  if(files)
    execute_process(COMMAND "${NM_TOOL}" --defined-only ${option} ${files} OUTPUT_VARIABLE listed
                    RESULT_VARIABLE status ERROR_VARIABLE error)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "nm --defined-only ${option} failed:\n${error}")
    endif()
    set(symbols "${symbols}${listed}" PARENT_SCOPE)
  endif()
endfunction()
set(symbols "")
list_symbols(-D "${shared_libraries}")
list_symbols(-g "${archives}")
file(WRITE "${check_dir}/symbols.txt" "${symbols}")

set(include_dir "${PREFIX}/include")
file(GLOB_RECURSE headers RELATIVE "${include_dir}" "${include_dir}/*.h")
list(SORT headers)
set(includes "")
foreach(header IN LISTS headers)
  string(APPEND includes "#include \"${header}\"\n")
endforeach()
file(WRITE "${check_dir}/headers.cpp" "${includes}")

# The dump is large (the standard library's declarations included), so it is streamed and cut down to the lines
# the script reads.
execute_process(
  COMMAND "${CLANGXX_TOOL}" -std=c++20 -fsyntax-only "-I${include_dir}" -Xclang -ast-dump=json
          "${check_dir}/headers.cpp"
  COMMAND "${GREP_TOOL}" -E "^ *\"(kind|file|includedFrom|range|mangledName|name|isImplicit|inline|pure|constexpr|explicitlyDeleted|explicitlyDefaulted|storageClass)\": "
  COMMAND "${AWK_TOOL}" -v "prefix=${include_dir}/" -f "${CMAKE_CURRENT_LIST_DIR}/UnexportedDeclarations.awk"
          "${check_dir}/symbols.txt" -
  OUTPUT_FILE "${check_dir}/unexported.txt" ERROR_VARIABLE error RESULTS_VARIABLE statuses)
foreach(status IN LISTS statuses)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "listing the installed headers' declarations failed (${statuses}):\n${error}")
  endif()
endforeach()

if(CXXFILT_TOOL)
  execute_process(COMMAND "${CXXFILT_TOOL}" INPUT_FILE "${check_dir}/unexported.txt" OUTPUT_VARIABLE unexported)
else()
  file(READ "${check_dir}/unexported.txt" unexported)
endif()
string(STRIP "${unexported}" unexported)
if(unexported)
  string(REPLACE ";" "\\;" unexported "${unexported}")
  string(REPLACE "\n" ";" unexported "${unexported}")
  list(SORT unexported)
  list(LENGTH unexported count)
  list(JOIN unexported "\n  " listed)
  string(REPLACE "\t" ": " listed "${listed}")
  message(FATAL_ERROR "installed headers declare functions no installed library exports (${count}):\n  ${listed}")
endif()
file(REMOVE_RECURSE "${check_dir}")
