# Compiles the library's sources as a host's own build would, links each example with them and runs it.
# Called by CTest with CXX, FLAGS, WARNINGS, LIBS (lists joined with '|'), SOURCE_DIR, WORK_DIR.
foreach(var FLAGS WARNINGS LIBS)
  string(REPLACE "|" ";" ${var} "${${var}}")
  list(REMOVE_ITEM ${var} "")
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  list(JOIN ARGN " " shown)
  message(STATUS "${shown}")
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${shown}")
  endif()
endfunction()

# Strict ISO C++17, as a host that builds with -pedantic-errors compiles them (GCC and clang alike).
set(strict -std=c++17 -pedantic-errors)
set(plain ${strict} -I${SOURCE_DIR}/include -I${SOURCE_DIR}/zyl_classes -I${SOURCE_DIR}/platform)
function(compile src out)
  run(${CXX} ${FLAGS} ${WARNINGS} ${plain} -c ${src} -o ${out})
endfunction()

# The public headers stand on their own: each compiles beside the others with no internal/ folder in reach.
file(GLOB public_headers ${SOURCE_DIR}/zyl_classes/*.h)
file(COPY ${public_headers} DESTINATION ${WORK_DIR}/public)
foreach(header IN LISTS public_headers)
  get_filename_component(name ${header} NAME)
  file(WRITE ${WORK_DIR}/public_${name}.cpp "#include \"${name}\"\n")
  run(${CXX} ${FLAGS} ${WARNINGS} ${strict} -I${WORK_DIR}/public -I${SOURCE_DIR}/include -I${SOURCE_DIR}/platform
      -fsyntax-only ${WORK_DIR}/public_${name}.cpp)
endforeach()

file(GLOB sources ${SOURCE_DIR}/zyl_classes/*.cpp)
set(objects)
foreach(src IN LISTS sources)
  get_filename_component(name ${src} NAME_WE)
  compile(${src} ${name}.o)
  list(APPEND objects ${name}.o)
endforeach()

set(rpath)
foreach(lib IN LISTS LIBS)
  get_filename_component(dir ${lib} DIRECTORY)
  list(APPEND rpath -Wl,-rpath,${dir})
endforeach()
file(GLOB hosts ${SOURCE_DIR}/examples/*.cpp)
set(programs)
foreach(host IN LISTS hosts)
  get_filename_component(name ${host} NAME_WE)
  compile(${host} host_${name}.o)
  run(${CXX} ${FLAGS} host_${name}.o ${objects} ${LIBS} ${rpath} -o ${name})
  list(APPEND programs ${WORK_DIR}/${name})
endforeach()

# On the rig the test chose (the standard one), then on the rolling-shutter rig with 12-bit packing,
# whose frames go through the run-time-chosen SIMD kernels.
foreach(program IN LISTS programs)
  run(${program})
endforeach()
set(ENV{ZYLSIM_RIG} rolling)
set(ENV{ZYLSIM_BITS} 12)
foreach(program IN LISTS programs)
  run(${program})
endforeach()
