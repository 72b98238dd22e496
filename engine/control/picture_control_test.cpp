// The controller in one process: an in-memory screen, the engine's helpers from the bin folder, and
// a receiver on a private loopback address in place of the projector.
#include "engine/control/picture_control.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <thread>
#include <vector>

#include "common/capability/capability.h"
#include "common/capability/capability_list.h"
#include "engine/control/pacing.h"
#include "engine/crypto/cipher_key_store.h"
#include "engine/crypto/default_key_setting.h"
#include "engine/rvpc/pcon.h"
#include "engine/stream/rvc_socket.h"
#include "engine/stream/stream_test_peer.h"
#include "engine/support/product_key.h"
#include "platform/registry/registry_key.h"
#include "platform/screen/fake_screen.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using testing::StreamTestPeer;

TEST(PacingTest, PositiveIntervalIsAPauseAndOtherValuesAPeriod) {
  struct Case {
    int interval;
    std::int64_t lap;
    int wait;
  };
  // -100 with 40 ms cycles: the first lap is 0, then the period alternates between 41 and 99 ms.
  const Case cases[] = {{30, 500, 30}, {0, 7, 1}, {-100, 0, 100}, {-100, 140, 1}, {-100, 41, 59}, {-100, 99, 1}};
  for (const Case& c : cases) EXPECT_EQ(PacingWait(c.interval, c.lap), c.wait) << c.interval << " " << c.lap;
}

// The in-memory screen behind a lock, so that the test can draw while the picture thread reads.
class LockedScreen : public platform::ScreenSource {
 public:
  platform::FakeScreen& fake() { return fake_; }
  std::vector<platform::ScreenDisplay> Displays() override {
    std::lock_guard<std::mutex> hold(lock_);
    return fake_.Displays();
  }
  bool Read(int display, int x, int y, int w, int h, std::uint8_t* dst, std::size_t stride, int bpp) override {
    std::lock_guard<std::mutex> hold(lock_);
    return fake_.Read(display, x, y, w, h, dst, stride, bpp);
  }
  bool Cursor(platform::CursorImage* cursor) override {
    std::lock_guard<std::mutex> hold(lock_);
    return fake_.Cursor(cursor);
  }
  std::vector<platform::RECT> TakeChanges(int display) override {
    std::lock_guard<std::mutex> hold(lock_);
    return fake_.TakeChanges(display);
  }
  bool CompositionEnabled() override {
    std::lock_guard<std::mutex> hold(lock_);
    return fake_.CompositionEnabled();
  }
  void SetComposition(bool on) {
    std::lock_guard<std::mutex> hold(lock_);
    fake_.SetComposition(on);
  }
  bool FullScreenWindowOf(std::span<const std::string_view> classes) override {
    std::lock_guard<std::mutex> hold(lock_);
    ++slide_show_probes_;
    return fake_.FullScreenWindowOf(classes);
  }
  void SetFullScreenWindow(const std::string& windowClass) {
    std::lock_guard<std::mutex> hold(lock_);
    fake_.SetFullScreenWindow(windowClass);
  }
  int SlideShowProbes() const { return slide_show_probes_.load(); }
  void ResizeDisplay(int display, int width, int height) {
    std::lock_guard<std::mutex> hold(lock_);
    fake_.Display(display).width = width;
    fake_.Display(display).height = height;
  }
  // As a screen with change reports: a report wakes a WaitForChanges as the X server's would.
  bool ReportsChanges() override { return reports_.load(); }
  void SetReportsChanges(bool on) {
    std::lock_guard<std::mutex> hold(lock_);
    fake_.SetReportsChanges(on);
    reports_ = on;
  }
  bool WaitForChanges(platform::Event& stop, std::uint32_t timeout_ms) override {
    ++change_waits_;
    return platform::Event::WaitAny({&stop, &reported_}, timeout_ms) == 1;
  }
  int ChangeWaits() const { return change_waits_.load(); }
  // As a screen that also reports pointer moves and new cursor pictures (MoveCursor).
  bool ReportsPointer() override { return pointer_.load(); }
  void SetReportsPointer(bool on) { pointer_ = on; }
  bool WaitForActivity(platform::Event& stop, platform::Event& wake, std::uint32_t timeout_ms) override {
    ++activity_waits_;
    std::uint32_t longest = longest_spell_.load();
    while (timeout_ms > longest && !longest_spell_.compare_exchange_weak(longest, timeout_ms)) {
    }
    const int woke = platform::Event::WaitAny({&stop, &wake, &reported_, &moved_}, timeout_ms);
    if (woke == 1) ++wakes_;
    return woke >= 2;
  }
  int ActivityWaits() const { return activity_waits_.load(); }
  std::uint32_t LongestSpell() const { return longest_spell_.load(); }
  int Wakes() const { return wakes_.load(); }
  void MoveCursor(const platform::CursorImage& cursor) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      fake_.SetCursor(cursor);
    }
    moved_.Set();
  }
  // Paints the whole display with noise, which no codec shrinks.
  void Noise(unsigned seed) {
    std::lock_guard<std::mutex> hold(lock_);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::uint32_t& p : fake_.Pixels(0)) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      p = x & 0xFFFFFF;
    }
    fake_.AddChange(0, {0, 0, 320, 240});
    reported_.Set();
  }

 private:
  std::mutex lock_;
  platform::FakeScreen fake_;
  std::atomic<bool> reports_{false};
  std::atomic<int> change_waits_{0};
  std::atomic<bool> pointer_{false};
  std::atomic<int> activity_waits_{0};
  std::atomic<std::uint32_t> longest_spell_{0};
  std::atomic<int> wakes_{0};
  std::atomic<int> slide_show_probes_{0};
  platform::Event reported_{platform::Event::Reset::kAuto};
  platform::Event moved_{platform::Event::Reset::kAuto};
};

