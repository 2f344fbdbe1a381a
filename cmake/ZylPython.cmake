# Finds what the Python module needs, or switches ZYL_BUILD_PYTHON off naming the Debian package:
# Debian's interpreter (ZYL_PYTHON, /usr/bin/python3 by default, not the first python3 on a PATH),
# its headers, pybind11 and NumPy. The 32-bit build needs a 32-bit interpreter: scripts/setup.sh --32
# unpacks Debian's i386 one into ZYL_PYTHON32_ROOT; without it the module builds against its headers
# if they are there, and its tests are skipped.
set(ZYL_PYTHON32_ROOT "$ENV{HOME}/.cache/zylcam/python3-i386" CACHE PATH
  "Folder holding Debian's i386 python3 packages unpacked (scripts/setup.sh --32)")
set(ZYL_PYTHON_RUN "")   # the command that runs the interpreter; empty: the tests cannot run
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(ZYL_PY32 ${ZYL_PYTHON32_ROOT}/usr/bin/python3)
  if(NOT EXISTS ${ZYL_PY32})
    zyl_switch_off(ZYL_BUILD_PYTHON "a 32-bit Python (${ZYL_PY32})" "python3:i386, unpacked by scripts/setup.sh --32")
    return()
  endif()
  set(Python_EXECUTABLE ${ZYL_PY32})
  # The unpacked interpreter finds its standard library beside it and its libraries through the folder.
  set(ZYL_PYTHON_ENV "LD_LIBRARY_PATH=${ZYL_PYTHON32_ROOT}/usr/lib/i386-linux-gnu:${ZYL_PYTHON32_ROOT}/lib/i386-linux-gnu")
else()
  set(Python_EXECUTABLE ${ZYL_PYTHON})
  set(ZYL_PYTHON_ENV "")
endif()
if(NOT EXISTS ${Python_EXECUTABLE})
  zyl_switch_off(ZYL_BUILD_PYTHON "the interpreter ${Python_EXECUTABLE}" "python3")
  return()
endif()
set(ZYL_PYTHON_RUN ${CMAKE_COMMAND} -E env ${ZYL_PYTHON_ENV} ${Python_EXECUTABLE})
find_package(Python 3 COMPONENTS Interpreter Development.Module QUIET)
if(NOT Python_Development.Module_FOUND)
  zyl_switch_off(ZYL_BUILD_PYTHON "Python's headers for ${Python_EXECUTABLE}" "python3-dev")
  return()
endif()
set(PYBIND11_FINDPYTHON ON)
find_package(pybind11 CONFIG QUIET)
if(NOT pybind11_FOUND)
  zyl_switch_off(ZYL_BUILD_PYTHON "pybind11" "pybind11-dev")
  return()
endif()
execute_process(COMMAND ${ZYL_PYTHON_RUN} -c "import numpy" RESULT_VARIABLE ZYL_NUMPY_MISSING
  OUTPUT_QUIET ERROR_QUIET)
if(ZYL_NUMPY_MISSING)
  zyl_switch_off(ZYL_BUILD_PYTHON "NumPy for ${Python_EXECUTABLE}" "python3-numpy")
  return()
endif()
execute_process(COMMAND ${ZYL_PYTHON_RUN} -c "import pytest" RESULT_VARIABLE ZYL_PYTEST_MISSING
  OUTPUT_QUIET ERROR_QUIET)
if(ZYL_PYTEST_MISSING AND ZYL_BUILD_TESTS)
  message(WARNING "the Python module's tests are off: pytest was not found for ${Python_EXECUTABLE} "
                  "(Debian package python3-pytest)")
endif()
