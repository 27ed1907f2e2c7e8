// The wire form the recorder stores: byte for byte what the DDS library sends (its writers
// and readers on "lo" are the peer), decoded as the library decodes; and serialised samples
// handed to the recorder as received, in every form a writer may send.
#include <dds/dds.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "msg/support/loopback.hpp"
#include "quorvel/recorder/recorder.hpp"
#include "recorder/support/reference_reader.hpp"
#include "wire_form.hpp"

namespace {

using quorvel::recorder::ReadWireForm;
using quorvel::recorder::Recorder;
using quorvel::recorder::TypeOf;
using quorvel::recorder::WireWriter;
using quorvel_kesh::msg::dds_::LowCmd_;
using quorvel_kesh::msg::dds_::LowState_;

// A sample whose every byte (padding too) comes from `seed`: floats of any bit pattern.
template <typename T>
T RandomSample(uint32_t seed) {
  std::mt19937 random(seed);
  T sample;
  auto* bytes = reinterpret_cast<uint8_t*>(&sample);
  for (size_t i = 0; i < sizeof(T); ++i) {
    bytes[i] = static_cast<uint8_t>(random());
  }
  return sample;
}

template <typename T>
T ZeroSample() {
  T sample;
  std::memset(static_cast<void*>(&sample), 0, sizeof(sample));
  return sample;
}

template <typename T>
class WireFormTest : public ::testing::Test {
 protected:
  msg_test::CdrProbe probe_{TypeOf<T>()};
};

using SampleTypes = ::testing::Types<LowCmd_, LowState_>;
TYPED_TEST_SUITE(WireFormTest, SampleTypes);

TYPED_TEST(WireFormTest, StoredBytesAreWhatTheLibrarySendsInPlainCdr) {
  WireWriter writer(TypeOf<TypeParam>());
  const std::vector<TypeParam> samples = {ZeroSample<TypeParam>(), RandomSample<TypeParam>(1),
                                          RandomSample<TypeParam>(2), RandomSample<TypeParam>(3)};
  for (size_t i = 0; i < samples.size(); ++i) {
    const std::vector<uint8_t> sent = this->probe_.Serialise(&samples[i], DDS_DATA_REPRESENTATION_XCDR1);
    EXPECT_EQ(writer.Write(&samples[i]), sent) << "sample " << i;
  }
}

TYPED_TEST(WireFormTest, DecodesPlainCdrAndXcdr2AsTheLibraryDoes) {
  struct Case {
    dds_data_representation_id_t representation;
    uint32_t seed;
  };
  const Case cases[] = {{DDS_DATA_REPRESENTATION_XCDR1, 11}, {DDS_DATA_REPRESENTATION_XCDR2, 12},
                        {DDS_DATA_REPRESENTATION_XCDR1, 13}, {DDS_DATA_REPRESENTATION_XCDR2, 14}};
  for (const Case& test : cases) {
    const TypeParam sample = RandomSample<TypeParam>(test.seed);
    const std::vector<uint8_t> bytes = this->probe_.Serialise(&sample, test.representation);
    TypeParam ours = ZeroSample<TypeParam>();
    TypeParam library = ZeroSample<TypeParam>();
    ASSERT_TRUE(ReadWireForm(TypeOf<TypeParam>(), bytes.data(), bytes.size(), &ours)) << test.seed;
    ASSERT_TRUE(this->probe_.Deserialise(bytes, &library));
    EXPECT_EQ(std::memcmp(&ours, &library, sizeof(TypeParam)), 0) << "seed " << test.seed;
  }
}

TYPED_TEST(WireFormTest, RefusesWhatTheLibraryRefuses) {
  const TypeParam sample = RandomSample<TypeParam>(21);
  const std::vector<uint8_t> good = this->probe_.Serialise(&sample, DDS_DATA_REPRESENTATION_XCDR1);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  for (const uint8_t representation : {0x02, 0x03, 0x08, 0x09, 0x0A, 0x0B}) {
    std::vector<uint8_t> bytes = good;
    bytes[1] = representation;
    cases.push_back({"another representation", bytes});
  }
  cases.push_back({"payload one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1)});
  cases.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 4)});
  cases.push_back({"shorter than a header", std::vector<uint8_t>(good.begin(), good.begin() + 3)});
  for (const Case& test : cases) {
    TypeParam decoded;
    const bool library = this->probe_.Deserialise(test.bytes, &decoded);
    EXPECT_FALSE(ReadWireForm(TypeOf<TypeParam>(), test.bytes.data(), test.bytes.size(), &decoded)) << test.what;
    if (test.bytes.size() >= 4) {
      EXPECT_FALSE(library) << "the library decodes " << test.what << ": the case proves nothing";
    }
  }
}

// A writer with the QoS the driver's writer has (no data representation set) sends plain CDR,
// the form the recorder stores for samples it is handed whole.
TEST(DefaultRepresentationTest, WriterWithoutRepresentationSendsPlainCdr) {
  msg_test::LoopbackParticipant participant;
  const dds_entity_t topic = msg_test::Check(
      dds_create_topic(participant.handle(), TypeOf<LowCmd_>(), msg_test::UniqueTopicName("recorder_default").c_str(),
                       nullptr, nullptr),
      "dds_create_topic");
  dds_qos_t* reader_qos = msg_test::ReaderQos();
  const dds_entity_t reader = msg_test::Check(dds_create_reader(participant.handle(), topic, reader_qos, nullptr),
                                              "dds_create_reader");
  dds_delete_qos(reader_qos);
  const dds_entity_t writer =
      msg_test::Check(dds_create_writer(participant.handle(), topic, nullptr, nullptr), "dds_create_writer");
  const LowCmd_ sample = RandomSample<LowCmd_>(31);
  msg_test::Check(dds_write(writer, &sample), "dds_write");
  ASSERT_TRUE(msg_test::WaitForStatus(reader, DDS_DATA_AVAILABLE_STATUS));
  ddsi_serdata* serdata = nullptr;
  dds_sample_info_t info;
  ASSERT_EQ(dds_takecdr(reader, &serdata, 1, &info, DDS_ANY_STATE), 1);
  std::vector<uint8_t> sent(ddsi_serdata_size(serdata));
  ddsi_serdata_to_ser(serdata, 0, sent.size(), sent.data());
  ddsi_serdata_unref(serdata);
  WireWriter ours(TypeOf<LowCmd_>());
  EXPECT_EQ(ours.Write(&sample), sent);
}

