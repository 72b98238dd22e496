// Writes small uncompressed cabinets with whatever names and contents a test wants, including names
// no cabinet tool would write (absolute, "..", control characters, over-long), and the manifest
// that matches them.
#pragma once

#include <string>
#include <vector>

#include "platform/cabinet/manifest.h"

namespace airhop::platform::testing {

struct CabFile {
  std::string name;  // as stored: backslashes between components, any bytes
  std::string data;
};

// The cabinet's bytes: one folder, no compression, data blocks of at most 32 KiB without checksums.
std::string WriteCabinet(const std::vector<CabFile>& files);

// The manifest line of one file ('/' for '\' in the name), and a whole manifest (mode 0644 each,
// names that the manifest itself refuses are left out).
std::string ManifestLine(const std::string& name, const std::string& data, unsigned mode = 0644);
Manifest ManifestOf(const std::vector<CabFile>& files, unsigned mode = 0644);

}  // namespace airhop::platform::testing
