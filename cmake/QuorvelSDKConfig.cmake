# find_package(QuorvelSDK CONFIG): the imported static libraries QuorvelSDK::driver (the
# driver, QuorvelDriver), QuorvelSDK::robot (channels), QuorvelSDK::dds (DDS entities, QoS
# and parameters), QuorvelSDK::log, QuorvelSDK::recorder (the flight recorder, MCAP files),
# QuorvelSDK::msg (message types), QuorvelSDK::ddscxx (our C++ layer over the DDS C
# library) and QuorvelSDK::common (the foundation), each with
# the layers below it; and the programs QuorvelSDK::quorvel_sim (when it was installed),
# QuorvelSDK::quorvel_record and QuorvelSDK::quorvel_plot.
include(CMakeFindDependencyMacro)
find_dependency(Threads)
find_dependency(CycloneDDS)
find_dependency(absl)
find_dependency(RapidJSON)
include(${CMAKE_CURRENT_LIST_DIR}/QuorvelSDKTargets.cmake)
