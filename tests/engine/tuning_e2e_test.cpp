// The engine's tuning dialog in a Qt host (offscreen) while the engine streams to the projector
// peer: its controls change what the projector receives; closing hides it; the disconnect destroys
// it; without the switch there is none. One more run under Xvfb leaves a picture of it.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/e2e_support.h"
#include "tests/support/no_session_bus.h"
#include "tests/support/private_network.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 1024, kHeight = 768;
constexpr const char* kDialogSwitch = "[PictureControl]\nUsingPCControlDialog=1\n";

// The projector's address in the test's own network (host 1 is the PC).
std::string Projector() { return testing::PrivateNetwork::Get().HostText(2); }

class TuningSession {
 public:
  explicit TuningSession(const std::string& debugIni) : x_({{kWidth, kHeight}}) {
    dir_ = root_.path() / "tuning";
    fs::create_directories(dir_);
    if (!x_.ok()) return;
    painter_ = std::make_unique<Painter>(x_.display(), 0);
    if (!painter_->ok()) return;
    painter_->Draw(1);
    const std::string json =
        "{\"projectors\": [{\"address\": \"" + Projector() + "\", \"name\": \"PJ1\", \"audio\": \"none\", \"platform\": 9, "
        "\"rect_header_bits\": 16, \"preset\": {\"mode\": 0, \"crypt\": 0, \"width\": " +
        std::to_string(kWidth) + ", \"height\": " + std::to_string(kHeight) + ", \"bpp\": 32}}]}";
    peer_ = std::make_unique<Peer>(dir_ / "peer", json);
    engine_ = EngineCopy(dir_ / "engine", debugIni);
    ok_ = peer_->ok();
  }

  bool ok() const { return ok_; }
  std::string display() const { return x_.display(); }
  Peer& peer() { return *peer_; }
  Painter& painter() { return *painter_; }
  Process& host() { return host_; }
  const fs::path& dir() const { return dir_; }

  // The Qt host on the offscreen platform, or on this session's X server (`onX`).
  bool Start(bool onX = false, const std::string& program = "rvpc_qt_host") {
    const fs::path block = dir_ / "block.bin";
    if (!WriteBlock(block, Projector() + ",audio=none,platform=9,rect_header_bits=16")) return false;
    const std::vector<std::string> argv = {(testing::BinDir().parent_path() / "tests" / program).string(),
                                           "--engine", engine_.string(), "--stdin", "--seconds", "0", "--poll-ms",
                                           "100", "--projector",
                                           Projector() + ",adapter=" + testing::PrivateNetwork::Get().HostText(1) +
                                               ",cap=" + block.string(),
                                           "--play", "0"};
    std::map<std::string, std::string> env = {{"DISPLAY", x_.display()},
                                              {"AIRHOP_SYSROOT", root_.path().string()},
                                              {"QT_QPA_PLATFORM", onX ? "xcb" : "offscreen"},
                                              {testing::kSessionBusVariable, testing::NoSessionBus(dir_)}};
    return host_.Start(argv, env, dir_ / "host.stderr") && host_.WaitFor("connect 1", 30s).has_value();
  }
  std::string Ask(const std::string& command, const std::string& answer) {
    host_.WriteLine(command);
    const auto got = host_.WaitFor(answer, 30s);
    if (!got) ShowHostErrors("no answer to \"" + command + "\"");
    return got.value_or("(no answer)");
  }
  int End() {
    host_.WriteLine("quit");
    const int code = host_.Wait(60s).value_or(-99);
    if (code != 0) ShowHostErrors("host ended with " + std::to_string(code));
    return code;
  }
  // What the host wrote to stderr is the only clue to why it failed.
  void ShowHostErrors(const std::string& what) const {
    std::ifstream err(dir_ / "host.stderr");
    std::cerr << what << "; the host's stderr:\n" << err.rdbuf() << "\n";
  }
  bool HasLine(const std::string& line) const {
    for (const auto& l : host_.Lines())
      if (l == line) return true;
    return false;
  }

 private:
  testing::TempSysRoot root_;
  fs::path dir_;
  XvfbServer x_;
  std::unique_ptr<Painter> painter_;
  std::unique_ptr<Peer> peer_;
  fs::path engine_;
  Process host_;
  bool ok_ = false;
};

bool FrameWith(Peer& peer, const std::string& text, std::size_t after) {
  const auto frames = peer.Events("frame", "PJ1");
  for (std::size_t i = after; i < frames.size(); ++i)
    if (frames[i].find(text) != std::string::npos) return true;
  return false;
}

