// Runs the real session script (CAHApp) on a GUI thread of its own, with the scripted toolkit, the
// scripted progress dialog, a recording projector manager and a key in a private system root, while
// the test plays the user from its own thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "app/ah/ah_app.h"
#include "app/ah/testing/recording_manager.h"
#include "app/ah/testing/scripted_progress_view.h"
#include "platform/core/notify_target.h"
#include "platform/ui/scripted_gui_thread.h"
#include "platform/ui/scripted_toolkit.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::testing {

// The program's waits, short enough for tests and still in the same order of size to each other.
AppTimings FastTimings();

// One manual-start entry and one fast-start entry of a key.
std::string ManualEntry(const std::string& name, const std::string& address, const std::string& mac = "");
std::string FastEntry(const std::string& name, const std::string& ssid, const std::string& mac);

class AppHarness {
 public:
  struct Options {
    AppTimings timings = FastTimings();
    OsProfile os{platform::WinVersion::k7};
    bool admin = false;
    std::vector<std::string> args{"/DRIVE", "E:"};
    // The key's fast-start file; empty: no file.
    std::string fastStart = ManualEntry("PJ1", "192.0.2.10");
    AppPeriphery* periphery = nullptr;
    // Called on the GUI thread with the application object before InitInstance runs.
    std::function<void(CAHApp&)> created;
    const platform::Clock* clock = nullptr;  // none: the system clock
    // Answers of the boxes the program will show, in order.
    std::vector<int> answers;
  };

  explicit AppHarness(RecordingManager& manager);
  AppHarness(RecordingManager& manager, Options options);
  ~AppHarness();

  const std::filesystem::path& root() const { return root_.path(); }
  const std::filesystem::path& keyFolder() const { return key_; }
  const std::filesystem::path& programFolder() const { return program_; }
  // The drive map without the key's line: the key is gone.
  void RemoveKey();
  // The key gone and another volume, `other`, at its letter E:.
  void ReplaceKey(const std::filesystem::path& other);
  void WriteFastStart(const std::string& text);

  // Runs InitInstance with the options' arguments on the GUI thread.
  void Start();
  // Runs `f` on the GUI thread (which stays after the program ended, until the harness goes).
  template <typename F>
  auto OnGui(F&& f) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      gui_->Invoke([&] { f(); });
    } else {
      R result{};
      gui_->Invoke([&] { result = f(); });
      return result;
    }
  }
  // Polls `condition` on the GUI thread until it holds; false after `limit`.
  bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Waits for InitInstance to return; false after `limit`.
  bool Finish(std::chrono::milliseconds limit = std::chrono::seconds(30));
  bool finished() const { return finished_.load(); }
  int exitCode() const { return exit_code_; }

  CAHApp& app() { return *app_; }
  ui::ScriptedToolkit& toolkit() { return *toolkit_; }
  ui::ScriptedGuiThread& gui() { return *gui_; }
  // The progress dialog's window, once the program made it.
  ScriptedProgressView* view() { return view_; }
  // Presses a button of the dialog as the user.
  void Press(ProgressControl control);

 private:
  void WriteDrives(bool withKey, const std::filesystem::path& other = {});

  RecordingManager& manager_;
  Options options_;
  TempSysRoot root_;
  std::filesystem::path program_;
  std::filesystem::path key_;
  std::thread thread_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> finished_{false};
  int exit_code_ = -1;
  std::unique_ptr<ui::ScriptedGuiThread> gui_;
  std::unique_ptr<ui::ScriptedToolkit> toolkit_;
  std::unique_ptr<CAHApp> app_;
  ScriptedProgressView* view_ = nullptr;
};

// The built-in language table's text for message `id`, as the program's boxes and dialog show it.
inline std::string DefaultText(int id) {
  static const CLanguageTable table = [] {
    CLanguageTable t;
    t.LoadDefaultTable();
    return t;
  }();
  return table.Text(id);
}

// Posts `message` to the program's window as the projector manager's thread does.
inline void PostEvent(RecordingManager& m, std::uint32_t message, std::uintptr_t w, std::intptr_t l = 0) {
  const NotifyTarget t = m.windowTarget();
  platform::PostTo(&t, message, w, l);
}

}  // namespace airhop::testing
