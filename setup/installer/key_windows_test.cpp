/*
 * Runs KeyWindowsToClose over a fixed snapshot of eight windows and three processes to check which
 * windows count as the key's.
 */
#include "setup/installer/key_windows.h"

#include <gtest/gtest.h>

namespace airhop::setup {
namespace {

TEST(KeyWindows, OnlyFileManagerWindowsWhoseWholeTitleIsTheKeysAreClosed) {
  const std::vector<platform::Drive> volumes = {
      {'E', "/media/alice/TARVO_PJ_AH", platform::DriveType::kRemovable, "1-2"},
      {'F', "/media/alice/KEY_CD", platform::DriveType::kCdrom, "1-2"}};
  // No labels are given, so the titles are "/media/alice/TARVO_PJ_AH", "TARVO_PJ_AH",
  // "/media/alice/KEY_CD" and "KEY_CD".
  const std::vector<std::string> titles = KeyWindowTitles(volumes);
  const std::vector<platform::ProcessEntry> processes = {
      {10, "nautilus", "/usr/bin/nautilus", 1}, {11, "Dolphin", "/usr/bin/Dolphin", 1}, {12, "gedit", "/usr/bin/gedit", 1}};
  const std::vector<platform::DesktopWindow> windows = {
      {1, "org.gnome.Nautilus", "Org.gnome.Nautilus", 10, "TARVO_PJ_AH"},
      {2, "dolphin", "dolphin", 11, "/media/alice/KEY_CD"},
      {3, "org.gnome.Nautilus", "Org.gnome.Nautilus", 10, "GAME: saves"},
      {4, "org.gnome.Nautilus", "Org.gnome.Nautilus", 10, "TARVO_PJ_AH (backup)"},
      {5, "gedit", "Gedit", 12, "TARVO_PJ_AH"},
      {6, "org.gnome.Nautilus", "Org.gnome.Nautilus", 10, "E:"},
      {7, "unknown", "Unknown", 0, "TARVO_PJ_AH"},
      {8, "org.gnome.Nautilus", "Org.gnome.Nautilus", 10, "/media/alice/TARVO_PJ_AH"},
  };
  // Window 1 matches a folder name, 2 a mount path under a process named with a capital D, and 8 a
  // mount path; 3 and 4 hold only part of a title, 5 belongs to gedit, "E:" is no title, and 7 has
  // pid 0.
  EXPECT_EQ(KeyWindowsToClose(windows, processes, titles), (std::vector<platform::DesktopWindowId>{1, 2, 8}));
  // Without the partner the CD-ROM volume's window stays.
  EXPECT_EQ(KeyWindowsToClose(windows, processes, KeyWindowTitles({volumes[0]})),
            (std::vector<platform::DesktopWindowId>{1, 8}));
}

}  // namespace
}  // namespace airhop::setup
