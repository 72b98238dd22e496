/*
 * Checks OpenBelow on a small tree holding one name spelled in two cases, a link to a file
 * outside, a link to the parent folder and a FIFO; each path must give the expected error and the
 * spelling found on the volume.
 */
#include "platform/files/case_insensitive_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/temp_sysroot.h"

namespace airhop::platform {
namespace {

namespace fs = std::filesystem;

TEST(OpenBelow, FindsWithoutCaseAndRefusesWhatLeavesTheFolder) {
  airhop::testing::TempSysRoot tmp;
  const fs::path root = tmp.path() / "key";
  fs::create_directories(root / "SYSTEM" / "Apps");
  std::ofstream(root / "SYSTEM" / "_fststat.DAT") << "entries";
  std::ofstream(root / "SYSTEM" / "exact.txt") << "lower";
  std::ofstream(root / "SYSTEM" / "EXACT.txt") << "upper";
  std::ofstream(tmp.path() / "outside.txt") << "secret";
  fs::create_symlink(tmp.path() / "outside.txt", root / "SYSTEM" / "link.dat");
  // If this link were followed, outside.txt would be reachable through it.
  fs::create_directory_symlink(tmp.path(), root / "Linked");
  // A FIFO with no writer: opening it for reading must neither block nor succeed.
  ASSERT_EQ(::mkfifo((root / "SYSTEM" / "fifo.dat").c_str(), 0600), 0);

  struct Case {
    const char* relative;
    int flags;
    ResolveError error;
    const char* path;  // below root, as spelled on the volume
  };
  // In the third case, the leading separator, the doubled separator and the "." are all skipped.
  const Case cases[] = {
      {"System\\_FSTSTAT.dat", O_RDONLY, ResolveError::kNone, "SYSTEM/_fststat.DAT"},
      {"system/_fststat.dat", O_RDONLY, ResolveError::kNone, "SYSTEM/_fststat.DAT"},
      {"\\SYSTEM\\\\.\\_FSTSTAT.DAT", O_RDONLY, ResolveError::kNone, "SYSTEM/_fststat.DAT"},
      {"System\\EXACT.txt", O_RDONLY, ResolveError::kNone, "SYSTEM/EXACT.txt"},  // exact spelling first
      {"System\\Exact.TXT", O_RDONLY, ResolveError::kNone, "SYSTEM/EXACT.txt"},  // else first in byte order
      {"system\\apps", O_RDONLY | O_DIRECTORY, ResolveError::kNone, "SYSTEM/Apps"},
      {"System\\missing.dat", O_RDONLY, ResolveError::kNotFound, nullptr},
      {"Nowhere\\_FSTSTAT.dat", O_RDONLY, ResolveError::kNotFound, nullptr},
      {"System\\..\\..\\outside.txt", O_RDONLY, ResolveError::kRefused, nullptr},
      {"System\\link.dat", O_RDONLY, ResolveError::kRefused, nullptr},          // a link as the file
      {"linked\\outside.txt", O_RDONLY, ResolveError::kRefused, nullptr},       // a link as a folder
      {"System\\fifo.dat", O_RDONLY, ResolveError::kRefused, nullptr},          // no hang, no read
      {"System\\Apps", O_RDONLY, ResolveError::kRefused, nullptr},              // a folder is no file
      {"System\\_FSTSTAT.dat\\x", O_RDONLY, ResolveError::kRefused, nullptr},   // a file is no folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    // Preset to kIo, so a success must write kNone.
    ResolveError error = ResolveError::kIo;
    ResolvedPath found = OpenBelow(root, c.relative, c.flags, &error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(found.fd.valid(), c.path != nullptr);
    // found.path carries the names as spelled on disk, not as asked.
    if (c.path) EXPECT_EQ(found.path, root / c.path);
  }
  // What was found is what is read.
  ResolvedPath file = OpenBelow(root, "system\\_FSTSTAT.DAT", O_RDONLY);
  char buffer[16] = {};
  // Seven bytes, the length of "entries".
  EXPECT_EQ(::read(file.fd.get(), buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "entries");
}

}  // namespace
}  // namespace airhop::platform
