// The per-display cycle glue: what a cycle that delivers nothing leaves behind, and what a cycle
// hands the projectors.
#include "engine/control/display_link.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "common/capability/capability.h"
#include "engine/capture/display.h"
#include "engine/compressor/compress_process.h"
#include "engine/control/display_encoder.h"
#include "engine/stream/frame_delivery.h"
#include "engine/stream/projector.h"
#include "engine/stream/stream_test_peer.h"
#include "engine/support/encode_types.h"
#include "outside/drivers/vdisplay/virtual_display_driver.h"
#include "platform/core/event.h"
#include "engine/timing/clock.h"
#include "platform/screen/fake_screen.h"
#include "tests/support/temp_sysroot.h"
#include "tests/support/text_picture.h"

namespace airhop {
namespace {

// The frame sent before may still be on its way from the other send buffer; a cycle whose
// StretchJPEG frame cannot be made must not leave the next cycle to build its frame there.
TEST(DisplayLinkTest, AFailedStretchCycleKeepsTheNextSendBuffer) {
  testing::TempSysRoot root;
  platform::FakeScreen screen;
  platform::ScreenDisplay d;
  d.deviceName = "\\\\.\\DISPLAY1";
  d.width = 320;
  d.height = 240;
  d.primary = true;
  screen.AddDisplay(d);
  platform::Event stop{platform::Event::Reset::kManual};
  CDisplayLink::Environment env;
  env.screen = &screen;
  env.stop = &stop;
  CDisplayLink link(std::move(env));
  ASSERT_EQ(link.Init(0, htonl(INADDR_LOOPBACK), 0), 1);

  CSendDataBuffer* const first = &link.display().GetNextSendDataBuffer();
  CSendDataBuffer* const second = &link.display().GetNextSendDataBuffer();
  ASSERT_NE(first, second);
  // `second` stands for the buffer of the frame in flight; `first` is the next one. No hook
  // picture: the StretchJPEG frame cannot be made.
  link.SetHookStretch(nullptr, 100, 100);
  EXPECT_FALSE(link.Cycle());
  EXPECT_EQ(&link.display().GetNextSendDataBuffer(), first);
}

// A display with one projector that has not connected, so it offers ready only when the test
// says so.
struct WaitingProjectorFixture {
  testing::TempSysRoot root;
  platform::FakeScreen screen;
  platform::Event stop{platform::Event::Reset::kManual};
  CCapability capability;
  CProjector projector;
  std::unique_ptr<CDisplayLink> link;

