# The simulator's sources by part, for every build that compiles them (the simulated platform, the
# stand-ins of the vendor libraries, the fuzz targets). Set ZYL_SIM_DIR to this folder first.
#   camera/  the simulated cameras and the Camera Link serial line they sit on
#   board/   the simulated boards behind the grabber SDK, with the frames they write
#   replay/  a recorded trace played back in place of both models
#   rig/     what holds the parts together: the rig description, the default rig, the platform lock,
#            kept settings
# The SDK half is board/ and the SDK's replay; everything else is the serial half. The stand-ins
# build the two halves as two libraries, the way the vendor's serial and SDK libraries come.
file(GLOB ZYL_SIM_SOURCES CONFIGURE_DEPENDS ${ZYL_SIM_DIR}/*.cpp ${ZYL_SIM_DIR}/*/*.cpp)
file(GLOB ZYL_SIM_SDK_SOURCES CONFIGURE_DEPENDS ${ZYL_SIM_DIR}/board/*.cpp ${ZYL_SIM_DIR}/replay/*sdk*.cpp)
set(ZYL_SIM_SERIAL_SOURCES ${ZYL_SIM_SOURCES})
list(REMOVE_ITEM ZYL_SIM_SERIAL_SOURCES ${ZYL_SIM_SDK_SOURCES})
# The parts include each other's internal headers by name.
set(ZYL_SIM_INCLUDE_DIRS ${ZYL_SIM_DIR} ${ZYL_SIM_DIR}/camera ${ZYL_SIM_DIR}/board ${ZYL_SIM_DIR}/replay
    ${ZYL_SIM_DIR}/rig)
