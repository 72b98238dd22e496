#include "engine/stream/projector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "engine/stream/stream_test_peer.h"

namespace airhop {
namespace {

using testing::StreamTestPeer;

constexpr std::uint32_t kAdapter = 0x0100007F;  // 127.0.0.1 in network order

struct Fixture {
  StreamTestPeer peer;
  CProjector projector;
  std::atomic<int> errors{0};
  std::atomic<int> lastError{0};
  std::atomic<int> started{0};

  explicit Fixture(std::uint32_t sendTimeoutMs = 2000, int type = 1, int audioEnable = 0) {
    projector.Init(type, StreamTestPeer::Address(), kAdapter, 32, 640, 480, 0, "");
    projector.SetHooks({[this] { ++started; },
                        [this](int code, platform::Event&) {
                          lastError = code;
                          ++errors;
                        }});
    ProjectorConnectOptions options;
    options.port = peer.port();
    options.sendTimeoutMs = sendTimeoutMs;
    options.audioTestEnable = audioEnable;
    EXPECT_EQ(projector.Connect(options), 1);
    EXPECT_TRUE(peer.WaitConnections(audioEnable ? 2 : 1));
  }

  // Hands one frame over as the delivery does and waits until it is written.
  void Hand(const OutFrame* frame) {
    ASSERT_TRUE(projector.ImageReady().Wait(5000));
    projector.PutImage(frame);
    ASSERT_TRUE(projector.ImageReady().Wait(5000));
    projector.ImageReady().Set();
  }
};

OutFrame FrameOf(const std::vector<std::vector<std::uint8_t>>& chunks, std::vector<std::uint8_t>& block) {
  block.clear();
  for (const auto& c : chunks) block.insert(block.end(), c.begin(), c.end());
  OutFrame f;
  f.data = block.data();
  f.total = block.size();
  std::size_t at = 0;
  for (const auto& c : chunks) {
    f.chunks.push_back({block.data() + at, c.size()});
    at += c.size();
  }
  return f;
}

TEST(ProjectorTest, ModeZeroWritesHeaderThenFrameAndSkipsEmptyFrames) {
  Fixture fx;
  std::vector<std::uint8_t> block;
  const OutFrame frame = FrameOf({{0, 0, 0, 1}, {9, 8, 7}}, block);
  const OutFrame empty;
  fx.Hand(&empty);
  fx.Hand(&frame);
  fx.Hand(nullptr);
  ASSERT_TRUE(fx.peer.WaitBytes(0, 27));
  const std::vector<std::uint8_t> expected = {'T', 'R', 'R', 'D', '0', '6', '0', '0', 127, 0, 0, 1, 0, 0, 0, 0,
                                              0,   0,   0,   7,   0,   0,   0,   1,   9,   8, 7};
  EXPECT_EQ(fx.peer.Received(0), expected);
  EXPECT_EQ(fx.started.load(), 1);
  EXPECT_EQ(fx.errors.load(), 0);
  fx.projector.Disconnect(false);
}

// The first hand-over races the send thread's start; it must never be lost.
TEST(ProjectorTest, FrameHandedOverAtOnceAfterConnectIsWritten) {
  StreamTestPeer peer;
  std::vector<std::uint8_t> block;
  const OutFrame frame = FrameOf({{1, 2, 3}}, block);
  for (int i = 0; i < 100; ++i) {
    CProjector p;
    p.Init(1, StreamTestPeer::Address(), kAdapter, 32, 640, 480, 0, "");
    ProjectorConnectOptions options;
    options.port = peer.port();
    ASSERT_EQ(p.Connect(options), 1);
    ASSERT_TRUE(p.ImageReady().Wait(5000));
    p.PutImage(&frame);
    ASSERT_TRUE(p.ImageReady().Wait(5000)) << "frame lost at connect " << i;
    p.Disconnect(true);
  }
  ASSERT_TRUE(peer.WaitConnections(100));
  for (std::size_t i = 0; i < 100; ++i) ASSERT_TRUE(peer.WaitBytes(i, 23)) << i;
}

TEST(ProjectorTest, ModeOneWritesChunksWithoutHeader) {
  Fixture fx;
  fx.projector.SetTransferMode(1);
  std::vector<std::uint8_t> block;
  const OutFrame frame = FrameOf({{0, 1, 2}, {0, 3, 4, 5}, {0xCA}}, block);
  fx.Hand(&frame);
  ASSERT_TRUE(fx.peer.WaitBytes(0, 8));
  EXPECT_EQ(fx.peer.Received(0), (std::vector<std::uint8_t>{0, 1, 2, 0, 3, 4, 5, 0xCA}));
  fx.projector.Disconnect(false);
}

TEST(ProjectorTest, LargeFrameOfTypeEightGoesOutWholeInPieces) {
  Fixture fx(2000, CProjector::kDivideDefaultType);
  EXPECT_EQ(fx.projector.GetByteDivideSendRectDataSize(), CProjector::kDivideDefaultSize);
  std::vector<std::uint8_t> payload(100000);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint8_t> block;
  const OutFrame frame = FrameOf({payload}, block);
  fx.Hand(&frame);
  ASSERT_TRUE(fx.peer.WaitBytes(0, 20 + payload.size()));
  const auto frames = fx.peer.Frames(0);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), frames[0].begin() + 20));
  fx.projector.Disconnect(false);
}

