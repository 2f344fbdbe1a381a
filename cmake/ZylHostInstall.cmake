# Install rules of the host layer (component host): its library and headers, a CMake package
# (find_package(zylcam-host) giving zylcam::host, which brings zylcam::zylcam) and zylcam-host.pc.
# Included after ZylInstall.cmake, whose folders and pkg-config prefix it shares.
install(FILES ${ZYL_HOST_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zylcam-host COMPONENT host)
install(TARGETS zylcam_host EXPORT zylcamHostTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT host
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT host)
install(EXPORT zylcamHostTargets NAMESPACE zylcam:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zylcam-host
  COMPONENT host)
configure_package_config_file(cmake/zylcam-hostConfig.cmake.in ${PROJECT_BINARY_DIR}/zylcam-hostConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zylcam-host)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zylcam-hostConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zylcam-hostConfig.cmake ${PROJECT_BINARY_DIR}/zylcam-hostConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zylcam-host COMPONENT host)
# What a static link needs beside the host library: the image files' libraries, and blosc for OME-Zarr.
set(ZYL_HOST_PC_PRIVATE "")
if(ZYL_HOST_FILES)
  string(APPEND ZYL_HOST_PC_PRIVATE "-ltiff -lpng")
endif()
if(ZYL_HOST_ZARR)
  string(APPEND ZYL_HOST_PC_PRIVATE " -lblosc -pthread")
endif()
configure_file(cmake/zylcam-host.pc.in ${PROJECT_BINARY_DIR}/zylcam-host.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zylcam-host.pc DESTINATION ${ZYL_PC_DIR} COMPONENT host)