  WaitingProjectorFixture() {
    platform::ScreenDisplay d;
    d.deviceName = "\\\\.\\DISPLAY1";
    d.width = 320;
    d.height = 240;
    d.primary = true;
    screen.AddDisplay(d);
    capability.applyPlatformDefaults();
    CDisplayLink::Environment env;
    env.screen = &screen;
    env.stop = &stop;
    link = std::make_unique<CDisplayLink>(std::move(env));
    projector.Init(1, htonl(INADDR_LOOPBACK), htonl(INADDR_LOOPBACK), 32, 320, 240, 0, "");
    EXPECT_EQ(link->Init(0, htonl(INADDR_LOOPBACK), 0), 1);
    EXPECT_TRUE(link->AddProjector(&projector, &capability));
    EXPECT_EQ(link->Start(), 1);
  }
};

// The screen is read once the projectors are ready for the picture, not before: a picture read
// earlier would wait for the link and show the projector an older screen.
TEST(DisplayLinkTest, TheScreenIsReadOnlyOnceEveryProjectorIsReady) {
  WaitingProjectorFixture fx;
  std::atomic<bool> readyGiven{false};
  std::atomic<int> readsBeforeReady{0};
  fx.screen.SetReadHook([&] {
    if (!readyGiven.load()) ++readsBeforeReady;
  });
  std::thread cycle([&] { fx.link->Cycle(); });
  // A capture that did not wait would come within this time; the test cannot fail by waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  readyGiven = true;
  fx.projector.ImageReady().Set();
  cycle.join();
  EXPECT_EQ(readsBeforeReady.load(), 0);
  EXPECT_GT(fx.screen.ReadCount(), 0);
}

TEST(DisplayLinkTest, AStopWhileAProjectorIsBusyEndsTheCycleWithoutReadingTheScreen) {
  WaitingProjectorFixture fx;
  fx.stop.Set();
  EXPECT_FALSE(fx.link->Cycle());
  EXPECT_EQ(fx.screen.ReadCount(), 0);
}

TEST(DisplayLinkTest, CycleEncodeTypeTable) {
  struct Case {
    bool vok, lzo, zlib, resend, mayWithhold;
    int display;
    int want;
    bool jpeg = true;
  };
  const Case cases[] = {
      {false, false, false, false, false, kEncodeAuto, kEncodeAuto},  // the display's own type
      {true, true, true, true, false, kEncodeAuto, kEncodeVok},       // a resend takes the first lossless codec
      {false, true, true, true, false, kEncodeAuto, kEncodeLzo},
      {false, false, true, true, false, kEncodeAuto, kEncodeZlib},
      {false, false, false, true, false, kEncodeAuto, kEncodeJpeg},
      // A frame that a projector may not get: JPEG unless LZO serves, and never zlib.
      {true, false, true, true, true, kEncodeAuto, kEncodeJpeg},
      {false, false, true, false, true, kEncodeZlib, kEncodeJpeg},
      {false, true, false, false, true, kEncodeAuto, kEncodeAuto},
      {false, true, true, false, true, kEncodeZlib, kEncodeLzo},
      {false, true, true, false, false, kEncodeZlib, kEncodeZlib},
      // ... and no JPEG either where it was not declared.
      {false, false, true, false, true, kEncodeAuto, kEncodeRaw, false},
      {true, false, true, false, true, kEncodeAuto, kEncodeVok, false},
      {false, true, true, false, true, kEncodeAuto, kEncodeAuto, false},
  };
  for (const Case& c : cases) {
    CDisplayEncoder::Settings s;
    s.vok = c.vok;
    s.lzo = c.lzo;
    s.zlib = c.zlib;
    s.jpeg = c.jpeg;
    EXPECT_EQ(CDisplayEncoder::CycleEncodeType(s, c.resend, c.display, c.mayWithhold), c.want)
        << c.vok << c.lzo << c.zlib << c.jpeg << c.resend << c.mayWithhold << " " << c.display;
  }
}

// The projector peer's own decoders (tests/peer/decode_stream.py) turn the bytes a projector received
// into its picture; the answer is "equal" or how many bytes differ from `expected` (RGB rows).
std::string PeerPictureAgainst(const std::vector<std::uint8_t>& stream, const std::string& size,
                               std::uint32_t adapter, const std::vector<std::uint8_t>& expected,
                               const std::filesystem::path& dir) {
  const auto recorded = dir / "stream.bin", png = dir / "picture.png", want = dir / "expected.rgb",
             events = dir / "events.jsonl";
  std::ofstream(recorded, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()),
                                                  static_cast<std::streamsize>(stream.size()));
  std::ofstream(want, std::ios::binary).write(reinterpret_cast<const char*>(expected.data()),
                                              static_cast<std::streamsize>(expected.size()));
  char address[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &adapter, address, sizeof address);
  const std::string decode = "/usr/bin/python3 " + (testing::SourceDir() / "tests/peer/decode_stream.py").string() +
                             " --size " + size + " --adapter " + address + " --events " + events.string() + " --png " +
                             png.string() + " " + recorded.string() + " 2>&1";
  std::string out;
  if (FILE* p = popen(decode.c_str(), "r")) {
    char chunk[512];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, p)) out.append(chunk, n);
    if (pclose(p) != 0) return "decode failed: " + out;
  }
  const std::string compare =
      "/usr/bin/python3 -c \"import sys; from PIL import Image; a = Image.open(sys.argv[1]).convert('RGB').tobytes(); "
      "b = open(sys.argv[2], 'rb').read(); print('equal' if a == b else 'differ %d' % "
      "(abs(len(a) - len(b)) + sum(x != y for x, y in zip(a, b))))\" " + png.string() + " " + want.string();
  out.clear();
  if (FILE* p = popen(compare.c_str(), "r")) {
    char chunk[512];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, p)) out.append(chunk, n);
    pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The frames of a recorded stream as the peer decodes them (its JSON lines).
