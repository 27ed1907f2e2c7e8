# cmake -DSOURCE_DIR=... -DWORK_DIR=... -P configure_without_python.cmake
# Configures the project where no CPython 3.12 is found: it must succeed, say once that the
# Python module and its tests are left out, and still generate the C++ SDK, the simulated
# robot and the C++ tests.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -DPython_ROOT_DIR=/nonexistent
          -DQUORVEL_BUILD_BENCH=OFF
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configure without CPython 3.12 failed:\n${output}\n${errors}")
endif()
string(REGEX MATCHALL "quorvel_api and its tests are left out" said "${errors}")
list(LENGTH said times)
if(NOT times EQUAL 1)
  message(FATAL_ERROR "the configure message came ${times} times:\n${errors}")
endif()
file(READ ${WORK_DIR}/Makefile makefile)
foreach(target quorvel_driver quorvel_sim driver_quorvel_driver_test driver_driver_safety_test)
  if(NOT makefile MATCHES "\n${target}:")
    message(FATAL_ERROR "no target ${target} without CPython 3.12")
  endif()
endforeach()
if(makefile MATCHES "\nquorvel_api:")
  message(FATAL_ERROR "the Python module is made without CPython 3.12")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
