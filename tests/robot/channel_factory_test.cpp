#include <gtest/gtest.h>
#include <net/if.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dds/support/dds_test_support.hpp"
#include "quorvel/robot/channel/channel_factory.hpp"
#include "quorvel_kesh/msg/dds_/LowCmd_.hpp"

namespace quorvel::robot {
namespace {

using quorvel_kesh::msg::dds_::LowCmd_;

const auto* const kLogEnvironment = ::testing::AddGlobalTestEnvironment(new test::StdoutLogEnvironment("INFO"));

struct ConfigCase {
  std::string networkInterface;
  std::string expected;
};

TEST(ChannelFactoryConfigTest, TextsMatchByteForByte) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><CycloneDDS><Domain Id=\"any\"><General><Interfaces>";
  const std::string tail =
      "</Interfaces></General><Discovery><EnableTopicDiscoveryEndpoints>true</EnableTopicDiscoveryEndpoints>"
      "</Discovery></Domain></CycloneDDS>";
  const auto named = [&](const std::string& attribute) {
    return head + "<NetworkInterface name=\"" + attribute + "\" priority=\"default\" multicast=\"default\" />" + tail;
  };
  const std::vector<ConfigCase> cases = {
      {"", head + "<NetworkInterface autodetermine=\"true\" priority=\"default\" multicast=\"default\" />" + tail},
      {"lo", named("lo")},
      {"eth0", named("eth0")},
      // A name must never close the attribute or open elements of its own.
      {"a&b<c>\"d'e", named("a&amp;b&lt;c&gt;&quot;d&apos;e")},
      {"x\" /><Peers>", named("x&quot; /&gt;&lt;Peers&gt;")},
  };
  for (const ConfigCase& c : cases) {
    EXPECT_EQ(ChannelFactory::BuildDomainConfig(c.networkInterface), c.expected) << c.networkInterface;
  }
}

// One process, one factory: the whole life cycle in order.
TEST(ChannelFactoryLifecycleTest, InitOnceRetryAfterFailureReleaseAndInitAgain) {
  ChannelFactory* factory = ChannelFactory::Instance();
  EXPECT_EQ(factory, ChannelFactory::Instance());
  factory->Release();  // nothing to release yet

  // Before Init there is no participant: refused, not dereferenced.
  EXPECT_THROW(factory->CreateSendChannel<LowCmd_>("quorvel/test/factory"), common::DdsException);
  EXPECT_THROW(factory->CreateRecvChannel<LowCmd_>("quorvel/test/factory", [](const void*) {}, 1),
               common::DdsException);

  // A failed Init leaves the factory uninitialised...
  try {
    factory->Init(0, "qv-no-such-if");
    FAIL() << "Init on a missing interface succeeded";
  } catch (const common::DdsException& e) {
    // The DDS library's class and text stay in front; the interface asked for and every one
    // that exists (read here by a second method) follow.
    const std::string prefix =
        "Catch dds::core exception. Class:::dds::core::Error, Message:Error: network interface \"qv-no-such-if\" "
        "does not exist; the interfaces here: ";
    EXPECT_EQ(e.GetMessage().rfind(prefix, 0), 0u) << e.GetMessage();
    struct if_nameindex* names = if_nameindex();
    ASSERT_NE(names, nullptr);
    for (const struct if_nameindex* entry = names; entry->if_index != 0; ++entry) {
      EXPECT_NE(e.GetMessage().find(entry->if_name, prefix.size()), std::string::npos)
          << entry->if_name << " missing from: " << e.GetMessage();
    }
    if_freenameindex(names);
  }
  EXPECT_THROW(factory->CreateSendChannel<LowCmd_>("quorvel/test/factory"), common::DdsException);

  // ...so the next one runs; a later one with a bad interface is ignored.
  factory->Init(0, "lo");
  EXPECT_NO_THROW(factory->Init(0, "qv-no-such-if"));
  EXPECT_NO_THROW(factory->Init(5, ""));
  auto sender = factory->CreateSendChannel<LowCmd_>("quorvel/test/factory");
  ASSERT_NE(sender, nullptr);

  // Channels outlive Release; the factory refuses new ones until the next Init.
  factory->Release();
  EXPECT_TRUE(sender->Write(LowCmd_(), 0));
  EXPECT_THROW(factory->CreateRecvChannel<LowCmd_>("quorvel/test/factory", [](const void*) {}, 1),
               common::DdsException);
  factory->Release();
  sender.reset();

  factory->Init(0, "lo");
  auto receiver = factory->CreateRecvChannel<LowCmd_>("quorvel/test/factory", [](const void*) {}, 0);
  sender = factory->CreateSendChannel<LowCmd_>("quorvel/test/factory");
  ASSERT_TRUE(sender->Write(LowCmd_(), 2000000));
  EXPECT_TRUE(test::WaitFor([&] { return receiver->GetLastDataAvailableTime() != 0; }));
}

// Runs after the life cycle above (same process): racing Inits build exactly one model.
TEST(ChannelFactoryLifecycleTest, ConcurrentInitsInitialiseOnce) {
  ChannelFactory* factory = ChannelFactory::Instance();
  factory->Release();
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([] { ChannelFactory::Instance()->Init(0, "lo"); });
  }
  for (auto& t : threads) {
    t.join();
  }
  const std::string logged = testing::internal::GetCapturedStdout();
  EXPECT_EQ(test::CountOccurrences(logged, "Dds model inited default. domainId:0"), 1) << logged;
  EXPECT_NE(factory->CreateSendChannel<LowCmd_>("quorvel/test/factory"), nullptr);
}