struct Posted {
  std::atomic<int> errors{0};
  std::atomic<long> lastError{0};
  static void Post(void* context, uint32_t message, uintptr_t, intptr_t lparam) {
    auto* self = static_cast<Posted*>(context);
    if (message == WM_PC_ERROR) {
      self->lastError = lparam;
      ++self->errors;
    }
  }
};

class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest() {
    platform::ScreenDisplay d;
    d.deviceName = "\\\\.\\DISPLAY1";
    d.width = 320;
    d.height = 240;
    d.primary = true;
    screen_.fake().AddDisplay(d);
    screen_.fake().Fill(0, {0, 0, 320, 240}, 0x204080);
    screen_.fake().Fill(0, {10, 10, 100, 60}, 0xFFFFFF);
    capability_.applyPlatformDefaults();
    capability_.projectorFunction().setSupportDynamicResolutionChange(true);
    capability_.projectorFunction().setSupportPauseAndResume(true);
    control_.SetScreenSource(&screen_);
    control_.SetEngineFolder(testing::BinDir());
    CPictureControl::Timing timing;
    timing.startDelayMs = 10;
    timing.errorPostDelayMs = 10;
    timing.sendTimeoutMs = 300;
    timing.themeTimerMs = 20;
    timing.streamPort = peer_.port();
    control_.SetTiming(timing);
    target_ = {&Posted::Post, &posted_};
  }

  int Add(std::uint32_t address) {
    return control_.AddProjector(0, 1, address, htonl(INADDR_LOOPBACK), 0, "", 0, nullptr, &capability_);
  }

  // The engine started, one projector on the peer added, connected and playing, its first frame
  // arrived.
  void StreamToThePeer();

  std::int64_t Send(const char* name, std::uint64_t w, std::int64_t l, bool* handled) {
    return control_.WindowProc({name, w, l}, handled);
  }

  testing::TempSysRoot root_;
  LockedScreen screen_;
  CCapability capability_;
  StreamTestPeer peer_;
  Posted posted_;
  NotifyTarget target_{};
  CPictureControl control_;
};

