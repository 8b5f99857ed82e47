# The simulated world as an optional part of the installed package, for examples and application tests, never for
# shipping: the simulated HALVEK and Corvane readers (tools/halvek, tools/corvane), the simulated gateway
# (tools/gateway) and the local HTTPS server it runs on (tools/server). An application asks for it with
#   find_package(CardPaymentToolkit COMPONENTS Simulators)
# and links CardPaymentToolkit::Simulators. Installed with the component "simulators"; needs the test build.
if(NOT TARGET test_support_server OR NOT TARGET tool_halvek OR NOT TARGET tool_corvane OR NOT TARGET tool_gateway)
  return()
endif()
include(GNUInstallDirs)

set_target_properties(tool_halvek PROPERTIES EXPORT_NAME SimHalvekReader)
set_target_properties(tool_corvane PROPERTIES EXPORT_NAME SimCorvaneReader)
set_target_properties(tool_gateway PROPERTIES EXPORT_NAME SimGateway)
set_target_properties(test_support_server PROPERTIES EXPORT_NAME SimHttpsServer)
add_library(simulators INTERFACE)
set_target_properties(simulators PROPERTIES EXPORT_NAME Simulators)
target_link_libraries(simulators INTERFACE tool_halvek tool_corvane tool_gateway test_support_server)
# Their headers, like the libraries', need C++20: an application linking them is compiled as C++20 (or later).
foreach(target tool_halvek tool_corvane tool_gateway test_support_server simulators)
  target_include_directories(${target} INTERFACE "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
  target_compile_features(${target} INTERFACE cxx_std_20)
endforeach()

install(TARGETS tool_halvek tool_corvane tool_gateway test_support_server simulators
        EXPORT CardPaymentToolkitSimulatorsTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT simulators)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/tools/halvek" "${PROJECT_SOURCE_DIR}/tools/corvane"
                  "${PROJECT_SOURCE_DIR}/tools/gateway" "${PROJECT_SOURCE_DIR}/tools/server"
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tools COMPONENT simulators FILES_MATCHING PATTERN "*.h")
install(EXPORT CardPaymentToolkitSimulatorsTargets NAMESPACE CardPaymentToolkit::
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/cmake/CardPaymentToolkit" COMPONENT simulators)
