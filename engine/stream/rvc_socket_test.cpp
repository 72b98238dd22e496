#include "engine/stream/rvc_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "engine/stream/stream_test_peer.h"

namespace airhop {
namespace {

constexpr std::uint32_t kSocketAdapter = 0x0100007F;  // 127.0.0.1 in network order

// A link that takes nothing, a send time-out far off: only the stop request can end the wait for
// the link, and it must, with the frame still unsent (the caller is ending the stream).
TEST(RvcSocketTest, TheStopRequestEndsTheWaitForALinkThatTakesNothing) {
  testing::StreamTestPeer peer;
  CRVCSocket socket;
  socket.SetSendTimeout(600000);
  ASSERT_EQ(socket.Connect(testing::StreamTestPeer::Address(), kSocketAdapter, peer.port(), CRVCSocket::Which::kImage), 1);
  ASSERT_TRUE(peer.WaitConnections(1));
  peer.StopReading(0);
  // Fills the receiver's window and then the socket to just below the mark, in pieces small
  // enough that no write reaches it (a write would then wait for the link), until the receiver's
  // side takes no more: its window may still open a little after it stopped reading.
  const std::vector<std::uint8_t> frame(4096, 0x5A);
  platform::Event stop(platform::Event::Reset::kManual);
  const long full = kImageNotSentLowWater - static_cast<long>(frame.size());
  long before = -1;
  for (int round = 0; round < 100 && socket.ImageUnsentBytes() != before; ++round) {
    for (int i = 0; i < 4000 && socket.ImageUnsentBytes() < full; ++i)
      ASSERT_EQ(socket.Send(frame.data(), frame.size()), CRVCSocket::SendResult::kOk);
    before = socket.ImageUnsentBytes();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ASSERT_GE(socket.ImageUnsentBytes(), kImageNotSentLowWater / 2) << "the link took everything";

  auto waited = std::async(std::launch::async, [&] {
    int error = 0;
    return socket.WaitImageTaken(stop, &error);
  });
  // Not writable: the wait goes on until the stop request.
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  stop.Set();
  const bool ended = waited.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!ended) socket.Shutdown();  // lets the wait end, so that the test can
  ASSERT_TRUE(ended) << "the stop request was not seen";
  EXPECT_EQ(waited.get(), CRVCSocket::SendResult::kOk);
  EXPECT_GE(socket.ImageUnsentBytes(), kImageNotSentLowWater / 2);
}

}  // namespace
}  // namespace airhop