// A reader of LowCmd_ on `topic` in its own participant of domain `domainId`.
class DomainPeer {
 public:
  DomainPeer(uint32_t domainId, const std::string& config, const std::string& topic) {
    model_.Init(domainId, config);
    channel_ = model_.CreateTopicChannel<LowCmd_>(topic);
    model_.SetReader(channel_, [](const void*) {}, 0);
  }
  bool Received() const { return channel_->GetLastDataAvailableTime() != 0; }

 private:
  common::DdsFactoryModel model_;
  std::shared_ptr<common::DdsTopicChannel<LowCmd_>> channel_;
};

// Init must use the domain it is given: a peer in that domain sees the traffic, a peer in
// domain 0 (both on "lo") does not.
TEST(ChannelFactoryDomainTest, InitWorksInTheDomainItIsGiven) {
  ChannelFactory* factory = ChannelFactory::Instance();
  factory->Release();
  const std::string topic = "quorvel/test/factory_domain";
  DomainPeer sameDomain(7, ChannelFactory::BuildDomainConfig("lo"), topic);
  DomainPeer domainZero(0, ChannelFactory::BuildDomainConfig("lo"), topic);
  factory->Init(7, "lo");
  auto sender = factory->CreateSendChannel<LowCmd_>(topic);
  ASSERT_TRUE(sender->Write(LowCmd_(), 2000000));
  EXPECT_TRUE(test::WaitFor([&] { return sameDomain.Received(); }));
  for (int i = 0; i < 10; ++i) {
    sender->Write(LowCmd_(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(domainZero.Received());
  sender.reset();
  factory->Release();
}

// An Init whose interface cannot take effect, because its domain still runs with another
// configuration (a channel kept from before a Release, or a participant made elsewhere in
// the process), fails and names both; it never succeeds on the old interface.
TEST(ChannelFactoryDomainTest, InitRefusesADomainRunningWithAnotherConfiguration) {
  ChannelFactory* factory = ChannelFactory::Instance();
  factory->Release();
  const uint32_t domain = 9;
  const std::string topic = "quorvel/test/factory_reinit";
  const auto expectRefused = [&](const std::string& networkInterface, const std::string& inUse) {
    try {
      factory->Init(domain, networkInterface);
      ADD_FAILURE() << "Init on " << networkInterface << " succeeded in a domain running with " << inUse;
    } catch (const common::DdsException& e) {
      const std::string message = e.GetMessage();
      EXPECT_NE(message.find("Class:::dds::core::PreconditionNotMetError"), std::string::npos) << message;
      EXPECT_NE(message.find("in use:" + inUse), std::string::npos) << message;
      EXPECT_NE(message.find("requested:" + ChannelFactory::BuildDomainConfig(networkInterface)), std::string::npos)
          << message;
    }
    EXPECT_THROW(factory->CreateSendChannel<LowCmd_>(topic), common::DdsException) << "left initialised";
  };

  factory->Init(domain, "lo");
  auto kept = factory->CreateSendChannel<LowCmd_>(topic);
  factory->Release();
  expectRefused("qv-no-such-if0", ChannelFactory::BuildDomainConfig("lo"));
  // The same interface joins the domain the kept channel still uses.
  factory->Init(domain, "lo");
  auto receiver = factory->CreateRecvChannel<LowCmd_>(topic, [](const void*) {}, 0);
  ASSERT_TRUE(kept->Write(LowCmd_(), 2000000));
  EXPECT_TRUE(test::WaitFor([&] { return receiver->GetLastDataAvailableTime() != 0; }));
  factory->Release();
  kept.reset();
  receiver.reset();

  {
    common::DdsParticipant other(domain, common::DdsParticipantQos(), test::kLoopbackConfig);
    expectRefused("lo", test::kLoopbackConfig);
  }
  factory->Init(domain, "lo");
  EXPECT_NE(factory->CreateSendChannel<LowCmd_>(topic), nullptr);
  factory->Release();
}

}  // namespace
}  // namespace quorvel::robot