// Serialised samples handed to the recorder as a reader took them: every form a writer
// sends is stored as plain little-endian CDR (what the reference decoder reads), with the
// sample's values; bytes that are no sample of the type are dropped and counted.
// The serialised forms of `samples` (one representation each) as the library's writers
// send them; one probe at a time, as the domain of the probes can be made only once.
template <typename T>
std::vector<std::vector<uint8_t>> Serialised(const std::vector<std::pair<T, dds_data_representation_id_t>>& samples) {
  msg_test::CdrProbe probe(TypeOf<T>());
  std::vector<std::vector<uint8_t>> forms;
  for (const auto& [sample, representation] : samples) {
    forms.push_back(probe.Serialise(&sample, representation));
  }
  return forms;
}

TEST(SerializedSampleTest, EveryFormIsStoredAsPlainCdrAndJunkIsCounted) {
  struct Case {
    dds_data_representation_id_t representation;
    uint32_t number;
  };
  const Case cases[] = {{DDS_DATA_REPRESENTATION_XCDR1, 100}, {DDS_DATA_REPRESENTATION_XCDR2, 101},
                        {DDS_DATA_REPRESENTATION_XCDR1, 102}, {DDS_DATA_REPRESENTATION_XCDR2, 103}};
  std::vector<std::pair<LowCmd_, dds_data_representation_id_t>> commands;
  std::vector<std::pair<LowState_, dds_data_representation_id_t>> states;
  for (const Case& test : cases) {
    LowCmd_ command = ZeroSample<LowCmd_>();
    command.reserve() = test.number;
    command.motor_cmd()[3].kp() = 0.25f * static_cast<float>(test.number);
    commands.emplace_back(command, test.representation);
    LowState_ state = ZeroSample<LowState_>();
    state.reserve() = test.number;
    state.motor_state()[7].q() = -0.5f * static_cast<float>(test.number);
    states.emplace_back(state, test.representation);
  }
  commands.emplace_back(ZeroSample<LowCmd_>(), DDS_DATA_REPRESENTATION_XCDR1);  // spoilt below
  const std::vector<std::vector<uint8_t>> command_bytes = Serialised(commands);
  const std::vector<std::vector<uint8_t>> state_bytes = Serialised(states);

  recorder_test::TemporaryDirectory directory;
  const std::string file = directory.File("serialized.mcap");
  Recorder recorder(file);
  int64_t time = 1'000'000'000;
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(recorder.RecordSerializedCommand(command_bytes[i].data(), command_bytes[i].size(), time, time));
    EXPECT_TRUE(recorder.RecordSerializedState(state_bytes[i].data(), state_bytes[i].size(), time, time));
    time += 1'000'000;
  }
  // Accepted into the ring, refused by the writer: another representation, a short payload.
  std::vector<uint8_t> junk = command_bytes[4];
  junk[1] = 0x03;
  EXPECT_TRUE(recorder.RecordSerializedCommand(junk.data(), junk.size(), time, time));
  EXPECT_TRUE(recorder.RecordSerializedCommand(junk.data(), 100, time, time));
  // Refused at once: longer than any sample of the type.
  const std::vector<uint8_t> too_long(Recorder::kMaxSerializedSize + 1, 0);
  EXPECT_FALSE(recorder.RecordSerializedState(too_long.data(), too_long.size(), time, time));

  const quorvel::recorder::RecordingStats stats = recorder.Finish();
  EXPECT_EQ(stats.commands, 4u);
  EXPECT_EQ(stats.states, 4u);
  EXPECT_EQ(stats.dropped, 3u);

  const recorder_test::ReferenceReading reading = recorder_test::ReadWithReference(file, false, 4);
  EXPECT_TRUE(reading.errors.empty()) << reading.ErrorText();
  const auto& full = reading.json["full"];
  for (size_t i = 0; i < 4; ++i) {
    const float number = static_cast<float>(cases[i].number);
    EXPECT_EQ(full["rt/lowcmd"][i]["reserve"].GetUint(), cases[i].number);
    EXPECT_EQ(full["rt/lowcmd"][i]["motor_cmd"][3]["kp"].GetFloat(), 0.25f * number);
    EXPECT_EQ(full["rt/lowstate"][i]["reserve"].GetUint(), cases[i].number);
    EXPECT_EQ(full["rt/lowstate"][i]["motor_state"][7]["q"].GetFloat(), -0.5f * number);
  }
  // Stored as plain little-endian CDR only: the payload sizes of that form, 808 and 1176.
  EXPECT_EQ(reading.json["topics"]["rt/lowcmd"]["sizes"]["812"].GetUint(), 4u);
  EXPECT_EQ(reading.json["topics"]["rt/lowstate"]["sizes"]["1180"].GetUint(), 4u);
}

}  // namespace