TEST_F(ControllerTest, SameProjectorTwiceEndsTheSession) {
  ASSERT_EQ(control_.Init(&target_), 1);
  EXPECT_EQ(control_.GetStatus(), PCON_STATUS_INIT);
  EXPECT_EQ(Add(StreamTestPeer::Address()), 1);
  EXPECT_EQ(control_.GetStatus(), PCON_STATUS_ADDED);
  EXPECT_EQ(Add(StreamTestPeer::Address()), 0);
  EXPECT_EQ(control_.GetStatus(), PCON_STATUS_ENDED);
  EXPECT_EQ(control_.ProjectorCount(), 0);
}

TEST_F(ControllerTest, DisplayChangeRefusedWhenAProjectorCannotFollow) {
  capability_.projectorFunction().setSupportDynamicResolutionChange(false);
  ASSERT_EQ(control_.Init(&target_), 1);
  ASSERT_EQ(Add(StreamTestPeer::Address()), 1);
  ASSERT_EQ(control_.Connect(), 1);
  bool handled = false;
  Send(PCON_MSG_DISPLAYCHANGE, 32, 320 | (240 << 16), &handled);
  EXPECT_EQ(control_.GetStatus(), PCON_STATUS_ENDED);
  EXPECT_EQ(control_.GetErrorCode(), 2);
  EXPECT_FALSE(control_.IsResolutionChangePending());
  control_.Disconnect(true);
  EXPECT_EQ(posted_.errors.load(), 0);  // a refused change posts nothing
}

TEST_F(ControllerTest, InitFailsWhenTheEngineWindowCannotBeMade) {
  ASSERT_EQ(control_.Init(&target_), 1);
  // A second engine of the same user while the first one runs: its window's name is taken.
  CPictureControl second;
  EXPECT_EQ(second.Init(&target_), 0);
  std::int64_t result = 0;
  bool handled = false;
  ASSERT_TRUE(platform::SendWindowMessage(PCON_WINDOW_NAME, {PCON_MSG_GETGXTYPE, 0, 0}, &result, &handled));
  EXPECT_TRUE(handled);
}

TEST_F(ControllerTest, ConnectToAProjectorThatDoesNotAnswerReleasesTheEngine) {
  CPictureControl::Timing timing;
  timing.startDelayMs = 10;
  {
    // A port nobody listens on.
    StreamTestPeer gone;
    timing.streamPort = gone.port();
  }
  control_.SetTiming(timing);
  ASSERT_EQ(control_.Init(&target_), 1);
  ASSERT_EQ(Add(StreamTestPeer::Address()), 1);
  EXPECT_EQ(control_.Connect(), 0);
  EXPECT_EQ(control_.GetStatus(), PCON_STATUS_ENDED);
  // Disconnected and released: the session is over, the library must be loaded again.
  EXPECT_EQ(control_.ProjectorCount(), 0);
  EXPECT_EQ(Add(htonl(0x7F000005)), 0);
  EXPECT_EQ(posted_.errors.load(), 0);
}

TEST_F(ControllerTest, EncryptionWithoutAnyKeyIsRefused) {
  ASSERT_EQ(control_.Init(&target_), 1);
  EXPECT_EQ(control_.AddProjector(0, 1, StreamTestPeer::Address(), htonl(INADDR_LOOPBACK), 0, "", 1, nullptr,
                                  &capability_),
            0);
  EXPECT_EQ(control_.GetStatus(), PCON_STATUS_ENDED);
}

TEST_F(ControllerTest, EncryptionWithoutASessionKeyUsesTheConfiguredDefaultKey) {
  {
    CRegistryKey product(platform::RegRoot::kLocalMachine, kEngineProductKey);
    ASSERT_EQ(product.WriteString(kDefaultCipherKeyValue, "Ab3#Zk9!"), 1);
  }
  ASSERT_EQ(control_.Init(&target_), 1);
  EXPECT_TRUE(HasCipherKey());
  EXPECT_EQ(control_.AddProjector(0, 1, StreamTestPeer::Address(), htonl(INADDR_LOOPBACK), 0, "", 2, nullptr,
                                  &capability_),
            1);
  control_.Release();
  EXPECT_FALSE(HasCipherKey()) << "released keys are forgotten";
}

