/*
 * Finds the product's keys in a drive map and reports them as a mask with bit 0 for A:. A
 * removable drive counts when its CD-ROM partner opens both marker files. The mask helpers count
 * and name set bits in the same A-to-Z order.
 */
#include "tools/maintenance/key_drives.h"

#include <fcntl.h>

#include <bit>

namespace airhop {

std::uint32_t ScanKeyDrives(const platform::DriveMap& drives) {
  std::uint32_t mask = 0;
  const std::uint32_t present = drives.LogicalDrives();
  for (int i = 0; i < 26; ++i) {
    const char letter = static_cast<char>('A' + i);
    if (!(present & (1u << i)) || drives.TypeOf(letter) != platform::DriveType::kRemovable) continue;
    const char cdrom = drives.PartnerOf(letter, platform::DriveType::kCdrom);
    // A removable drive with no CD-ROM partner is never a key.
    if (cdrom == 0) continue;
    const std::string root = std::string(1, cdrom) + ":\\";
    platform::ResolveError e1, e2;
    const platform::ResolvedPath a = drives.Open(root + "VedozeVE.exe", O_RDONLY | O_CLOEXEC, &e1);
    const platform::ResolvedPath b = drives.Open(root + "LCVer", O_RDONLY | O_CLOEXEC, &e2);
    // Only success matters; why either open failed is ignored.
    if (a.fd.valid() && b.fd.valid()) mask |= 1u << i;
  }
  return mask;
}

// Bits above Z are not counted.
int MaskBitCount(std::uint32_t mask) { return std::popcount(mask & 0x3FFFFFFu); }

char MaskLowestLetter(std::uint32_t mask) { return MaskNthLetter(mask, 0); }

char MaskNthLetter(std::uint32_t mask, int n) {
  for (int i = 0; i < 26; ++i) {
    if (!(mask & (1u << i))) continue;
    if (n-- == 0) return static_cast<char>('A' + i);
  }
  return 0;
}

std::string KeyDriveLabel(const platform::DriveMap& drives, char letter, const std::string& fallback) {
  std::string label = fallback;
  if (const platform::Drive* drive = drives.Find(letter)) {
    const std::string name = drive->root.filename().string();
    // The fallback stays when the letter is unknown or its root has no last part.
    if (!name.empty()) label = name;
  }
  return label + "(" + std::string(1, letter) + ":)";
}

}  // namespace airhop
