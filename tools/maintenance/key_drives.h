// The maintenance tool's view of the drives: which removable drives are the product's USB keys (the
// CD-ROM volume of the same device holds "VedozeVE.exe" and "LCVer"), as a drive mask (bit 0 is A:),
// and how each is named in the choice of keys.
#pragma once

#include <cstdint>
#include <string>

#include "platform/drives/drive_map.h"

namespace airhop {

// CU3DiskMgr::ScanKeyDrives over a drive map.
std::uint32_t ScanKeyDrives(const platform::DriveMap& drives);

int MaskBitCount(std::uint32_t mask);
// The letter of the lowest set bit; 0 for an empty mask.
char MaskLowestLetter(std::uint32_t mask);
// The letter of the n-th set bit (n from 0, counting from A); 0 when there are fewer bits.
char MaskNthLetter(std::uint32_t mask, int n);

// The line of a key in the choice: its volume label (the last part of its mount path, where desktops
// mount volumes under their labels; `fallback` when there is none) and "(X:)".
std::string KeyDriveLabel(const platform::DriveMap& drives, char letter, const std::string& fallback = "");

}  // namespace airhop
