# Install rules. Components: zylcam (library, headers, CMake package, zylcam.pc), sim (simulated
# platform, its headers and zylcam-sim.pc), tools (bin/zylcam). Everything is found relative to the
# install prefix, so the tree works wherever `cmake --install --prefix` puts it.
include(CMakePackageConfigHelpers)
set(ZYL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zylcam)
set(ZYL_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${ZYL_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zylcam COMPONENT zylcam)
install(TARGETS zylcam EXPORT zylcamTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT zylcam
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT zylcam)
install(EXPORT zylcamTargets NAMESPACE zylcam:: DESTINATION ${ZYL_CMAKE_DIR} COMPONENT zylcam)

configure_package_config_file(cmake/zylcamConfig.cmake.in ${PROJECT_BINARY_DIR}/zylcamConfig.cmake
  INSTALL_DESTINATION ${ZYL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zylcamConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zylcamConfig.cmake ${PROJECT_BINARY_DIR}/zylcamConfigVersion.cmake
  DESTINATION ${ZYL_CMAKE_DIR} COMPONENT zylcam)

# pkg-config: the prefix is the .pc file's own folder, climbed to the install prefix.
file(RELATIVE_PATH ZYL_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ZYL_PC_TO_PREFIX "\${pcfiledir}/${ZYL_PC_TO_PREFIX}")
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(ZYL_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(ZYL_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
# The platform a host links with the library: the simulator beside it, or the vendor libraries' paths.
# Named in Libs rather than as a required package, so that the simulator's control API stays off a
# library host's include path.
if(TARGET zylcam_sim)
  set(ZYL_PC_PLATFORM_LIBS " -lzylcam_sim")
else()
  list(JOIN ZYL_PLATFORM_LIBS " " ZYL_PC_PLATFORM_LIBS)
  set(ZYL_PC_PLATFORM_LIBS " ${ZYL_PC_PLATFORM_LIBS}")
endif()
configure_file(cmake/zylcam.pc.in ${PROJECT_BINARY_DIR}/zylcam.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zylcam.pc DESTINATION ${ZYL_PC_DIR} COMPONENT zylcam)

if(TARGET zylcam_sim)
  install(FILES ${ZYL_SIM_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zylcam-sim COMPONENT sim)
  install(TARGETS zylcam_sim EXPORT zylcamSimTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sim)
  install(EXPORT zylcamSimTargets NAMESPACE zylcam:: DESTINATION ${ZYL_CMAKE_DIR} COMPONENT sim)
  configure_file(cmake/zylcam-sim.pc.in ${PROJECT_BINARY_DIR}/zylcam-sim.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/zylcam-sim.pc DESTINATION ${ZYL_PC_DIR} COMPONENT sim)
endif()
