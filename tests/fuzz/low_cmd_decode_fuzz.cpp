// LowCmd_ samples from the wire (what the robot and our simulator receive), decoded by the
// DDS library with our type support: refused or decoded consistently, never read out of bounds.
#include "quorvel_kesh/msg/dds_/LowCmd_.hpp"
#include "support/sample_decoder.hpp"

using quorvel_kesh::msg::dds_::LowCmd_;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const msg_test::CdrProbe probe(dds::topic::TopicTraits<LowCmd_>::Descriptor());
  quorvel::fuzz::DecodeOne(probe, sizeof(LowCmd_), 808, data, size);
  return 0;
}
