// The key's version files ("AHVer", "AHSubVer", "AHAUVer") of any content, read as the installer
// reads them (ReadDwordFile, its CVersionChecker) and as the main program's update offer reads them
// from the key's drive (app/update). A file counts only when it holds exactly four bytes, and both
// programs must come to the same versions: otherwise the main program offers an update that the
// installer then finds not newer, or the other way round.
//
// Input: [length of "AHVer"] then its bytes, then the bytes of "AHSubVer" (also written as
// "AHAUVer"). The files lie in a folder of this process, mapped as drive K:.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/update/update_check.h"
#include "platform/drives/drive_map.h"
#include "setup/installer/install_context.h"
#include "tests/support/own_folder.h"

namespace {

namespace fs = std::filesystem;

// A broken invariant is a finding: say which before the fuzzer records the input.
void Broken(const char* what, int line) {
  std::fprintf(stderr, "invariant broken (line %d): %s\n", line, what);
  std::abort();
}
#define Check(condition) ((condition) ? void() : Broken(#condition, __LINE__))

const fs::path& Folder() {
  static const airhop::testing::OwnFolder folder("airhop-version-files-fuzz");
  return folder.path();
}

void Write(const fs::path& file, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  Check(out.good());
}

bool Dword(const std::uint8_t* data, std::size_t size, std::uint32_t* value) {
  if (size != 4) return false;
  *value = data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t first_size = std::min<std::size_t>(data[0], size - 1);
  const std::uint8_t* first = data + 1;
  const std::uint8_t* second = first + first_size;
  const std::size_t second_size = size - 1 - first_size;
  Write(Folder() / "AHVer", first, first_size);
  Write(Folder() / "AHSubVer", second, second_size);
  Write(Folder() / "AHAUVer", second, second_size);

  std::uint32_t expected_version = 0, expected_sub = 0;
  const bool version_ok = Dword(first, first_size, &expected_version);
  const bool sub_ok = Dword(second, second_size, &expected_sub);

  // The installer's reading.
  std::uint32_t value = 0xA5A5A5A5;
  const bool read = airhop::setup::ReadDwordFile(Folder() / "AHAUVer", &value);
  Check(read == sub_ok);
  Check(read ? value == expected_sub : value == 0xA5A5A5A5);
  airhop::setup::CVersionChecker installer;
  const int installer_both = installer.ReadVersionFiles(Folder() / "AHVer", Folder() / "AHSubVer");
  Check(installer_both == (version_ok && sub_ok ? 1 : 0));
  if (version_ok) Check(installer.media_version == expected_version);
  if (installer_both == 1) Check(installer.media_sub_version == expected_sub);

  // The main program's reading, through the drive map and the key's case-insensitive names.
  const auto drives = airhop::platform::DriveMap::ParseFile("K: " + Folder().string() + " removable\n");
  airhop::CVersionChecker program;
  std::uint32_t version = 0, sub = 0;
  const int program_both = program.ReadVersionFiles(drives, "K:\\ahver", "K:\\AHSUBVER", &version, &sub);
  Check(program_both == installer_both);
  if (program_both == 1) Check(version == installer.media_version && sub == installer.media_sub_version);
  return 0;
}
