#include "engine/stream/frame_delivery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/crypto/block_ciphers.h"
#include "engine/crypto/cipher_key_store.h"
#include "engine/stream/projector.h"
#include "engine/stream/stream_test_peer.h"
#include "engine/support/send_data_buffer.h"

namespace airhop {
namespace {

using testing::StreamTestPeer;
using Bytes = std::vector<std::uint8_t>;

// A display of `count` projectors, each connected to the test peer; frames are numbered by their
// one-byte content.
class DeliveryFixture {
 public:
  explicit DeliveryFixture(int count, int cryptMode = 0) : delivery_(&stop_, cryptMode) {
    buffers_[0].Init(4096);
    buffers_[1].Init(4096);
    for (int i = 0; i < count; ++i) {
      auto p = std::make_unique<CProjector>();
      p->Init(1, StreamTestPeer::Address(), 0x0100007F, 32, 640, 480, 0, "");
      ProjectorConnectOptions options;
      options.port = peer_.port();
      options.singleProjector = count == 1;
      EXPECT_EQ(p->Connect(options), 1);
      EXPECT_TRUE(peer_.WaitConnections(static_cast<std::size_t>(i + 1)));
      delivery_.AddProjector(p.get());
      projectors_.push_back(std::move(p));
    }
  }
  ~DeliveryFixture() {
    for (auto& p : projectors_) p->Disconnect(false);
  }

  CProjector& P(int i) { return *projectors_[static_cast<std::size_t>(i)]; }
  CFrameDelivery& delivery() { return delivery_; }
  platform::Event& stop() { return stop_; }

  // Delivers frame `n` (n bytes of value n; 0 is an empty frame).
  CFrameDelivery::Result Deliver(int n, bool resolution = false, bool deflate = false) {
    // Two buffers alternate, as the display's do: the one being written stays untouched.
    CSendDataBuffer& buffer = buffers_[next_ ^= 1];
    buffer.Clear();
    if (n > 0) {
      Bytes b(static_cast<std::size_t>(n), static_cast<std::uint8_t>(n));
      buffer.Append(b.data(), b.size());
    }
    return delivery_.DeliverFrame(buffer, resolution, deflate);
  }

  // Once every hand-over was written, waits until the peer has read all that projector i wrote.
  void WaitWritten(int i) {
    EXPECT_TRUE(delivery_.WaitAllReady());
    delivery_.SetAllReady();
    EXPECT_TRUE(peer_.WaitBytes(static_cast<std::size_t>(i), P(i).GetImageBytesWritten(), 60000));
  }
  // The frame numbers projector i received, after every hand-over was written.
  std::vector<int> Received(int i) {
    WaitWritten(i);
    std::vector<int> out;
    for (const Bytes& f : peer_.Frames(static_cast<std::size_t>(i))) out.push_back(f.size() > 20 ? f[20] : 0);
    return out;
  }
  Bytes Raw(int i) {
    WaitWritten(i);
    return peer_.Received(static_cast<std::size_t>(i));
  }

