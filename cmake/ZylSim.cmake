# The simulated platform: one shared library implementing the Camera Link serial API and the grabber
# SDK, with its control API (zyl_sim.h, zyl_sim_board.h) for tests and tools.
set(ZYL_SIM_DIR ${PROJECT_SOURCE_DIR}/sim)
include(${ZYL_SIM_DIR}/sources.cmake)
set(ZYL_SIM_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/sim/zyl_sim.h ${PROJECT_SOURCE_DIR}/sim/zyl_sim_board.h)
foreach(h IN LISTS ZYL_SIM_PUBLIC_HEADERS)
  get_filename_component(name ${h} NAME)
  configure_file(${h} ${ZYL_STAGED_INCLUDE}/zylcam-sim/${name} COPYONLY)
endforeach()

add_library(zylcam_sim SHARED ${ZYL_SIM_SOURCES})
add_library(zylcam::sim ALIAS zylcam_sim)
# The simulator's headers build on the protocol and platform headers of the library.
target_include_directories(zylcam_sim
  PRIVATE ${ZYL_SIM_INCLUDE_DIRS} ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/platform
  INTERFACE
    $<BUILD_INTERFACE:${ZYL_STAGED_INCLUDE}/zylcam-sim>
    $<BUILD_INTERFACE:${ZYL_STAGED_INCLUDE}/zylcam>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/zylcam-sim>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/zylcam>)
# The replay reads traces through the trace module.
target_link_libraries(zylcam_sim PRIVATE zylcam_trace)
set_target_properties(zylcam_sim PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR} EXPORT_NAME sim)
