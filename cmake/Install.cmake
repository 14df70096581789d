include(CMakePackageConfigHelpers)

install(TARGETS VslHost vsl_protocol VslSdkCommon VslEmulator
  EXPORT VslSdkCommonTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/VslSdkCommon DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY host/include/vslhost DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY emulator/include/vslemu DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY protocol/vslproto DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET vsl)
  install(TARGETS vsl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # vsl's library operations, beside libVslEmulator.so, where the control
  # dispatcher of any owner looks for them. Not part of the CMake package.
  install(TARGETS VslToolCommands LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

install(EXPORT VslSdkCommonTargets
  NAMESPACE VslSdkCommon::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/VslSdkCommon)
configure_package_config_file(cmake/VslSdkCommonConfig.cmake.in
  ${CMAKE_BINARY_DIR}/VslSdkCommonConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/VslSdkCommon)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/VslSdkCommonConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/VslSdkCommonConfig.cmake ${CMAKE_BINARY_DIR}/VslSdkCommonConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/VslSdkCommon)

# The prefix is found from the file's own place (pkg-config's pcfiledir), so
# the file is right for any install prefix and after the tree is moved.
file(RELATIVE_PATH VSL_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" VSL_PC_TO_PREFIX "${VSL_PC_TO_PREFIX}")
configure_file(cmake/vslsdkcommon.pc.in ${CMAKE_BINARY_DIR}/vslsdkcommon.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/vslsdkcommon.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