TEST(ProjectorTest, PeerThatStopsReadingEndsTheStreamWithATimeOut) {
  Fixture fx(200);
  fx.peer.StopReading(0);
  std::vector<std::uint8_t> payload(8 << 20, 0x55), block;
  const OutFrame frame = FrameOf({payload}, block);
  fx.Hand(&frame);
  EXPECT_EQ(fx.errors.load(), 1);
  EXPECT_EQ(fx.lastError.load(), kWsaeTimedOut);
  EXPECT_TRUE(fx.projector.IsStreamEnded());
  // Nothing more is written, and the projector still keeps pace with its display.
  fx.Hand(&frame);
  EXPECT_EQ(fx.errors.load(), 1);
  fx.projector.Disconnect(true);
}

// A projector behind a slow link: the send thread offers ready only once the link has nearly
// taken the last frame, so the socket never queues pictures behind the one on its way.
TEST(ProjectorTest, ReadyOnlyOnceTheLinkTookTheFrameSoNoFramesQueueInTheSocket) {
  Fixture fx(600000);  // no time-out: the projector waits for the link
  fx.peer.StopReading(0);
  std::vector<std::uint8_t> payload(24 << 10, 0x33), block;
  const OutFrame frame = FrameOf({payload}, block);
  std::size_t handed = 0;
  long mostUnsentAtReady = 0;
  // Hands frames for as long as the projector offers ready; once the peer's window is full it
  // stops offering. 100 frames (2.4 MB) are more than the receiver and the socket could take.
  while (handed < 100 && fx.projector.ImageReady().Wait(handed == 0 ? 5000 : 3000)) {
    mostUnsentAtReady = std::max(mostUnsentAtReady, fx.projector.GetImageUnsentBytes());
    fx.projector.PutImage(&frame);
    ++handed;
  }
  EXPECT_LT(handed, 100u) << "ready offered for every frame: the frames queue in the socket";
  // Writable, with the mark set, means fewer than half the mark's bytes wait unsent.
  EXPECT_LT(mostUnsentAtReady, kImageNotSentLowWater / 2);
  // The frame written last, at most, waits beyond the mark.
  EXPECT_LE(fx.projector.GetImageUnsentBytes(), static_cast<long>(kImageNotSentLowWater + payload.size() + 20));
  EXPECT_EQ(fx.errors.load(), 0);
  fx.projector.Disconnect(true);
  EXPECT_FALSE(fx.projector.IsImageThreadRunning());
}

// A link that takes nothing for the send time-out ends the stream, also when the frame itself
// went into the socket whole.
TEST(ProjectorTest, LinkThatTakesNothingForTheTimeOutEndsTheStream) {
  Fixture fx(300);
  fx.peer.StopReading(0);
  std::vector<std::uint8_t> payload(4 << 10, 0x44), block;
  const OutFrame frame = FrameOf({payload}, block);
  for (int i = 0; i < 4000 && fx.errors.load() == 0; ++i) fx.Hand(&frame);
  EXPECT_EQ(fx.errors.load(), 1);
  EXPECT_EQ(fx.lastError.load(), kWsaeTimedOut);
  fx.projector.Disconnect(true);
}

TEST(ProjectorTest, PeerThatClosesEndsTheStreamWithAnError) {
  Fixture fx;
  fx.peer.Close(0);
  std::vector<std::uint8_t> payload(1 << 20, 0x11), block;
  const OutFrame frame = FrameOf({payload}, block);
  for (int i = 0; i < 5 && fx.errors.load() == 0; ++i) fx.Hand(&frame);
  EXPECT_EQ(fx.errors.load(), 1);
  EXPECT_NE(fx.lastError.load(), 0);
  EXPECT_NE(fx.lastError.load(), kWsaeTimedOut);
  fx.projector.Disconnect(false);
}

TEST(ProjectorTest, QuickDisconnectReleasesAWriteBlockedInTheKernel) {
  Fixture fx(600000);  // the send time-out would not end it
  fx.peer.StopReading(0);
  std::vector<std::uint8_t> payload(8 << 20, 0x22), block;
  const OutFrame frame = FrameOf({payload}, block);
  ASSERT_TRUE(fx.projector.ImageReady().Wait(5000));
  fx.projector.PutImage(&frame);
  fx.projector.Disconnect(true);
  EXPECT_FALSE(fx.projector.IsImageThreadRunning());
}

TEST(ProjectorTest, AudioConnectionOnlyForASingleProjectorThatCarriesSound) {
  Fixture fx(2000, 1, /*audioEnable=*/1);
  EXPECT_TRUE(fx.projector.HasAudio());
  const std::uint8_t pcm[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(fx.projector.AudioFree().Wait(5000));
  fx.projector.PutAudio(pcm, sizeof pcm);
  ASSERT_TRUE(fx.peer.WaitBytes(1, sizeof pcm));
  EXPECT_EQ(fx.peer.Received(1), std::vector<std::uint8_t>(pcm, pcm + 6));
  // A paused projector gets no sound.
  fx.projector.SetPause(true);
  ASSERT_TRUE(fx.projector.AudioFree().Wait(5000));
  fx.projector.PutAudio(pcm, sizeof pcm);
  ASSERT_TRUE(fx.projector.AudioFree().Wait(5000));
  EXPECT_EQ(fx.peer.Received(1).size(), sizeof pcm);
  fx.projector.Disconnect(false);
}

}  // namespace
}  // namespace airhop
