# Helpers that keep each layer's CMakeLists short: a layer is a library of the SDK built
# from every source below its folders, and each test file is one test program.

# quorvel_sdk_library(target EXPORT_NAME name [OUTPUT_NAME file_name] [INCLUDE_DIRS dir...])
# Makes `target` (made by add_library without a type, so that BUILD_SHARED_LIBS decides) a
# library of the installed SDK, QuorvelSDK::<name>:
# - shared: lib<file_name>.so.0 (SONAME) -> .so.<version>, exporting only the SDK's
#   namespaces (cmake/quorvel_sdk.map), finding its sibling libraries beside itself;
# - C++17 required of everything that links it (cxx_std_17 in the exported target);
# - INCLUDE_DIRS: public header folders, used from the source tree and installed;
# - installed: the .so.<version> and .so.0 in the runtime component, the .so link or the
#   static library in the dev component, exported in QuorvelSDKTargets;
# - no path of the build machine in its binaries (quorvel_reproducible_paths).
function(quorvel_sdk_library target)
  cmake_parse_arguments(ARG "" "EXPORT_NAME;OUTPUT_NAME" "INCLUDE_DIRS" ${ARGN})
  if(NOT ARG_EXPORT_NAME)
    message(FATAL_ERROR "quorvel_sdk_library(${target}): EXPORT_NAME is required")
  endif()
  get_target_property(type ${target} TYPE)
  set(scope PUBLIC)
  if(type STREQUAL INTERFACE_LIBRARY)
    set(scope INTERFACE)
  endif()
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${ARG_EXPORT_NAME})
  if(ARG_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  target_compile_features(${target} ${scope} cxx_std_17)
  foreach(dir ${ARG_INCLUDE_DIRS})
    target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${dir}>)
    # Layers that share a header folder install it once.
    get_property(installed GLOBAL PROPERTY QUORVEL_INSTALLED_INCLUDE_DIRS)
    if(NOT dir IN_LIST installed)
      set_property(GLOBAL APPEND PROPERTY QUORVEL_INSTALLED_INCLUDE_DIRS ${dir})
      install(DIRECTORY ${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
    endif()
  endforeach()
  if(NOT type STREQUAL INTERFACE_LIBRARY)
    quorvel_reproducible_paths(${target})
  endif()
  if(type STREQUAL SHARED_LIBRARY)
    set(symbol_map ${PROJECT_SOURCE_DIR}/cmake/quorvel_sdk.map)
    # One folder for all of them in the build tree: the simulation's package finds them there.
    set_target_properties(${target} PROPERTIES
      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
      LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib
      INSTALL_RPATH $ORIGIN
      LINK_DEPENDS ${symbol_map})
    target_link_options(${target} PRIVATE -Wl,--version-script=${symbol_map})
    # Every symbol a library needs comes from a library it names, so that a program linking
    # only QuorvelSDK::<name> gets all of them. The sanitizer runtimes come with the program.
    if(NOT QUORVEL_SANITIZE AND NOT QUORVEL_TSAN AND NOT QUORVEL_FUZZ)
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
  install(TARGETS ${target} EXPORT QuorvelSDKTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  set_property(GLOBAL APPEND PROPERTY QUORVEL_SDK_COMPONENTS ${ARG_EXPORT_NAME})
  set_property(GLOBAL APPEND PROPERTY QUORVEL_SDK_TARGETS ${target})
endfunction()

# quorvel_reproducible_paths(target)
# The source and build folders leave no trace in what `target` compiles (__FILE__ in the
# throw sites, debug information): they read as paths relative to the source tree.
function(quorvel_reproducible_paths target)
  target_compile_options(${target} PRIVATE
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
    -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
endfunction()

# quorvel_add_library(NAME name EXPORT_NAME name DIRS dir... [EXCLUDE regex] LIBS lib...)
# Builds an SDK library (quorvel_sdk_library) from the .cpp and .c files found
# (recursively) below DIRS, with the headers of include/. A layer whose folders hold no
# source yet defines no target.
function(quorvel_add_library)
  cmake_parse_arguments(ARG "" "NAME;EXPORT_NAME;EXCLUDE" "DIRS;LIBS" ${ARGN})
  set(sources "")
  foreach(dir ${ARG_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    list(APPEND sources ${found})
  endforeach()
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(NOT sources)
    return()
  endif()
  add_library(${ARG_NAME} ${sources})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_LIBS})
  quorvel_sdk_library(${ARG_NAME} EXPORT_NAME ${ARG_EXPORT_NAME} INCLUDE_DIRS ${PROJECT_SOURCE_DIR}/include)
endfunction()

# quorvel_add_tests(DIR dir LIBS lib... [RESOURCE_LOCK name] [REQUIRES target...])
# Every <unit>_test.cpp in DIR becomes the test program and CTest test <area>_<unit>_test.
# Tests that share DDS domains and topics take one RESOURCE_LOCK so they never overlap.
function(quorvel_add_tests)
  cmake_parse_arguments(ARG "" "DIR;RESOURCE_LOCK" "LIBS;REQUIRES" ${ARGN})
  foreach(target ${ARG_REQUIRES})
    if(NOT TARGET ${target})
      return()
    endif()
  endforeach()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/support/*.cpp)
  string(REPLACE "/" "_" area ${ARG_DIR})
  foreach(test_source ${tests})
    get_filename_component(unit ${test_source} NAME_WE)
    set(name ${area}_${unit})
    add_executable(${name} ${test_source} ${support})
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock Threads::Threads)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS ${area})
    if(ARG_RESOURCE_LOCK)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endif()
  endforeach()
endfunction()

# quorvel_python_test_environment(VAR)
# Sets VAR to the environment a Python test of quorvel_api needs: the module on PYTHONPATH
# and, in the sanitizer build, the runtimes the uninstrumented interpreter must preload.
function(quorvel_python_test_environment var)
  set(environment PYTHONPATH=${QUORVEL_PYTHON_DIR} PYTHONDONTWRITEBYTECODE=1)
  if(QUORVEL_SANITIZE)
    # The sanitizer runtime comes before the module, and the C++ runtime with it so that
    # its throw interceptor finds __cxa_throw. Python's own allocations at exit are not
    # ours to report.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
      OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so
      OUTPUT_VARIABLE cxx_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND environment LD_PRELOAD=${asan_runtime}:${cxx_runtime} ASAN_OPTIONS=detect_leaks=0)
  endif()
  set(${var} ${environment} PARENT_SCOPE)
endfunction()