TEST_F(ControllerTest, WindowMessagesAnswerAsTheEngineWindow) {
  ASSERT_EQ(control_.Init(&target_), 1);
  bool handled = false;
  EXPECT_EQ(Send(PCON_MSG_GETGXTYPE, 0, 0, &handled), 0);
  EXPECT_TRUE(handled);
  ASSERT_EQ(control_.AddProjector(0, 7, StreamTestPeer::Address(), htonl(INADDR_LOOPBACK), 0, "", 0, nullptr,
                                  &capability_),
            1);
  EXPECT_EQ(Send(PCON_MSG_GETGXTYPE, 0, 0, &handled), 7);
  handled = false;
  Send(PCON_MSG_SETTING, PCPARAM_SENDINTERVAL, 55, &handled);
  EXPECT_FALSE(handled);  // applied, then the default handling
  EXPECT_EQ(control_.GetSendInterval(), 55);
  // Not connected: no projector carries sound yet.
  EXPECT_EQ(Send(PCON_MSG_SETTING, PCPARAM_AUDIOPRJCONNECT, 0, &handled), 0);
  EXPECT_TRUE(handled);
  Send(PCON_MSG_EXIT, 0, 0, &handled);
  EXPECT_EQ(control_.GetStatus(), PCON_STATUS_ENDED);
  // Indexes past the last projector change nothing.
  EXPECT_EQ(control_.Pause(5), 1);
  EXPECT_EQ(control_.Disconnect(false), 1);
  EXPECT_EQ(control_.Disconnect(false), 1);
  EXPECT_EQ(control_.Release(), 1);
}

