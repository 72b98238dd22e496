// The presenter's sound, from a key installed on a desktop: the desktop user runs their own sound
// server (started as that user, nothing loaded by the test), the installer from the key's FAT mount
// starts the installed main program as that user, and a tone the user plays to their default sink, as
// any application does, reaches the projector (the peer's WAV), at its level.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "outside/drivers/virtual_audio_driver.h"
#include "setup/engine/install_paths.h"
#include "setup/installer/projecting_install_test_fixture.h"
#include "tests/app/projector_lan.h"
#include "tests/engine/wav_analysis.h"
#include "tests/support/install_fixture.h"
#include "tests/support/pulse_server.h"
#include "tests/support/user_pulse_server.h"
#include "tests/support/wait_until.h"

namespace airhop::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using airhop::testing::InstallFixture;
using airhop::testing::kInstallTestUser;
using airhop::testing::WaitUntil;

constexpr double kToneHz = 1000;
constexpr double kToneLevel = 0.25;  // of full scale
constexpr int kToneSeconds = 30;     // longer than the test waits for it

class KeySoundTest : public ProjectingInstallTest {};

TEST_F(KeySoundTest, AToneTheDesktopUserPlaysReachesTheProjectorFromTheInstalledKey) {
  if (::access("/usr/bin/pulseaudio", X_OK) != 0 || ::access("/usr/bin/pacat", X_OK) != 0) GTEST_SKIP() << "no PulseAudio";
  std::string pattern = (fs::temp_directory_path() / "airhop-wav-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path wav_dir = pattern;
  struct Remove {
    fs::path dir;
    ~Remove() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } remove_wav{wav_dir};
  // PJ1 takes sound (22050 Hz, 16 bits, one channel) and writes what it receives to PJ1.wav.
  Prepare({.pj1Settings = ",audio=22050:16:1", .peerArgs = {"--wav-dir", wav_dir.string()}}, /*key_on_fat=*/true);
  if (HasFatalFailure()) return;
  InstallFixture& machine = this->machine();
  // The user's session began before the install: their sound server runs already.
  airhop::testing::UserPulseServer sound(machine.root(), kInstallTestUser);
  ASSERT_EQ(sound.failure(), "");
  ASSERT_EQ(sound.DefaultSink(), "speakers");

  const auto install = machine.RunInstaller({"/autorun"}, {.answers = "ok,ok", .display = projectors().display()});
  ASSERT_EQ(install.exit_code, 0) << install.errors;
  const auto main = machine.AdoptedChildren(kMainProgram);
  ASSERT_EQ(main.size(), 1u) << install.errors;
  EXPECT_EQ(main[0].uids, std::vector<uid_t>(4, kInstallTestUser));
  SeeTheMainProgramStreamAskingNothing();
  if (HasFatalFailure()) return;

  // While it projects, the user's sound goes to the projector's device in the user's own server.
  // Each look asks the sound server or reads the whole WAV: a few a second.
  EXPECT_TRUE(WaitUntil([&] { return sound.DefaultSink() == outside::VirtualAudioDriver::kSinkName; }, 60s, 200ms))
      << sound.DefaultSink() << "\n" << ProgramErrors();
  const auto frames = airhop::testing::SineFrames(48000, 2, kToneHz, kToneLevel * 32767, 48000 * kToneSeconds);
  const fs::path tone = sound.home() / "tone.raw";
  std::ofstream(tone, std::ios::binary)
      .write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size() * 2));
  ASSERT_EQ(::chown(tone.c_str(), kInstallTestUser, kInstallTestUser), 0);
  auto player = sound.StartAsTheUser({"/usr/bin/pacat", "--playback", "--raw", "--format=s16le", "--rate=48000",
                                      "--channels=2", "--stream-name=presentation", tone.string()});

  // The tone shows in what the projector received, at the level it was played, for half a second
  // on end. Its level is judged window by window: on a busy machine the engine puts catch-up silence
  // into the stream, which a level taken over the whole tone would count as a quieter tone.
  const fs::path wav_file = wav_dir / "PJ1.wav";
  std::size_t longest = 0;
  std::vector<double> levels;
  const bool heard = WaitUntil(
      [&] {
        e2e::Wav wav;
        if (!e2e::ReadWav(wav_file, &wav) || wav.rate == 0) return false;
        const std::size_t window = wav.rate / 10;
        levels.clear();
        std::size_t run = 0;
        longest = 0;
        for (std::size_t at = 0; at + window <= wav.samples.size(); at += window) {
          levels.push_back(e2e::Goertzel(wav.samples, wav.rate, kToneHz, at, window).amplitude);
          run = std::abs(levels.back() - kToneLevel) <= kToneLevel * 0.2 ? run + 1 : 0;
          longest = std::max(longest, run);
        }
        return longest >= 5;
      },
      60s, 200ms);
  std::ostringstream heard_levels;
  for (double level : levels) {
    if (level >= kToneLevel / 4) heard_levels << ' ' << level;
  }
  EXPECT_TRUE(heard) << "received " << (fs::exists(wav_file) ? fs::file_size(wav_file) : 0) << " bytes; "
                     << longest << " windows of 100 ms on end at the tone's level; the tone's windows:"
                     << heard_levels.str() << "\n" << ProgramErrors();
  player.reset();
  StopMainProgram();
}

}  // namespace
}  // namespace airhop::setup
