// The key launcher's log: "KVP_AHSE_AutorunLog.txt" in the fixed folder "Log" below the system root
// (the launcher's "C:\Log"). Only written when that folder exists: the launcher never makes it.
// One line per event, "YYYY/MM/DD hh:mm:ss:mmm,<text>" in local time; the file is opened for
// appending and closed again for every line, never through a link.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace airhop::setup {

class LauncherLog {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  LauncherLog() = default;
  explicit LauncherLog(Clock clock) : clock_(std::move(clock)) {}

  static std::filesystem::path Folder();
  static std::filesystem::path File();

  // "OutPutLog": nothing is written unless it is on.
  void Enable(bool on) { enabled_ = on; }
  bool enabled() const { return enabled_; }
  void Write(const std::string& text) const;

  // The line as it is written, for a time and a text.
  static std::string FormatLine(std::chrono::system_clock::time_point when, const std::string& text);

 private:
  Clock clock_ = [] { return std::chrono::system_clock::now(); };
  bool enabled_ = false;
};

}  // namespace airhop::setup
