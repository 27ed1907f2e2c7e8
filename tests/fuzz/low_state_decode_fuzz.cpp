// LowState_ samples from the wire (the robot's input to the driver), decoded by the DDS
// library with our type support: refused or decoded consistently, never read out of bounds.
#include "quorvel_kesh/msg/dds_/LowState_.hpp"
#include "support/sample_decoder.hpp"

using quorvel_kesh::msg::dds_::LowState_;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const msg_test::CdrProbe probe(dds::topic::TopicTraits<LowState_>::Descriptor());
  quorvel::fuzz::DecodeOne(probe, sizeof(LowState_), 1176, data, size);
  return 0;
}