std::string PeerFrames(const std::filesystem::path& dir) {
  std::ifstream in(dir / "events.jsonl");
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A primary display scaled to half its size for the projector: dense strokes in a few colours, which
// the scaling blends into many. The natural-image test samples the picture before scaling, so the text
// goes by the lossless encoding, not as JPEG.
// A display link on `screen` that compresses with the stand-in compressor, its areas for w x h.
struct CompressingLink {
  CCompressProcess compressor;
  platform::Event stop{platform::Event::Reset::kManual};
  std::unique_ptr<CDisplayLink> link;

  // False when the compressor does not start.
  bool Make(platform::FakeScreen& screen, int w, int h) {
    compressor.SetProgramFolder(testing::BinDir());
    if (compressor.Init(CompressAreaSize(w, h), CompressAreaSize(w, h)) != 1) return false;
    CDisplayLink::Environment env;
    env.screen = &screen;
    env.stop = &stop;
    env.compressor = &compressor;
    link = std::make_unique<CDisplayLink>(std::move(env));
    return true;
  }
};

// The engine's clock for the link test: each reading is `gClockStep` microseconds after the one
// before, so a wait for the projectors lasts as long as the test says; the screen's reading stops
// the clock again, so that the frame's hand-over and the next readiness are no time apart.
std::atomic<std::int64_t> gClockNow{1000000};
std::atomic<std::int64_t> gClockStep{0};
std::int64_t SteppingClock() { return gClockNow.fetch_add(gClockStep.load()); }

// Text on a 320 x 240 display whose one projector takes LZO rectangles only and has not connected,
// so it is ready only when the test says so.
struct TextOnLzoLink {
  testing::TempSysRoot root;
  platform::FakeScreen screen;
  int shown = screen.AddDisplay({.width = 320, .height = 240, .primary = true});
  std::vector<std::uint8_t> text = testing::TextPicture(320, 240);
  CompressingLink compressing;
  CCapability set{1, 0, "1.00"};
  CProjector projector;

  bool Make() {
    std::memcpy(screen.Pixels(shown).data(), text.data(), text.size());
    if (!compressing.Make(screen, 320, 240)) return false;
    CDisplayLink& link = *compressing.link;
    if (link.Init(shown, htonl(INADDR_LOOPBACK), 0) != 1) return false;
    set.panelResolution().setSize(320, 240);
    set.supportRectEncoding().deleteAll();
    set.supportRectEncoding().add(7, 12, 1, 1, 1, 1, 1, 1, 256, 256, 0, 0);  // LZO
    set.updateSize();
    projector.Init(1, htonl(INADDR_LOOPBACK), htonl(INADDR_LOOPBACK), 32, 320, 240, 0, "");
    if (!link.AddProjector(&projector, &set)) return false;
    link.DecideTransferMode();
    return link.Start() == 1;
  }
  // The engine's clock for the rest of the test: SteppingClock.
  void UseSteppingClock() {
    SetCounterForTesting(SteppingClock, 1000000);
    stepping = true;
  }
  ~TextOnLzoLink() {
    if (stepping) SetCounterForTesting(nullptr, 0);
  }
  bool stepping = false;
};

// A display whose link holds pictures back gets smaller LZO frames of the same text, and LZO1X-1
// frames again once the link keeps up. The projector has not connected, so it is ready only when
// the test says so; the clock makes the capture's wait for it long (behind) or nil (keeping up:
// the last frame taken at once, far faster than the rate the link showed).
TEST(DisplayLinkTest, TextFramesShrinkWhileTheLinkHoldsPicturesBackAndNotOnceItKeepsUp) {
  TextOnLzoLink fx;
  ASSERT_TRUE(fx.Make());
  platform::FakeScreen& screen = fx.screen;
  const std::vector<std::uint8_t>& text = fx.text;
  CDisplayLink& link = *fx.compressing.link;
  CProjector& projector = fx.projector;

  screen.SetReadHook([] { gClockStep = 0; });
  fx.UseSteppingClock();
  // One cycle of the whole picture; the bytes of its frame.
  auto frame = [&](std::int64_t stepUs) {
    gClockStep = stepUs;
    link.RequestWholeScreen();
    projector.ImageReady().Set();
    link.Cycle();
    link.display().GetNextSendDataBuffer();
    return link.display().GetNextSendDataBuffer().GetTotal();
  };
  const std::size_t fastest = frame(0);
  ASSERT_GT(fastest, 0u);
  ASSERT_LT(fastest, text.size() / 4) << "the picture should go as LZO";
  EXPECT_EQ(frame(0), fastest) << "a link that keeps up gets LZO1X-1";
  // Every reading of the clock a second apart: the link took the frame in seconds, far slower than
  // any processor compresses, so the harder search pays whatever this machine's speed.
  const std::size_t behind = frame(1000000);
  EXPECT_LT(behind, fastest * 8 / 10);
  EXPECT_LT(frame(1000000), fastest * 8 / 10) << "still behind";
  // The cycle judges the previous frame before it reads the screen: this one found it taken at once.
  EXPECT_EQ(frame(0), fastest) << "keeping up again";
  link.Release();
}

// While the link holds pictures back, the next picture is captured and encoded while the last frame
// is still on its way, and handed over only once the projector took that one: one frame in flight,
// one prepared. The projector has not connected, so it is ready only when the test says so.
TEST(DisplayLinkTest, ThePicturePreparedWhileTheLastIsInFlightWaitsForIt) {
  TextOnLzoLink fx;
  ASSERT_TRUE(fx.Make());
  CDisplayLink& link = *fx.compressing.link;

  std::atomic<int> readsWhileInFlight{0};
  fx.screen.SetReadHook([&] {
    gClockStep = 0;
    if (!fx.projector.ImageReady().IsSet()) ++readsWhileInFlight;
  });
  fx.UseSteppingClock();
  // Two cycles whose waits for the projector last seconds: the link holds pictures back.
  for (int i = 0; i < 2; ++i) {
    gClockStep = 1000000;
    link.RequestWholeScreen();
    fx.projector.ImageReady().Set();
    link.Cycle();
  }
  ASSERT_EQ(readsWhileInFlight.load(), 0);
  const std::size_t inFlight = link.display().GetNextSendDataBuffer().GetTotal();
  link.display().GetNextSendDataBuffer();
  ASSERT_GT(inFlight, 0u);

  // Long past the time the link needs for the frame at the rate it showed, the frame is still on
  // its way: the next picture is prepared all the same.
  gClockNow += 100000000;
  for (std::size_t i = 0; i < fx.text.size() / 4; i += 7) fx.screen.Pixels(fx.shown)[i] ^= 0x00FFFFFF;
  link.RequestWholeScreen();
  std::atomic<bool> cycled{false};
  std::thread cycle([&] {
    link.Cycle();
    cycled = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (readsWhileInFlight.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_GT(readsWhileInFlight.load(), 0) << "the screen was read only once the projector was ready";
  EXPECT_FALSE(cycled.load()) << "handed over while the last frame was in flight";
  fx.projector.ImageReady().Set();
  cycle.join();
  EXPECT_FALSE(fx.projector.ImageReady().IsSet()) << "the delivery did not wait for the projector";
  EXPECT_TRUE(link.CycleSentData());
  EXPECT_GT(link.display().GetNextSendDataBuffer().GetTotal(), 0u);
  link.Release();
}

TEST(DisplayLinkTest, TextOnAScaledDisplayGoesLosslessFirst) {
  testing::TempSysRoot root;
  platform::FakeScreen screen;
  const int shown = screen.AddDisplay({.width = 640, .height = 480, .primary = true});
  static constexpr std::uint32_t kInk[] = {0x000000, 0xC00000, 0x0000C0, 0x008000, 0x806000, 0x600080};
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const std::uint32_t h = (static_cast<std::uint32_t>(x) * 73856093u) ^ (static_cast<std::uint32_t>(y) * 19349663u);
      screen.Pixels(shown)[static_cast<std::size_t>(y) * 640 + x] = (h >> 4) % 3 == 0 ? kInk[(h >> 8) % 6] : 0xFFFFFF;
    }
  CompressingLink compressing;
  ASSERT_TRUE(compressing.Make(screen, 640, 480));
  CDisplayLink& link = *compressing.link;
  constexpr std::uint32_t kAdapter = 0x0100007F;
  ASSERT_EQ(link.Init(shown, kAdapter, 0), 1);
  CCapability set(1, 0, "1.00");
  set.panelResolution().setSize(320, 240);
  set.supportRectEncoding().deleteAll();
  set.supportRectEncoding().add(7, 9, 1, 1, 1, 1, 1, 1, 256, 256, 0, 0);   // JPEG
  set.supportRectEncoding().add(7, 12, 1, 1, 1, 1, 1, 1, 256, 256, 0, 0);  // LZO
  set.updateSize();
  testing::StreamTestPeer peer;
  CProjector projector;
  projector.Init(1, testing::StreamTestPeer::Address(), kAdapter, 32, 640, 480, 0, "");
  projector.SetCapability(&set);
  ASSERT_TRUE(link.AddProjector(&projector, &set));
  link.DecideTransferMode();
  ASSERT_EQ(link.Start(), 1);
  ASSERT_TRUE(link.display().IsResizeNeeded());
  ProjectorConnectOptions options;
  options.port = peer.port();
  ASSERT_EQ(projector.Connect(options), 1);
  link.Cycle();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (peer.Frames(0).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(peer.Frames(0).size(), 1u);
  PeerPictureAgainst(peer.Received(0), "320x240", kAdapter, {}, root.path());
  const std::string frames = PeerFrames(root.path());
  EXPECT_NE(frames.find("\"LZO\""), std::string::npos) << frames.substr(0, 400);
  EXPECT_EQ(frames.find("\"JPEG\""), std::string::npos) << frames.substr(0, 400);
  projector.Disconnect(true);
  projector.Close();
  link.Release();
}

// A link that takes the frames in bursts, with the pictures prepared while the last frame is on its
// way: every frame arrives whole, none is lost and none overtakes another. Each cycle paints a band
// of its own and a band that every cycle paints over: the projector shows the screen only when it
// got every band's frame and the shared band's last.
TEST(DisplayLinkTest, OnALinkThatHoldsPicturesBackEveryFrameArrivesInOrder) {
  testing::TempSysRoot root;
  platform::FakeScreen screen;
  constexpr int kW = 320, kH = 240, kBand = 8;
  const int shown = screen.AddDisplay({.width = kW, .height = kH, .primary = true});
  const std::vector<std::uint8_t> text = testing::TextPicture(kW, kH);
  std::memcpy(screen.Pixels(shown).data(), text.data(), text.size());
  CompressingLink compressing;
  ASSERT_TRUE(compressing.Make(screen, kW, kH));
  CDisplayLink& link = *compressing.link;
  constexpr std::uint32_t kAdapter = 0x0100007F;
  ASSERT_EQ(link.Init(shown, kAdapter, 0), 1);
  CCapability set(1, 0, "1.00");
  set.panelResolution().setSize(kW, kH);
  set.supportRectEncoding().deleteAll();
  set.supportRectEncoding().add(7, 12, 1, 1, 1, 1, 1, 1, 256, 256, 0, 0);  // LZO
  set.updateSize();
  testing::StreamTestPeer peer;
  CProjector projector;
  projector.Init(1, testing::StreamTestPeer::Address(), kAdapter, 32, kW, kH, 0, "");
  projector.SetCapability(&set);
  ASSERT_TRUE(link.AddProjector(&projector, &set));
  link.DecideTransferMode();
  ASSERT_EQ(link.Start(), 1);
  ProjectorConnectOptions options;
  options.port = peer.port();
  ASSERT_EQ(projector.Connect(options), 1);
  ASSERT_TRUE(peer.WaitConnections(1));

  // The link: the receiver reads for a moment now and then. Only how fast the frames go depends on
  // these times.
  std::atomic<bool> done{false};
  std::thread link_bursts([&] {
    while (!done.load()) {
      peer.StopReading(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      peer.ResumeReading(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    peer.ResumeReading(0);
  });
  auto paint = [&](int band, std::uint32_t seed) {
    for (int y = band * kBand; y < (band + 1) * kBand; ++y)
      for (int x = 0; x < kW; ++x) {
        const std::uint32_t h = (static_cast<std::uint32_t>(x) * 2654435761u) ^ (seed * 40503u + static_cast<std::uint32_t>(y));
        screen.Pixels(shown)[static_cast<std::size_t>(y) * kW + x] = (h >> 7) % 4 ? 0xFFFFFF : (h & 0xFFFFFF);
      }
    screen.AddChange(shown, {0, band * kBand, kW, (band + 1) * kBand});
  };
  link.Cycle();  // the whole text
  constexpr int kCycles = kH / kBand - 1;
  for (int k = 1; k <= kCycles; ++k) {
    paint(0, static_cast<std::uint32_t>(k));  // the shared band
    paint(k, static_cast<std::uint32_t>(1000 + k));
    link.Cycle();
  }
  done = true;
  link_bursts.join();
  ASSERT_TRUE(link.delivery().WaitAllReadyToCapture());
  ASSERT_TRUE(peer.WaitBytes(0, projector.GetImageBytesWritten(), 60000));
  EXPECT_EQ(projector.GetImageBytesWritten(), peer.Received(0).size());
  EXPECT_FALSE(projector.IsStreamEnded());
  std::vector<std::uint8_t> expected;
  for (const std::uint32_t p : screen.Pixels(shown))
    expected.insert(expected.end(), {std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p)});
  EXPECT_EQ(PeerPictureAgainst(peer.Received(0), "320x240", kAdapter, expected, root.path()), "equal");
  projector.Disconnect(true);
  projector.Close();
  link.Release();
}

// A display captured from its driver's changes, LZOEx with the half-line capture (the tuning
// dialog's box 2020): the rows squeezed into the upper half are the rows sent, and the projector,
// which doubles each row it gets, shows the screen.
TEST(DisplayLinkTest, HalfLineCaptureIsWhatTheProjectorShows) {
  testing::TempSysRoot root;
  platform::FakeScreen screen;
  screen.AddDisplay({.width = 320, .height = 240, .primary = true});
  const int shown = screen.AddDisplay({.deviceString = "VirtualDisplay 2", .x = 320, .width = 256, .height = 192});
  outside::VirtualDisplayDriver driver(screen);
  CompressingLink compressing;
  ASSERT_TRUE(compressing.Make(screen, 256, 192));
  CDisplayLink& link = *compressing.link;
  constexpr std::uint32_t kAdapter = 0x0100007F;
  ASSERT_EQ(link.Init(shown, kAdapter, 0), 1);

  CCapability set(1, 0, "1.00");
  set.panelResolution().setSize(256, 192);
  set.supportRectEncoding().deleteAll();
  set.supportRectEncoding().add(7, 9, 1, 1, 1, 1, 1, 1, 256, 256, 0, 0);
  set.updateSize();
  testing::StreamTestPeer peer;
  CProjector projector;
  projector.Init(1, testing::StreamTestPeer::Address(), kAdapter, 32, 256, 192, 0, "");
  projector.SetCapability(&set);
  ASSERT_TRUE(link.AddProjector(&projector, &set));
  link.DecideTransferMode();
  ASSERT_EQ(link.Start(&driver), 1);
  ProjectorConnectOptions options;
  options.port = peer.port();
  ASSERT_EQ(projector.Connect(options), 1);

  link.Cycle();  // the first picture: black
  // Rows in pairs of one colour, so that squeezing two rows into one keeps the picture exact.
  std::vector<std::uint8_t> expected;
  for (int y = 0; y < 192; ++y)
    for (int x = 0; x < 256; ++x) {
      const std::uint32_t rgb = ((x / 16) * 0x10 << 16) | (((y / 2) * 5 & 0xFF) << 8) | ((x + y / 2) % 3 ? 0x40 : 0xC0);
      screen.Pixels(shown)[static_cast<std::size_t>(y) * 256 + x] = rgb;
      expected.insert(expected.end(), {std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb)});
    }
  screen.AddChange(shown, {0, 0, 256, 192});
  link.display().SetEncodeType(kEncodeLzoEx);
  link.display().SetHalfLines(true);
  link.Cycle();
  EXPECT_TRUE(link.display().CycleCapturedHalfLines());
  EXPECT_EQ(link.display().GetCycleEncodeType(), kEncodeLzoEx);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (peer.Frames(0).size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(peer.Frames(0).size(), 2u);
  EXPECT_EQ(PeerPictureAgainst(peer.Received(0), "256x192", kAdapter, expected, root.path()), "equal");
  projector.Disconnect(true);
  projector.Close();
  link.Release();
}

}  // namespace
}  // namespace airhop
