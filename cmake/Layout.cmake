# Maps a test, fuzz or benchmark source to what it links, by the folder it mirrors, so that each subsystem's
# tests build and fail apart from the others':
#   platform/...        -> platform
#   gateway_client/...  -> Telvora, tool_gateway
#   drivers/halvek/...  -> Drennik, tool_halvek
#   drivers/corvane/... -> Morvask, tool_corvane
#   drivers/common/...  -> Drennik, Morvask (the vocabulary both driver libraries compile in)
#   reader_manager/...  -> Varnelo, tool_halvek, tool_corvane
#   anything else       -> all of the above
# The libraries export only their public classes. A test of a helper they keep hidden is listed in
# tests_of_internals (by source name) and links that library's objects statically instead of the shared library.
set(tests_of_internals
  gateway_settings_test telvora_utilities_test telvora_coding_test
  varnelo_card_logic_test varnelo_redaction_fuzz)
# Driver tests that run the card-reader manager on top of the driver (whole-path tests) link it as well.
set(tests_with_reader_manager halvek_card_read_e2e_test)

function(link_by_layout target relpath)
  get_filename_component(source_name "${relpath}" NAME_WE)
  set(libs "")
  if(relpath MATCHES "^platform/")
    set(libs platform)
  elseif(relpath MATCHES "^gateway_client/")
    set(libs Telvora tool_gateway)
  elseif(relpath MATCHES "^drivers/halvek/")
    set(libs Drennik tool_halvek)
    if(source_name IN_LIST tests_with_reader_manager)
      list(APPEND libs Varnelo)
    endif()
  elseif(relpath MATCHES "^drivers/common/")
    set(libs Drennik Morvask)
  elseif(relpath MATCHES "^drivers/corvane/")
    set(libs Morvask tool_corvane)
  elseif(relpath MATCHES "^reader_manager/")
    set(libs Varnelo tool_halvek tool_corvane)
  else()
    set(libs Varnelo Telvora Drennik Morvask tool_halvek tool_corvane tool_gateway)
  endif()
  if(source_name IN_LIST tests_of_internals)
    list(TRANSFORM libs REPLACE "^(Telvora|Varnelo)$" "\\1_internals")
    list(REMOVE_ITEM libs tool_gateway)
  endif()
  foreach(lib IN LISTS libs)
    if(TARGET ${lib})
      target_link_libraries(${target} PRIVATE ${lib})
    endif()
  endforeach()
endfunction()
