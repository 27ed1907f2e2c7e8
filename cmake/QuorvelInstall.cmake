# What `cmake --install` and `cpack -G DEB` put into a prefix: the headers, the static
# libraries with the CMake package QuorvelSDK (imported targets QuorvelSDK::<layer>) and a
# pkg-config file, the examples, and beside them quorvel_sim with its model (sim/) and the
# Python package (driver/). Installed files find each other by relative paths, so that a
# prefix may be moved (DESTDIR, a copied folder) without a rebuild.
include(CMakePackageConfigHelpers)

set(QUORVEL_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QuorvelSDK)
set(QUORVEL_DATA_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/quorvel-sdk)

# Each library with its name after QuorvelSDK::, lowest layer first.
set(library_names
  quorvel_common common
  ddscxx ddscxx
  quorvel_msg msg
  quorvel_recorder recorder
  quorvel_log log
  quorvel_dds dds
  quorvel_robot robot
  quorvel_driver driver)
set(installed_libraries "")
while(library_names)
  list(POP_FRONT library_names target export_name)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES EXPORT_NAME ${export_name})
    list(APPEND installed_libraries ${target})
  endif()
endwhile()
# The DDS library's own C++ binding is called libddscxx: ours must not take its file name.
set_target_properties(ddscxx PROPERTIES OUTPUT_NAME quorvel_ddscxx)

install(TARGETS ${installed_libraries} EXPORT QuorvelSDKTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ ${PROJECT_SOURCE_DIR}/ddscxx/include/
                  ${PROJECT_SOURCE_DIR}/msg/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/recorder/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET quorvel_driver)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/driver/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
# The C structures that idlc generated, which the message classes include.
get_target_property(message_build_dir quorvel_msg BINARY_DIR)
install(DIRECTORY ${message_build_dir}/quorvel_kesh DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

install(EXPORT QuorvelSDKTargets NAMESPACE QuorvelSDK:: DESTINATION ${QUORVEL_CMAKE_INSTALL_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuorvelSDKConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/QuorvelSDKConfig.cmake
              ${PROJECT_BINARY_DIR}/QuorvelSDKConfigVersion.cmake
  DESTINATION ${QUORVEL_CMAKE_INSTALL_DIR})

# pkg-config: the prefix is found from the file's own folder.
file(RELATIVE_PATH QUORVEL_PC_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
file(RELATIVE_PATH QUORVEL_PC_LIBDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH QUORVEL_PC_INCLUDEDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(${PROJECT_SOURCE_DIR}/cmake/quorvel-sdk.pc.in ${PROJECT_BINARY_DIR}/quorvel-sdk.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quorvel-sdk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/examples/stand_up.py
              ${PROJECT_SOURCE_DIR}/examples/dds_parameter.json
              ${PROJECT_SOURCE_DIR}/examples/dds_parameter.md
  DESTINATION ${QUORVEL_DATA_INSTALL_DIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/examples/cpp/CMakeLists.txt
              ${PROJECT_SOURCE_DIR}/examples/cpp/hold_pose.cpp
  DESTINATION ${QUORVEL_DATA_INSTALL_DIR}/examples/cpp)

# `cpack -G DEB`: one package of everything above, installed under /usr. Its Depends come
# from the shared libraries that its programs and the Python module load (dpkg-shlibdeps);
# the development packages that find_package(QuorvelSDK) needs are only recommended, since
# a robot that runs Python programs does without them.
set(QUORVEL_PACKAGE_MAINTAINER "Quorvel SDK team <sdk@quorvel.invalid>" CACHE STRING
    "the Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel-sdk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUORVEL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Quorvel SDK: drives the twelve leg motors of the Quorvel quadruped over DDS")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cyclonedds-dev, libabsl-dev, rapidjson-dev, libzstd-dev")
include(CPack)