 private:
  StreamTestPeer peer_;
  platform::Event stop_;
  CFrameDelivery delivery_;
  CSendDataBuffer buffers_[2];
  int next_ = 0;
  std::vector<std::unique_ptr<CProjector>> projectors_;
};

TEST(FrameDeliveryTest, PlayingProjectorsGetEveryFrameWithBytes) {
  DeliveryFixture fx(2);
  for (int n : {1, 0, 2, 3}) EXPECT_TRUE(fx.Deliver(n).delivered);
  EXPECT_EQ(fx.Received(0), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(fx.Received(1), (std::vector<int>{1, 2, 3}));
}

TEST(FrameDeliveryTest, StoppedProjectorGetsTheCurrentFrameThenNothing) {
  DeliveryFixture fx(2);
  fx.P(0).SetStop(true);
  for (int n : {1, 2, 3, 4}) fx.Deliver(n);
  EXPECT_EQ(fx.Received(0), (std::vector<int>{1}));
  EXPECT_EQ(fx.Received(1), (std::vector<int>{1, 2, 3, 4}));
}

TEST(FrameDeliveryTest, PauseSendsTwoFramesAndResumeSkipsOneForTheWholePicture) {
  DeliveryFixture fx(1);
  fx.P(0).SetPause(true);
  EXPECT_TRUE(fx.Deliver(1).wholeScreenRequest);
  EXPECT_FALSE(fx.Deliver(2).wholeScreenRequest);
  fx.Deliver(3);
  fx.Deliver(4);
  fx.P(0).SetPause(false);
  EXPECT_TRUE(fx.Deliver(5).wholeScreenRequest);
  fx.Deliver(6);
  EXPECT_EQ(fx.Received(0), (std::vector<int>{1, 2, 6}));
}

TEST(FrameDeliveryTest, PresentationWithoutSlideShowShowsOneFrameOnly) {
  DeliveryFixture fx(1);
  fx.P(0).SetPresentation(true);
  for (int n : {1, 2, 3}) fx.Deliver(n);
  EXPECT_EQ(fx.Received(0), (std::vector<int>{1}));
}

TEST(FrameDeliveryTest, PresentationDuringASlideShowActsNormally) {
  DeliveryFixture fx(1);
  bool slideShow = true;
  fx.delivery().SetSlideShowProbe([&] { return slideShow; });
  fx.P(0).SetPresentation(true);
  // The slide show's start asks for the whole picture first, then frames flow.
  EXPECT_TRUE(fx.Deliver(1).wholeScreenRequest);
  fx.Deliver(2);
  fx.Deliver(3);
  EXPECT_EQ(fx.Received(0), (std::vector<int>{2, 3}));
}

TEST(FrameDeliveryTest, ResolutionChangeReachesEveryProjectorEvenAStoppedOne) {
  DeliveryFixture fx(2);
  fx.P(0).SetStop(true);
  fx.Deliver(1);
  fx.Deliver(2);
  fx.Deliver(24, /*resolution=*/true);
  EXPECT_EQ(fx.Received(0), (std::vector<int>{1, 24}));
  EXPECT_EQ(fx.Received(1), (std::vector<int>{1, 2, 24}));
}

TEST(FrameDeliveryTest, AfterSetUpStoppedProjectorsMakeEveryoneWaitOneFrame) {
  DeliveryFixture fx(2);
  fx.P(0).SetStop(true);
  fx.delivery().MarkDisplaySetUp();
  EXPECT_FALSE(fx.P(0).GetChanged());
  fx.Deliver(1);
  fx.delivery().EndCycle();
  fx.Deliver(2);
  EXPECT_EQ(fx.Received(0), (std::vector<int>{}));
  EXPECT_EQ(fx.Received(1), (std::vector<int>{2}));
}

// The display asks before it encodes whether the delivery may leave a projector without the frame;
// only then may the frame continue the deflate stream that each projector inflates whole.
TEST(FrameDeliveryTest, MayWithholdNextForeseesEveryFrameAProjectorWouldMiss) {
  DeliveryFixture fx(2);
  // P0 starts paused as a connect leaves it: paused, no change pending, nothing delivered yet.
  fx.P(0).SetPause(true);
  fx.P(0).SetChanged(false);
  EXPECT_TRUE(fx.delivery().MayWithholdNext());
  fx.Deliver(1);
  EXPECT_TRUE(fx.delivery().MayWithholdNext());
  fx.P(0).SetPause(false);
  EXPECT_TRUE(fx.delivery().MayWithholdNext());
  fx.Deliver(2);  // the resumed projector skips it for the whole picture
  EXPECT_FALSE(fx.delivery().MayWithholdNext());
  fx.Deliver(3);
  fx.Deliver(24, /*resolution=*/true);
  EXPECT_TRUE(fx.delivery().MayWithholdNext());  // the frame after it is skipped as well
  fx.Deliver(4);
  EXPECT_FALSE(fx.delivery().MayWithholdNext());
  fx.Deliver(5);
  EXPECT_EQ(fx.Received(0), (std::vector<int>{3, 24, 5}));
  EXPECT_EQ(fx.Received(1), (std::vector<int>{1, 2, 3, 24, 5}));
}

TEST(FrameDeliveryTest, AFrameWithDeflateDataReachesAProjectorWhoseStateChangedAfterItWasEncoded) {
  DeliveryFixture fx(2);
  bool slideShow = true;
  fx.delivery().SetSlideShowProbe([&] { return slideShow; });
  fx.Deliver(1);
  ASSERT_FALSE(fx.delivery().MayWithholdNext());  // so frame 2 may continue the stream
  fx.P(0).SetPresentation(true);                  // during a slide show: a whole picture follows
  fx.Deliver(2, false, /*deflate=*/true);
  fx.Deliver(3);
  EXPECT_EQ(fx.Received(0), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(fx.Received(1), (std::vector<int>{1, 2, 3}));
}

TEST(FrameDeliveryTest, StopEventGivesTheFrameUp) {
  DeliveryFixture fx(1);
  ASSERT_TRUE(fx.delivery().WaitAllReady());  // the projector is now busy as far as the display knows
  fx.stop().Set();
  EXPECT_FALSE(fx.Deliver(1).delivered);
}

TEST(FrameDeliveryTest, EncryptedFramesCarryTheirLengthBlock) {
  const std::uint8_t key[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
  SetCipherKey(key, 8);
  struct Case {
    int mode;
    std::size_t block;
  };
  for (const Case c : {Case{1, 8}, Case{2, 16}}) {
    SCOPED_TRACE(c.mode);
    DeliveryFixture fx(1, c.mode);
    fx.Deliver(17);
    Bytes wire = fx.Raw(0);
    const std::size_t expected = c.block + ((17 + c.block - 1) / c.block) * c.block;
    ASSERT_EQ(wire.size(), 20 + expected);
    EXPECT_EQ(wire[19], expected);
    Bytes body(wire.begin() + 20, wire.end());
    if (c.mode == 2) {
      std::uint8_t aes[16];
      std::memcpy(aes, key, 8);
      std::memcpy(aes + 8, key, 8);
      ASSERT_TRUE(AesEcbDecrypt(aes, 16, body.data(), body.size()));
    } else {
      ASSERT_TRUE(DesEcbDecrypt(key, body.data(), body.size()));
    }
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 4), (Bytes{0, 0, 0, 17}));
    EXPECT_EQ(Bytes(body.begin() + static_cast<long>(c.block), body.begin() + static_cast<long>(c.block) + 17),
              Bytes(17, 17));
  }
  ReleaseCipherKeys();
}

}  // namespace
}  // namespace airhop
