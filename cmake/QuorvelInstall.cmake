# What `cmake --install` and `cpack -G DEB` put into a prefix, by component:
# - runtime: the SDK's shared libraries (lib<name>.so.0, quorvel_sdk_library);
# - dev: headers, the static libraries or the .so links, the CMake package QuorvelSDK
#   (imported targets QuorvelSDK::<layer>), a pkg-config file, the examples;
# - sim: quorvel_sim with its model (sim/);
# - tools: the recorder's programs quorvel_record and quorvel_plot (recorder/);
# - python: the module with our pybind11_abseil and the stub (driver/), which no Debian
#   package carries: Python users install the wheel.
# Installed files find each other by relative paths, so that a prefix may be moved
# (DESTDIR, a copied folder) without a rebuild.
include(CMakePackageConfigHelpers)

set(QUORVEL_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QuorvelSDK)
set(QUORVEL_DATA_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/quorvel-sdk)
get_property(QUORVEL_SDK_COMPONENTS GLOBAL PROPERTY QUORVEL_SDK_COMPONENTS)
get_property(sdk_targets GLOBAL PROPERTY QUORVEL_SDK_TARGETS)

install(FILES ${QUORVEL_GENERATED_INCLUDE_DIR}/quorvel/version.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvel COMPONENT dev)

install(EXPORT QuorvelSDKTargets NAMESPACE QuorvelSDK:: DESTINATION ${QUORVEL_CMAKE_INSTALL_DIR} COMPONENT dev)
if(TARGET quorvel_sim)
  install(EXPORT QuorvelSDKSimTargets NAMESPACE QuorvelSDK:: DESTINATION ${QUORVEL_CMAKE_INSTALL_DIR} COMPONENT sim)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuorvelSDKConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
configure_file(${PROJECT_SOURCE_DIR}/cmake/QuorvelSDKConfig.cmake.in ${PROJECT_BINARY_DIR}/QuorvelSDKConfig.cmake @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/QuorvelSDKConfig.cmake
              ${PROJECT_BINARY_DIR}/QuorvelSDKConfigVersion.cmake
  DESTINATION ${QUORVEL_CMAKE_INSTALL_DIR} COMPONENT dev)

