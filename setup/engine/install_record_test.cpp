/*
 * Checks that a record round-trips through Format and Parse, that Store writes it with mode 0600,
 * and which malformed texts Parse refuses. When run as root, it also checks that Load refuses a
 * group-writable file and a file owned by another user.
 */
#include "setup/engine/install_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/temp_sysroot.h"

namespace airhop::setup {
namespace {

TEST(InstallRecord, RoundTripsAndIsReadOnlyWhenOnlyRootCouldHaveWrittenIt) {
  airhop::testing::TempSysRoot root;
  InstallRecord record;
  record.Add(InstallRecord::Kind::kFolder, "/opt/airhop");
  record.Add(InstallRecord::Kind::kFile, "/opt/airhop/name with blanks");
  record.Add(InstallRecord::Kind::kKey, "SOFTWARE\\FENWA TARVO CORPORATION\\Airhop");
  record.Add(InstallRecord::Kind::kMember, "airhop nobody");
  const auto file = root.path() / "record";
  ASSERT_TRUE(record.Store(file));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  InstallRecord parsed;
  ASSERT_TRUE(InstallRecord::Parse(record.Format(), &parsed));
  EXPECT_EQ(parsed.items(), record.items());
  // Each text breaks one rule: a kind with no path, an unknown kind, a last line without a
  // newline, and a kind and path split across lines with no blank.
  for (const char* bad : {"folder\n", "unknown /x\n", "file /x", "file\n/x\n"}) {
    EXPECT_FALSE(InstallRecord::Parse(bad, &parsed)) << bad;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "the record counts only as root's";
  EXPECT_TRUE(InstallRecord::Load(file, &parsed));
  ::chmod(file.c_str(), 0620);
  EXPECT_FALSE(InstallRecord::Load(file, &parsed)) << "group-writable";
  ::chmod(file.c_str(), 0600);
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(InstallRecord::Load(file, &parsed)) << "another user's";
}

}  // namespace
}  // namespace airhop::setup