// Waits for a predicate with a generous bound; the engine's own pace decides when it holds.
template <typename Pred>
bool Eventually(Pred pred, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

void ControllerTest::StreamToThePeer() {
  ASSERT_EQ(control_.Init(&target_), 1);
  ASSERT_EQ(Add(StreamTestPeer::Address()), 1);
  ASSERT_EQ(control_.Connect(), 1);
  ASSERT_TRUE(peer_.WaitConnections(1));
  control_.Play(0);
  ASSERT_TRUE(Eventually([&] { return !peer_.Frames(0).empty(); }));
}

// A projector in presentation mode gets pictures only while a presentation program shows a window
// full screen (a slide show). The screen is asked by the cycles' deliveries: once a few of them
// have asked, a change on the screen has had its chance to reach the projector.
TEST_F(ControllerTest, PresentationModeShowsPicturesOnlyDuringASlideShow) {
  ASSERT_NO_FATAL_FAILURE(StreamToThePeer());
  auto cyclesPass = [&](int n) {
    const int from = screen_.SlideShowProbes();
    return Eventually([&] { return screen_.SlideShowProbes() >= from + n; });
  };
  ASSERT_EQ(control_.PresentationMode(0), 1);
  ASSERT_TRUE(cyclesPass(3));  // the presentation mode's last frame and its empty waiting frame
  const std::size_t quiet = peer_.Frames(0).size();
  screen_.Noise(1);
  ASSERT_TRUE(cyclesPass(3));
  EXPECT_EQ(peer_.Frames(0).size(), quiet) << "a picture without a slide show";

  screen_.SetFullScreenWindow("LibreOffice-Impress");  // a listed class, compared without case
  EXPECT_TRUE(Eventually([&] { return peer_.Frames(0).size() > quiet; })) << "no picture of the slide show";
  const std::size_t shown = peer_.Frames(0).size();
  screen_.Noise(2);
  EXPECT_TRUE(Eventually([&] { return peer_.Frames(0).size() > shown; })) << "a change during the show not sent";

  screen_.SetFullScreenWindow("");  // the show ended
  ASSERT_TRUE(cyclesPass(3));
  const std::size_t ended = peer_.Frames(0).size();
  screen_.Noise(3);
  ASSERT_TRUE(cyclesPass(3));
  EXPECT_EQ(peer_.Frames(0).size(), ended) << "a picture after the slide show ended";

  // A full-screen window of a program that is not a presentation program is no slide show.
  screen_.SetFullScreenWindow("xterm");
  screen_.Noise(4);
  ASSERT_TRUE(cyclesPass(3));
  EXPECT_EQ(peer_.Frames(0).size(), ended);
  control_.Disconnect(true);
}

// A display that cannot be set up again after a resolution change would leave the projector
// without pictures for the rest of the session: it is an engine error, posted to the main program
// as a send error is, so that the main program reconnects with the displays as they now are.
TEST_F(ControllerTest, ADisplayThatCannotBeSetUpAgainIsAnEngineError) {
  ASSERT_NO_FATAL_FAILURE(StreamToThePeer());
  screen_.ResizeDisplay(0, 0, 0);  // gone from the enumeration's point of view
  control_.RequestResolutionChange();
  EXPECT_TRUE(Eventually([&] { return control_.GetStatus() == PCON_STATUS_ENDED; }));
  EXPECT_EQ(control_.GetErrorCode(), 2);
  ASSERT_TRUE(Eventually([&] { return posted_.errors.load() > 0; })) << "the main program never hears of it";
  EXPECT_EQ(posted_.lastError.load(), 2);
  control_.Disconnect(true);
  EXPECT_EQ(posted_.errors.load(), 1);
}

TEST_F(ControllerTest, StreamsTheScreenAndSendsTheResolutionChangeOnADisplayChange) {
  ASSERT_NO_FATAL_FAILURE(StreamToThePeer());
  EXPECT_EQ(control_.GetStatus(), PCON_STATUS_STREAMING);
  const auto first = peer_.Frames(0).front();
  EXPECT_EQ(std::string(first.begin(), first.begin() + 8), "TRRD0600");
  EXPECT_EQ(first[20], 0);  // a framebuffer update

  // The first display change of a session causes a resolution change even without a new mode.
  bool handled = false;
  Send(PCON_MSG_DISPLAYCHANGE, 32, 320 | (240 << 16), &handled);
  auto hasResolutionFrame = [&] {
    for (const auto& f : peer_.Frames(0))
      if (f.size() == 44 && f[20] == 0xC8) return true;
    return false;
  };
  ASSERT_TRUE(Eventually(hasResolutionFrame));
  const auto frames = peer_.Frames(0);
  for (const auto& f : frames) {
    if (f.size() != 44 || f[20] != 0xC8) continue;
    // The picture keeps the projectors' data size.
    CCapabilityList list;
    list.add(&capability_);
    EXPECT_EQ((f[24] << 8) | f[25], list.getDataWidth());
    EXPECT_EQ((f[26] << 8) | f[27], list.getDataHeight());
    EXPECT_EQ(f[28], 32);
  }

  // A composition change is read again once the theme timer fires, and reaches the grid capture.
  EXPECT_EQ(control_.GetAppliedComposition(), -1);
  screen_.SetComposition(true);
  Send(PCON_MSG_DWMCOMPOSITIONCHANGED, 0, 0, &handled);
  EXPECT_TRUE(Eventually([&] { return control_.GetAppliedComposition() == 1; }));

  EXPECT_EQ(control_.Disconnect(true), 1);
  EXPECT_EQ(posted_.errors.load(), 0);
  EXPECT_EQ(control_.Release(), 1);
}

// On a screen that reports its changes, the pause after a cycle that sent nothing ends with the
// next report: with a send interval of a minute, a change still reaches the projector at once, and
// the disconnect ends the minute's pause after a frame.
TEST_F(ControllerTest, AChangeReportEndsThePauseAfterACycleThatSentNothing) {
  screen_.SetReportsChanges(true);
  ASSERT_NO_FATAL_FAILURE(StreamToThePeer());
  // Quiet cycles at the default interval wait for reports; then the interval becomes a minute.
  ASSERT_TRUE(Eventually([&] { return screen_.ChangeWaits() >= 2; }));
  control_.SetParam(PCPARAM_SENDINTERVAL, 60000);
  const int waits = screen_.ChangeWaits();
  ASSERT_TRUE(Eventually([&] { return screen_.ChangeWaits() > waits; }));  // in a minute's pause now

  const std::size_t before = peer_.Frames(0).size();
  screen_.Noise(7);
  EXPECT_TRUE(Eventually([&] { return peer_.Frames(0).size() > before; }));
  EXPECT_EQ(control_.Disconnect(true), 1);
  EXPECT_EQ(posted_.errors.load(), 0);
  EXPECT_EQ(control_.Release(), 1);
}

// Where the screen also reports pointer moves, a quiet screen's picture thread sleeps past its pause
// until a sweep is due; a change, a pointer move or a request meanwhile is still taken at once.
TEST_F(ControllerTest, AQuietScreenSleepsPastThePauseUntilAChangeAMoveOrARequest) {
  screen_.SetReportsChanges(true);
  screen_.SetReportsPointer(true);
  ASSERT_NO_FATAL_FAILURE(StreamToThePeer());
  EXPECT_TRUE(Eventually([&] { return screen_.LongestSpell() > 30; })) << "longer than the send interval";

  std::size_t before = peer_.Frames(0).size();
  screen_.Noise(7);
  EXPECT_TRUE(Eventually([&] { return peer_.Frames(0).size() > before; }));

  ASSERT_TRUE(Eventually([&] { return screen_.ActivityWaits() >= 3; }, 30000));  // spells up to a second each
  before = peer_.Frames(0).size();
  platform::CursorImage cursor;
  cursor.showing = true;
  cursor.x = cursor.y = 150;
  cursor.width = cursor.height = 8;
  cursor.argb.assign(64, 0xFFFF0000);
  screen_.MoveCursor(cursor);
  EXPECT_TRUE(Eventually([&] { return peer_.Frames(0).size() > before; })) << "the cursor drawn where it is";

  const int wakes = screen_.Wakes();
  control_.SetParam(PCPARAM_NATURALIMAGE, 5);
  EXPECT_TRUE(Eventually([&] { return screen_.Wakes() > wakes; }));
  EXPECT_EQ(control_.Disconnect(true), 1);
  EXPECT_EQ(posted_.errors.load(), 0);
  EXPECT_EQ(control_.Release(), 1);
}

// On a quiet screen the pause after a cycle and the quiet spell after it are one sleep: the thread
// no longer wakes at the pause's end only to sleep again. A change still ends the sleep at once.
TEST_F(ControllerTest, AQuietScreenSleepsOnceBetweenSweeps) {
  screen_.SetReportsChanges(true);
  screen_.SetReportsPointer(true);
  ASSERT_NO_FATAL_FAILURE(StreamToThePeer());
  ASSERT_TRUE(Eventually([&] { return screen_.LongestSpell() > 30; }));
  // Settled: the idle whole picture and the resend are behind once the spells run to the sweeps.
  // The sweeps of a quiet screen come up to a second apart: the bounds only bound a failure.
  constexpr int kSpellsMs = 30000;
  int spells = screen_.ActivityWaits();
  ASSERT_TRUE(Eventually([&] { return screen_.ActivityWaits() >= spells + 3; }, kSpellsMs));
  const int pauses = screen_.ChangeWaits();
  spells = screen_.ActivityWaits();
  ASSERT_TRUE(Eventually([&] { return screen_.ActivityWaits() >= spells + 4; }, kSpellsMs));
  EXPECT_EQ(screen_.ChangeWaits(), pauses) << "a separate sleep for the pause before each spell";

  const std::size_t before = peer_.Frames(0).size();
  screen_.Noise(9);
  EXPECT_TRUE(Eventually([&] { return peer_.Frames(0).size() > before; }));
  EXPECT_EQ(control_.Disconnect(true), 1);
  EXPECT_EQ(posted_.errors.load(), 0);
  EXPECT_EQ(control_.Release(), 1);
}

// A caller that releases a streaming engine without disconnecting it first: the picture thread
// must not go on cycling over projectors that Release deletes, nor outlive the library.
TEST_F(ControllerTest, ReleaseWithoutDisconnectEndsTheStreamingThreadsFirst) {
  ASSERT_NO_FATAL_FAILURE(StreamToThePeer());
  screen_.Noise(1);
  EXPECT_EQ(control_.Release(), 1);
  EXPECT_EQ(control_.GetStatus(), PCON_STATUS_ENDED);
  EXPECT_EQ(control_.ProjectorCount(), 0);
  EXPECT_EQ(control_.DisplayCount(), 0);
  EXPECT_EQ(control_.Disconnect(true), 1);
  EXPECT_EQ(posted_.errors.load(), 0);
}

TEST_F(ControllerTest, ASingleProjectorThatTakesSoundGetsItsAudioConnection) {
  capability_.supportAudioEncoding().setByte(0, 1);       // sending
  capability_.supportAudioEncoding().setByte(2, 1);       // RAW
  capability_.supportAudioEncoding().setByte(3, 3 << 2);  // 22050 Hz, 8 bits, mono
  ASSERT_EQ(control_.Init(&target_), 1);
  ASSERT_EQ(Add(StreamTestPeer::Address()), 1);
  ASSERT_EQ(control_.Connect(), 1);
  EXPECT_TRUE(peer_.WaitConnections(2));  // images, then sound
  EXPECT_EQ(control_.IsEnableAudio(), 1);
  EXPECT_EQ(control_.IsUseAudio(), 1);
  bool handled = false;
  EXPECT_EQ(Send(PCON_MSG_SETTING, PCPARAM_AUDIOPRJCONNECT, 0, &handled), 1);
  Send(PCON_MSG_SETTING, PCPARAM_AUDIOOUTPUT, 0, &handled);
  EXPECT_EQ(control_.IsUseAudio(), 0);
  EXPECT_EQ(control_.IsEnableAudio(), 1);
  Send(PCON_MSG_SETTING, PCPARAM_AUDIOOUTPUT, 7, &handled);  // neither 0 nor 1: ignored
  EXPECT_EQ(control_.IsUseAudio(), 0);
  control_.SetParam(PCPARAM_AUDIOOUTPUT, 1);
  EXPECT_EQ(control_.IsUseAudio(), 1);
  control_.Disconnect(false);
  control_.Release();
}

TEST_F(ControllerTest, AProjectorThatStopsReadingEndsTheSessionWithOneError) {
  ASSERT_EQ(control_.Init(&target_), 1);
  ASSERT_EQ(Add(StreamTestPeer::Address()), 1);
  ASSERT_EQ(control_.Connect(), 1);
  ASSERT_TRUE(peer_.WaitConnections(1));
  peer_.StopReading(0);
  control_.Play(0);
  // The screen keeps changing, so frames keep being written into the full socket.
  for (unsigned i = 1; i < 400 && posted_.errors.load() == 0; ++i) {
    screen_.Noise(i);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(Eventually([&] { return posted_.errors.load() > 0; }));
  EXPECT_EQ(posted_.lastError.load(), kWsaeTimedOut);
  EXPECT_EQ(control_.GetStatus(), PCON_STATUS_ENDED);
  EXPECT_EQ(control_.GetErrorCode(), kWsaeTimedOut);
  EXPECT_EQ(control_.Disconnect(true), 1);
  EXPECT_EQ(control_.Release(), 1);
  EXPECT_EQ(posted_.errors.load(), 1);
}

}  // namespace
}  // namespace airhop
