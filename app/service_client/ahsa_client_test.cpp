/*
 * Tests CAHSAClient against a FakeAHSAService that each test installs. The fake records every call
 * it receives and lets a test set results, failures and availability. The tests check which texts
 * and numbers reach the service, that over-long names never leave the client, that a missing
 * service or a failed call reads as 0, and that the service object lives exactly as long as the
 * client.
 */
#include "app/service_client/ahsa_client.h"

#include <gtest/gtest.h>

#include <string>

#include "service/client/fake_ahsa.h"

namespace airhop {
namespace {

namespace proto = service::protocol;

TEST(CAHSAClientTest, NamesTravelInA1024ByteArrayAndResultsComeBack) {
  FakeAHSAService service;
  service.Install();
  service.SetServiceActive("wlansvc", true);
  CAHSAClient client;
  ASSERT_TRUE(client.IsCreated());
  EXPECT_EQ(client.SCIsServiceActiveWIN32("wlansvc"), 1);
  EXPECT_EQ(client.SCIsServiceActiveDRIVER("AHNdisprot"), 0);
  service.SetResult(proto::kSCStopService, 0);
  EXPECT_EQ(client.SCStopService("wzcsvc", 1), 0);
  EXPECT_EQ(client.SCStartService("AHNdisprot", 1), 1);

  const auto calls = service.calls();
  // Each of the four operations reached the service, so the stop call is the third one recorded,
  // at index 2.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].method, proto::kSCStopService);
  EXPECT_EQ(calls[2].texts, std::vector<std::string>{"wzcsvc"});
  EXPECT_EQ(calls[2].numbers, std::vector<std::int64_t>{1});
}

TEST(CAHSAClientTest, ANameThatDoesNotFitIsRefusedWithoutACall) {
  FakeAHSAService service;
  service.Install();
  CAHSAClient client;
  EXPECT_EQ(client.SCStartService(std::string(1023, 'a'), 1), 1);  // 1023 bytes and the NUL fit
  EXPECT_EQ(client.SCStartService(std::string(1024, 'a'), 1), 0);
  EXPECT_EQ(client.SCIsServiceActiveWIN32(std::string(4000, 'a')), 0);
  // Of the three calls, only the one with the 1023-byte name reached the service; the other two
  // were refused inside the client.
  EXPECT_EQ(service.calls().size(), 1u);
}

TEST(CAHSAClientTest, WithoutAServiceOrWithAFailedCallEveryOperationReportsZero) {
  FakeAHSAService service;
  service.Install();
  service.set_available(false);
  {
    CAHSAClient client;
    EXPECT_FALSE(client.IsCreated());
    EXPECT_EQ(client.SCStartService("wlansvc", 1), 0);
  }
  service.set_available(true);
  service.SetResult(proto::kSCStartService, 1);
  // The result 1 set above must not come through, because a failed call reports 0 whatever result
  // was set.
  service.SetHResult(proto::kSCStartService, proto::kRPC_E_DISCONNECTED);
  CAHSAClient client;
  EXPECT_EQ(client.SCStartService("wlansvc", 1), 0);
}

TEST(CAHSAClientTest, TheObjectLivesAsLongAsTheClient) {
  FakeAHSAService service;
  service.Install();
  {
    CAHSAClient client;
    EXPECT_EQ(service.live_objects(), 1u);
  }
  EXPECT_EQ(service.live_objects(), 0u);
}

}  // namespace
}  // namespace airhop