# pkg-config: the prefix is found from the file's own folder; the libraries highest layer
# first, as a static link needs them.
file(RELATIVE_PATH QUORVEL_PC_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
file(RELATIVE_PATH QUORVEL_PC_LIBDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH QUORVEL_PC_INCLUDEDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
set(QUORVEL_PC_LIBS "")
foreach(target ${sdk_targets})
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL INTERFACE_LIBRARY)
    get_target_property(file_name ${target} OUTPUT_NAME)
    if(NOT file_name)
      set(file_name ${target})
    endif()
    list(PREPEND QUORVEL_PC_LIBS -l${file_name})
  endif()
endforeach()
list(JOIN QUORVEL_PC_LIBS " " QUORVEL_PC_LIBS)
configure_file(${PROJECT_SOURCE_DIR}/cmake/quorvel-sdk.pc.in ${PROJECT_BINARY_DIR}/quorvel-sdk.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quorvel-sdk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

install(FILES ${PROJECT_SOURCE_DIR}/examples/stand_up.py
              ${PROJECT_SOURCE_DIR}/examples/dds_parameter.json
              ${PROJECT_SOURCE_DIR}/examples/dds_parameter.md
  DESTINATION ${QUORVEL_DATA_INSTALL_DIR}/examples COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/examples/cpp/CMakeLists.txt
              ${PROJECT_SOURCE_DIR}/examples/cpp/hold_pose.cpp
  DESTINATION ${QUORVEL_DATA_INSTALL_DIR}/examples/cpp COMPONENT dev)

# `cpack -G DEB`: one package per component but python, installed under /usr. Their Depends
# come from the shared libraries that their files load (dpkg-shlibdeps) and from each other;
# only the simulation's package needs MuJoCo.
set(QUORVEL_PACKAGE_MAINTAINER "Quorvel SDK team <sdk@quorvel.invalid>" CACHE STRING
    "the Maintainer field of the Debian packages")
set(QUORVEL_DEB_RUNTIME libquorvel-sdk${PROJECT_VERSION_MAJOR})
set(QUORVEL_DEB_DEV libquorvel-sdk-dev)
set(QUORVEL_DEB_SIM quorvel-sim)
set(QUORVEL_DEB_TOOLS quorvel-tools)
set(exact_version "(= ${PROJECT_VERSION})")

# Each package's /usr/share/doc/<package>: the copyright and the changelog, compressed as
# Debian wants it (gzip -9, no time stamp).
set(changelog ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
execute_process(COMMAND gzip -9 -n -c ${changelog} OUTPUT_FILE ${PROJECT_BINARY_DIR}/changelog.gz
  COMMAND_ERROR_IS_FATAL ANY)
set(doc_packages runtime ${QUORVEL_DEB_RUNTIME} dev ${QUORVEL_DEB_DEV} tools ${QUORVEL_DEB_TOOLS})
if(TARGET quorvel_sim)
  list(APPEND doc_packages sim ${QUORVEL_DEB_SIM})
endif()
set(CPACK_COMPONENTS_ALL "")
while(doc_packages)
  list(POP_FRONT doc_packages component package)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${PROJECT_BINARY_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  list(APPEND CPACK_COMPONENTS_ALL ${component})
endwhile()
if(NOT BUILD_SHARED_LIBS)
  # Static libraries go to the development package; nothing is left for a runtime one.
  list(REMOVE_ITEM CPACK_COMPONENTS_ALL runtime)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel-sdk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUORVEL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE quorvel-sdk)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# quorvel_sim loads the SDK's libraries, which no installed package provides yet.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${QUORVEL_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# Its shlibs file lets dpkg-shlibdeps of other packages name it; its trigger has ldconfig
# run once the libraries are in place.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
# Descriptions: lines of at most 80 characters.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Quorvel SDK: drives the leg motors of the Quorvel quadruped over DDS
The Quorvel SDK drives the twelve leg motors of the Quorvel four-legged robot
over DDS: a driver publishes joint commands, clamped to the joint limits and
closed by a CRC, once per control period, and keeps the newest motor, IMU and
foot-force state it receives.

This package holds the shared libraries: the driver, the flight recorder, the
robot channel layer, the DDS entity wrappers with their QoS and parameter
model, logging, the message types, a C++ layer over the DDS C library, and the
common foundation.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${QUORVEL_DEB_DEV})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "cyclonedds-dev, libabsl-dev")
if(BUILD_SHARED_LIBS)
  string(PREPEND CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${QUORVEL_DEB_RUNTIME} ${exact_version}, ")
endif()
set(CPACK_DEBIAN_DEV_DESCRIPTION "Quorvel SDK: development files
The Quorvel SDK drives the twelve leg motors of the Quorvel four-legged robot
over DDS.

This package holds what C++ programs build against: the headers, the CMake
package QuorvelSDK (find_package(QuorvelSDK)), the pkg-config file
quorvel-sdk, and the examples.")

set(CPACK_DEBIAN_SIM_PACKAGE_NAME ${QUORVEL_DEB_SIM})
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION science)
if(BUILD_SHARED_LIBS)
  set(CPACK_DEBIAN_SIM_PACKAGE_DEPENDS "${QUORVEL_DEB_RUNTIME} ${exact_version}")
endif()
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${QUORVEL_DEB_TOOLS})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION science)
if(BUILD_SHARED_LIBS)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${QUORVEL_DEB_RUNTIME} ${exact_version}")
endif()
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "gnuplot-nox | gnuplot")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "Quorvel SDK: flight recorder tools
quorvel_record records the joint commands and the motor, IMU and foot-force
state of the Quorvel four-legged robot, as any program on the network sends
them over DDS, into MCAP files that robotics viewers open: each sample as
serialised for the wire, with the OMG IDL schema of its type.

quorvel_plot draws such a recording, per leg the measured against the
commanded joint positions, and writes its samples as a CSV table.")

set(CPACK_DEBIAN_SIM_DESCRIPTION "Quorvel SDK: simulated quadruped robot
quorvel_sim plays the Quorvel four-legged robot on its DDS topics: MuJoCo
physics of the robot's model takes the joint commands and publishes the motor,
IMU and foot-force state, so that programs written with the Quorvel SDK run
unchanged against it. It can also spoil its state on purpose (silences,
losses, delays) to test a program against a robot that misbehaves.")
include(CPack)
