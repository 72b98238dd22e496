/*
 * Builds a program folder and a key drive under a temporary root, then runs CAHApp::InitInstance
 * on a thread of its own with a scripted GUI thread, toolkit and progress view. Start must come
 * before WaitFor, Finish and Press, since gui_ and view_ are made on that thread. Tests check
 * state and press buttons through the GUI thread; the destructor ends an unfinished run, waits for
 * it, quits the GUI pump and joins the thread.
 */
#include "app/ah/testing/app_harness.h"

#include <sys/stat.h>

#include <fstream>

namespace airhop::testing {

namespace fs = std::filesystem;

// Short intervals for tests; connectedPauseMs 0 lets Connect hide the dialog at once.
AppTimings FastTimings() {
  AppTimings t;
  t.checkIntervalMs = 20;
  t.endedStatusGraceMs = 200;
  t.fastStartRetryStepMs = 50;
  t.fastStartRetryMs = 400;
  t.keyGoneWaitMs = 100;
  t.reconnectTimeoutMs = 3000;
  t.reconnectPauseMs = 20;
  t.endSessionWaitMs = 5000;
  t.connectedPauseMs = 0;
  t.secondPassSwitchWaitMs = 30;
  t.utilityStopWaitMs = 10;
  t.topmostTimerMs = 10;
  t.accessoryCheckDelayMs = 10;
  return t;
}

// Builds one CRLF-separated section of _FSTSTAT.dat; a manual entry leaves SSID empty and a fast
// entry leaves IP empty.
std::string ManualEntry(const std::string& name, const std::string& address, const std::string& mac) {
  return "[ManualStart]\r\nSSID=\r\nIP=" + address + "\r\nPJNAME=" + name + "\r\nMAC=" + mac + "\r\n";
}

std::string FastEntry(const std::string& name, const std::string& ssid, const std::string& mac) {
  return "[FastStart]\r\nSSID=" + ssid + "\r\nIP=\r\nPJNAME=" + name + "\r\nMAC=" + mac + "\r\n";
}

AppHarness::AppHarness(RecordingManager& manager) : AppHarness(manager, Options{}) {}

AppHarness::AppHarness(RecordingManager& manager, Options options) : manager_(manager), options_(std::move(options)) {
  program_ = root_.path() / "opt/airhop";
  key_ = root_.path() / "media/KEY";
  fs::create_directories(program_);
  fs::create_directories(key_ / "System");
  // Empty files under the program's library names in the program folder.
  for (const char* name : {"KVP_AHFW.so", "KVP_RVHK.so", "KVP_RVPC.so", "ijl11.so", "Vok.so", "KVP_RVCMP", "ipp.so",
                           "KVP_AHWL.so"}) {
    std::ofstream(program_ / name) << "";
  }
  if (!options_.fastStart.empty()) WriteFastStart(options_.fastStart);
  WriteDrives(true);
}

AppHarness::~AppHarness() {
  if (thread_.joinable()) {
    // A test that failed midway ends the program as the desktop session's end would.
    if (!finished()) app_->PostEndSession();
    // Waits up to 60 s, then quits the pump so the thread leaves PumpUntil and can be joined; the
    // objects go in the reverse of their creation.
    Finish(std::chrono::seconds(60));
    gui_->PostQuit();
    thread_.join();
  }
  app_.reset();
  toolkit_.reset();
  gui_.reset();
}

void AppHarness::WriteDrives(bool withKey, const fs::path& other) {
  const fs::path drives = root_.path() / "run/airhop/drives";
  fs::create_directories(drives.parent_path());
  // Written to a side file and renamed over the list, so a reader sees either the old or the new
  // list whole.
  const fs::path temporary = drives.string() + ".new";
  {
    std::ofstream out(temporary);
    out << "C: " << root_.path().string() << " fixed\n";
    // The key is drive E; ReplaceKey lists another folder as E instead.
    if (withKey) out << "E: " << key_.string() << " removable\n";
    if (!other.empty()) out << "E: " << other.string() << " removable\n";
  }
  ::chmod(temporary.c_str(), 0644);
  fs::rename(temporary, drives);
}

void AppHarness::RemoveKey() { WriteDrives(false); }

void AppHarness::ReplaceKey(const fs::path& other) { WriteDrives(false, other); }

void AppHarness::WriteFastStart(const std::string& text) {
  std::ofstream(key_ / "System/_FSTSTAT.dat", std::ios::binary) << text;
}

void AppHarness::Start() {
  thread_ = std::thread([this] {
    // Created on the harness thread, which becomes the GUI thread for the whole test.
    gui_ = std::make_unique<ui::ScriptedGuiThread>();
    toolkit_ = std::make_unique<ui::ScriptedToolkit>(*gui_);
    for (int answer : options_.answers) toolkit_->QueueAnswer(answer);
    CAHApp::Environment env;
    env.toolkit = toolkit_.get();
    // view_ is set only when the app asks for a view, so Press does nothing before that.
    env.makeProgressView = [this]() -> std::unique_ptr<ProgressView> {
      auto view = std::make_unique<ScriptedProgressView>();
      view_ = view.get();
      return view;
    };
    env.manager = &manager_;
    env.periphery = options_.periphery;
    env.clock = options_.clock;
    env.timings = options_.timings;
    env.os = options_.os;
    env.userIsAdmin = options_.admin;
    env.programFolder = program_;
    app_ = std::make_unique<CAHApp>(std::move(env));
    if (options_.created) options_.created(*app_);
    // Set before InitInstance, so Start returns while the program is still running.
    ready_ = true;
    exit_code_ = app_->InitInstance(options_.args);
    finished_ = true;
    // The GUI thread stays for the test's questions until the harness goes.
    gui_->PumpUntil([] { return false; });
  });
  while (!ready_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Each check runs on the GUI thread through Invoke, every 5 ms until the limit; false when the
// limit passes unmet.
bool AppHarness::WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    bool met = false;
    gui_->Invoke([&] { met = condition(); });
    if (met) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool AppHarness::Finish(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!finished() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Reads finished once more, so a run that ended right at the deadline still counts.
  return finished();
}

void AppHarness::Press(ProgressControl control) {
  // The press runs on the GUI thread, where the view dispatches it to the dialog.
  OnGui([&] {
    if (view_ != nullptr) view_->Press(control);
  });
}

}  // namespace airhop::testing
