# Finds what the Python module needs, or switches ZYL_BUILD_PYTHON off naming the Debian package:
# Debian's interpreter (ZYL_PYTHON, /usr/bin/python3 by default, not the first python3 on a PATH),
# its headers, pybind11 and NumPy. The 32-bit build needs a 32-bit interpreter: scripts/setup.sh --32
# unpacks Debian's i386 one into ZYL_PYTHON32_ROOT, with a wrapper usr/bin/python3 that runs it on
# that folder's libraries; the module builds against the headers unpacked beside it.
# What an interpreter that loads the module needs in a sanitizer build: the interpreter is not built
# with the sanitizers, so their runtimes are preloaded into it (its own allocations, kept until exit,
# are not reported as leaks). For every test that imports the module.
set(ZYL_PY_SANITIZER_ENV "")
if(ZYL_SANITIZE STREQUAL "thread")
  # The interpreter's own locks are seen through the runtime's interceptors.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libtsan.so OUTPUT_VARIABLE ZYL_LIBTSAN
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(ZYL_PY_SANITIZER_ENV "LD_PRELOAD=set:${ZYL_LIBTSAN}")
elseif(ZYL_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so OUTPUT_VARIABLE ZYL_LIBASAN
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so OUTPUT_VARIABLE ZYL_LIBUBSAN
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(ZYL_PY_SANITIZER_ENV "LD_PRELOAD=set:${ZYL_LIBASAN}:${ZYL_LIBUBSAN}"
    "ASAN_OPTIONS=set:detect_leaks=0:new_delete_type_mismatch=1")
endif()
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(ZYL_CACHE_HOME "$ENV{XDG_CACHE_HOME}")
else()
  set(ZYL_CACHE_HOME "$ENV{HOME}/.cache")
endif()
set(ZYL_PYTHON32_ROOT "${ZYL_CACHE_HOME}/zylcam/python3-i386" CACHE PATH
  "Folder holding Debian's i386 python3 packages unpacked (scripts/setup.sh --32)")
set(ZYL_PYTHON_RUN "")   # the command that runs the interpreter; empty: the tests cannot run
set(ZYL_PYTHON_INCLUDE_DIRS "")   # besides Python's own: where its pyconfig.h dispatcher looks
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(ZYL_PY32 ${ZYL_PYTHON32_ROOT}/usr/bin/python3)
  if(NOT EXISTS ${ZYL_PY32})
    zyl_switch_off(ZYL_BUILD_PYTHON "a 32-bit Python (${ZYL_PY32})" "python3:i386, unpacked by scripts/setup.sh --32")
    return()
  endif()
  set(Python_EXECUTABLE ${ZYL_PY32})
  # Its sysconfig names /usr/include, where Debian installed it: the headers are the unpacked ones,
  # whose pyconfig.h includes <i386-linux-gnu/python3.11/pyconfig.h> from under usr/include.
  file(GLOB ZYL_PY32_HEADERS ${ZYL_PYTHON32_ROOT}/usr/include/python3.*/Python.h)
  if(ZYL_PY32_HEADERS)
    list(GET ZYL_PY32_HEADERS 0 ZYL_PY32_HEADER)
    get_filename_component(Python_INCLUDE_DIR ${ZYL_PY32_HEADER} DIRECTORY)
  endif()
  set(ZYL_PYTHON_INCLUDE_DIRS ${ZYL_PYTHON32_ROOT}/usr/include)
else()
  set(Python_EXECUTABLE ${ZYL_PYTHON})
endif()
if(NOT EXISTS ${Python_EXECUTABLE})
  zyl_switch_off(ZYL_BUILD_PYTHON "the interpreter ${Python_EXECUTABLE}" "python3")
  return()
endif()
set(ZYL_PYTHON_RUN ${Python_EXECUTABLE})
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
