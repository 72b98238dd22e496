/*
 * Decides which file-manager windows belong to the key and closes them. KeyWindowTitles turns the
 * key's volumes and labels into exact titles, KeyWindowsToClose matches one snapshot of windows
 * and processes against those titles, and KeyWindowsLoop::Run repeats that match for a number of
 * rounds.
 */
#include "setup/installer/key_windows.h"

#include <chrono>
#include <thread>

#include "platform/core/text.h"

namespace airhop::setup {

const std::vector<std::string>& FileManagerNames() {
  static const std::vector<std::string> names = {"nautilus", "nemo", "caja", "dolphin", "konqueror", "thunar",
                                                 "pcmanfm", "pcmanfm-qt", "spacefm", "io.elementary.files"};
  return names;
}

std::vector<std::string> KeyWindowTitles(const std::vector<platform::Drive>& volumes,
                                         const std::vector<std::string>& labels) {
  std::vector<std::string> titles;
  const auto add = [&](const std::string& t) {
    // Empty titles, "/" and duplicates are dropped, so a volume mounted at "/media/alice/KEY" adds
    // "/media/alice/KEY" and "KEY" once each.
    if (!t.empty() && t != "/" && std::find(titles.begin(), titles.end(), t) == titles.end()) titles.push_back(t);
  };
  for (const platform::Drive& d : volumes) {
    add(d.root.string());
    add(d.root.filename().string());
  }
  for (const std::string& l : labels) add(l);
  return titles;
}

std::vector<platform::DesktopWindowId> KeyWindowsToClose(const std::vector<platform::DesktopWindow>& windows,
                                                         const std::vector<platform::ProcessEntry>& processes,
                                                         const std::vector<std::string>& key_titles) {
  std::vector<platform::DesktopWindowId> close;
  for (const platform::DesktopWindow& w : windows) {
    bool file_manager = false;
    for (const platform::ProcessEntry& p : processes) {
      // A window whose pid is zero or negative never matches a process, so it is never closed.
      if (p.pid != w.pid || w.pid <= 0) continue;
      // Case is ignored, so a process named "Dolphin" counts as "dolphin".
      for (const std::string& name : FileManagerNames()) file_manager = file_manager || platform::EqualsIgnoreCase(p.name, name);
    }
    if (!file_manager) continue;
    for (const std::string& title : key_titles) {
      // The whole title must equal a key title, with case kept; a title that only contains one
      // does not match.
      if (w.title == title) {
        close.push_back(w.id);
        break;
      }
    }
  }
  return close;
}

int KeyWindowsLoop::Run(const std::vector<std::string>& key_titles) const {
  int closed = 0;
  // With rounds of zero or less nothing is looked at and 0 is returned.
  for (int round = 0; round < rounds; ++round) {
    if (windows && processes && close) {
      // Only closes that report success are counted.
      for (platform::DesktopWindowId id : KeyWindowsToClose(windows(), processes(), key_titles)) closed += close(id) ? 1 : 0;
    }
    // The sleep falls only between rounds, so one round returns at once and 21 rounds wait 20
    // intervals.
    if (round + 1 < rounds) std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
  }
  return closed;
}

}  // namespace airhop::setup