bool Eventually(const std::function<bool()>& check, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(TuningDialog, ItsControlsSteerTheStreamAndTheDisconnectDestroysIt) {
  TuningSession s(kDialogSwitch);
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.Start());
  EXPECT_EQ(s.Ask("dialog state", "dialog "), "dialog exists=1 visible=1");
  ASSERT_TRUE(s.peer().WaitFrames("PJ1", 1, 30s));

  // "LZO": the next changes come as LZO rectangles.
  ASSERT_EQ(s.Ask("dialog select 2005 LZO", "dialog select"), "dialog select 1");
  std::size_t before = s.peer().Events("frame", "PJ1").size();
  unsigned seed = 2;
  EXPECT_TRUE(Eventually([&] {
    s.painter().Draw(seed++);
    return FrameWith(s.peer(), "\"LZO\"", before);
  })) << "no LZO rectangles after choosing LZO";

  // "Chg.Reso.": a resolution-change frame.
  const std::size_t resolutions = s.peer().Events("resolution", "PJ1").size();
  ASSERT_EQ(s.Ask("dialog click 2018", "dialog click"), "dialog click 1");
  EXPECT_TRUE(Eventually([&] { return s.peer().Events("resolution", "PJ1").size() > resolutions; }));

  // "Pause": after the picture the pause itself sends (the whole screen once more), no more image
  // frames, however the screen changes.
  const int beforePause = s.peer().Frames("PJ1");
  ASSERT_EQ(s.Ask("dialog click 2014", "dialog click"), "dialog click 1");
  s.painter().Draw(seed++);
  ASSERT_TRUE(s.peer().WaitFrames("PJ1", beforePause + 2, 30s));
  ASSERT_TRUE(s.peer().WaitStill("PJ1", 1500ms, 30s));
  before = s.peer().Events("frame", "PJ1").size();
  for (int i = 0; i < 5; ++i) {
    s.painter().Draw(seed++);
    std::this_thread::sleep_for(200ms);  // an observation window, not a wait for something to happen
  }
  EXPECT_EQ(s.peer().Events("frame", "PJ1").size(), before) << "a paused projector got pictures";

  // Closing only hides it.
  ASSERT_EQ(s.Ask("dialog close", "dialog close"), "dialog close 1");
  EXPECT_EQ(s.Ask("dialog state", "dialog "), "dialog exists=1 visible=0");
  EXPECT_EQ(s.End(), 0);
  EXPECT_TRUE(s.HasLine("after dialog exists=0")) << "the disconnect left the dialog";
  EXPECT_EQ(s.peer().Quit(), 0);
}

// "Presen" puts the projector in presentation mode: no picture while no slide show runs; the screen
// while a presentation program shows a window full screen (a test program with LibreOffice Impress's
// class on the session's X server, which has no window manager: the program sets its state itself);
// none again once it has closed.
TEST(TuningDialog, PresentationModeShowsTheScreenOnlyDuringASlideShow) {
  TuningSession s(kDialogSwitch);
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(s.peer().WaitFrames("PJ1", 1, 30s));
  unsigned seed = 2;
  auto noPictures = [&](const char* when) {
    // The frames still due (the mode's last picture) arrive; then changes reach no projector.
    ASSERT_TRUE(s.peer().WaitStill("PJ1", 1500ms, 30s));
    const int before = s.peer().Frames("PJ1");
    for (int i = 0; i < 5; ++i) {
      s.painter().Draw(seed++);
      std::this_thread::sleep_for(200ms);  // an observation window, not a wait for something to happen
    }
    EXPECT_EQ(s.peer().Frames("PJ1"), before) << "a picture " << when;
  };
  ASSERT_EQ(s.Ask("dialog click 2017", "dialog click"), "dialog click 1");
  noPictures("before the slide show");

  const fs::path record = s.dir() / "show.record";
  Process show;
  ASSERT_TRUE(show.Start({DUMMY_PROGRAM, "--record=" + record.string(), "--class=libreoffice-impress", "--fullscreen"},
                         {{"DISPLAY", s.display()}}));
  ASSERT_TRUE(Eventually([&] {
    std::ifstream in(record);
    return std::string((std::istreambuf_iterator<char>(in)), {}).find("window ") != std::string::npos;
  }));
  // The painted window over the show's, so that what is drawn is on the screen.
  s.painter().Raise();
  int before = s.peer().Frames("PJ1");
  EXPECT_TRUE(Eventually([&] {
    s.painter().Draw(seed++);
    return s.peer().Frames("PJ1") > before + 1;
  })) << "no pictures during the slide show";

  show.Signal(SIGKILL);
  ASSERT_TRUE(show.Wait(30s).has_value());
  noPictures("after the slide show");
  EXPECT_EQ(s.End(), 0);
  EXPECT_EQ(s.peer().Quit(), 0);
}

TEST(TuningDialog, NoneWithoutTheSwitchOrWithoutAQtHost) {
  {
    TuningSession s("");
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.Start());
    EXPECT_EQ(s.Ask("dialog state", "dialog "), "dialog exists=0 visible=0");
    EXPECT_EQ(s.End(), 0);
    EXPECT_EQ(s.peer().Quit(), 0);
  }
  // The plain driver has no Qt application: the switch is set, the session streams, no dialog.
  TuningSession s(kDialogSwitch);
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.Start(false, "rvpc_driver"));
  ASSERT_TRUE(s.peer().WaitFrames("PJ1", 1, 30s));
  EXPECT_EQ(s.End(), 0);
  EXPECT_TRUE(s.HasLine("released"));
  EXPECT_EQ(s.peer().Quit(), 0);
}

// A picture of the dialog as a user sees it, under Xvfb; copied to $AIRHOP_SCREENSHOT_DIR when set.
TEST(TuningDialog, LooksRightUnderX) {
  TuningSession s(kDialogSwitch);
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.Start(/*onX=*/true));
  ASSERT_EQ(s.Ask("dialog select 2005 JPEG", "dialog select"), "dialog select 1");
  const fs::path png = s.dir() / "tuning_dialog.png";
  ASSERT_EQ(s.Ask("dialog grab " + png.string(), "dialog grab"), "dialog grab 1");
  EXPECT_GT(fs::file_size(png), 2000u);
  if (const char* keep = std::getenv("AIRHOP_SCREENSHOT_DIR"))
    fs::copy_file(png, fs::path(keep) / "tuning_dialog.png", fs::copy_options::overwrite_existing);
  EXPECT_EQ(s.End(), 0);
  EXPECT_EQ(s.peer().Quit(), 0);
}

}  // namespace
}  // namespace airhop::e2e
