# `cmake --install` puts the four libraries, the platform library they share, their headers (under the same
# folders they are included by: "reader_manager/VarneloMaster.h") and a CMake package under a prefix, so an
# application finds them with find_package(CardPaymentToolkit) and links CardPaymentToolkit::Varnelo and friends.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(toolkit_package CardPaymentToolkit)
set(toolkit_cmake_dir "${CMAKE_INSTALL_LIBDIR}/cmake/${toolkit_package}")

# Each library finds the ones it links beside itself.
set_target_properties(platform Telvora Drennik Morvask Varnelo PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS platform Telvora Drennik Morvask Varnelo
        EXPORT ${toolkit_package}Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Headers of helpers a library keeps to itself (its functions are not exported, so an application including one
# could not link) stay out of the package; no installed header includes them.
set(toolkit_internal_headers
    platform/core/detail/Context.h
    platform/core/detail/CurrentThread.h
    platform/core/detail/ExitOnThisThread.h
    platform/http/detail/Transfer.h
    platform/sim/Scheduler.h
    platform/sim/Door.h
    platform/ble/sim/RadioCore.h
    gateway_client/core/TelvoraMoney.h
    gateway_client/core/TelvoraURLEncoding.h
    gateway_client/core/TelvoraRedaction.h
    gateway_client/core/TelvoraCredentials.h
    reader_manager/VarneloCardBrand.h
    reader_manager/VarneloCardData.h
    reader_manager/VarneloLogRedaction.h
    reader_manager/VarneloReaderTurns.h
    reader_manager/VarneloTransactionData.h
    reader_manager/VarneloTxnOutcome.h
    drivers/halvek/sdk/emv/ZazEvezov3_TransactionReplyRowsImpl.h
    drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_Intake.h
    drivers/corvane/sdk/device/DUV_CardState.h
    drivers/corvane/sdk/device/DUV_CommandTable.h
    drivers/corvane/sdk/device/DUV_DeviceState.h
    drivers/corvane/sdk/device/DUV_Dispatcher.h
    drivers/corvane/sdk/device/DUV_DispatcherState.h
    drivers/corvane/sdk/device/DUV_EmvConfigExchange.h
    drivers/corvane/sdk/device/DUV_PromptFiles.h
    drivers/corvane/sdk/device/DUV_TransactionState.h
    drivers/corvane/sdk/device/DUV_TransactionSupport.h)
set(toolkit_header_exclusions "")
foreach(header IN LISTS toolkit_internal_headers)
  string(REPLACE "." "\\." header "${header}")
  list(APPEND toolkit_header_exclusions REGEX "/${header}$" EXCLUDE)
endforeach()
foreach(folder platform gateway_client reader_manager drivers)
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/${folder}" DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
          FILES_MATCHING PATTERN "*.h" ${toolkit_header_exclusions})
endforeach()
install(EXPORT ${toolkit_package}Targets NAMESPACE ${toolkit_package}:: DESTINATION ${toolkit_cmake_dir})

configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/${toolkit_package}Config.cmake.in"
                              "${PROJECT_BINARY_DIR}/${toolkit_package}Config.cmake"
                              INSTALL_DESTINATION ${toolkit_cmake_dir})
write_basic_package_version_file("${PROJECT_BINARY_DIR}/${toolkit_package}ConfigVersion.cmake"
                                 COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/${toolkit_package}Config.cmake"
              "${PROJECT_BINARY_DIR}/${toolkit_package}ConfigVersion.cmake"
        DESTINATION ${toolkit_cmake_dir})
