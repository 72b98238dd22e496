/*
 * Checks the key scan against a drive map of folders in a temporary system root. E:, G: and I:
 * each share a usb= value with a CD-ROM volume, and K: has none. Only the partners of E: and I:
 * hold both markers. The resulting mask then feeds the counting, letter and label helpers.
 */
#include "tools/maintenance/key_drives.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

namespace fs = std::filesystem;

TEST(KeyDrives, AKeyIsARemovableDriveWhoseCdromPartnerCarriesBothMarkers) {
  testing::TempSysRoot root;
  const fs::path media = root.path() / "media";
  const auto volume = [&](const std::string& name, std::initializer_list<const char*> files) {
    fs::create_directories(media / name);
    for (const char* f : files) std::ofstream(media / name / f) << "x";
    return (media / name).string();
  };
  const std::string map =
      "E: " + volume("TARVO_PJ_AH", {}) + " removable usb=1-1\n" +
      "F: " + volume("CD1", {"vedozeve.EXE", "LCVER"}) + " cdrom usb=1-1\n" +   // found without case
      "G: " + volume("HALF", {}) + " removable usb=1-2\n" +
      "H: " + volume("CD2", {"LCVer"}) + " cdrom usb=1-2\n" +                   // one marker only
      "I: " + volume("SECOND", {}) + " removable usb=1-3\n" +
      "J: " + volume("CD3", {"VedozeVE.exe", "LCVer"}) + " cdrom usb=1-3\n" +
      "K: " + volume("LONE", {"VedozeVE.exe", "LCVer"}) + " removable\n";        // no partner
  // Each map line gives a letter, the volume's mount folder, its type and an optional usb= value.
  const platform::DriveMap drives = platform::DriveMap::ParseFile(map);
  const std::uint32_t mask = ScanKeyDrives(drives);
  // Bit 4 is E (the fifth letter) and bit 8 is I.
  EXPECT_EQ(mask, (1u << 4) | (1u << 8));
  EXPECT_EQ(MaskBitCount(mask), 2);
  EXPECT_EQ(MaskLowestLetter(mask), 'E');
  EXPECT_EQ(MaskNthLetter(mask, 1), 'I');
  // The mask has only two bits, so index 2 has no letter.
  EXPECT_EQ(MaskNthLetter(mask, 2), 0);
  EXPECT_EQ(MaskLowestLetter(0), 0);
  // The label is the mount folder's name, which is the volume's name here.
  EXPECT_EQ(KeyDriveLabel(drives, 'E'), "TARVO_PJ_AH(E:)");
  EXPECT_EQ(KeyDriveLabel(drives, 'I'), "SECOND(I:)");
  // Q is not in the map, so the fallback names it.
  EXPECT_EQ(KeyDriveLabel(drives, 'Q', "Removable Disk"), "Removable Disk(Q:)");
}

}  // namespace
}  // namespace airhop
