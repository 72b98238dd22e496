/*
 * Tests CFileVersionInfo against the test program's own executable and against ELF images built
 * here with a version section record. The cases cover first-translation lookup, cutting of long
 * values, and files that fail to load.
 */
#include "common/log/file_version_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/version/elf_image_for_test.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using platform::testing::ElfImage;

std::u16string Text(const char16_t* buffer) { return std::u16string(buffer); }

class FileVersionInfoTest : public ::testing::Test {
 protected:
  // Writes an ELF image whose version section holds the given record text and returns its path.
  std::filesystem::path WriteElf(const char* file, const std::string& record) {
    const std::filesystem::path path = root_.path() / file;
    const std::vector<std::uint8_t> bytes = ElfImage::WithSection(platform::kVersionSection, record).Bytes();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }

  testing::TempSysRoot root_;
  // The buffer starts with '?' so a test can see GetString clear it.
  char16_t buffer_[CFileVersionInfo::kStringBuffer] = {u'?'};
};

TEST_F(FileVersionInfoTest, ReadsTheStringsOfABuiltProgram) {
  CFileVersionInfo info;
  // The test executable itself carries a version record with a FileDescription.
  ASSERT_EQ(info.Load("/proc/self/exe"), 1);
  EXPECT_EQ(info.GetString(u"FileDescription", buffer_), 1);
  EXPECT_EQ(Text(buffer_), u"Log channel tests");
  // A missing string returns 0 and leaves the buffer empty.
  EXPECT_EQ(info.GetString(u"CompanyName", buffer_), 0);
  EXPECT_EQ(Text(buffer_), u"");
}

TEST_F(FileVersionInfoTest, UsesTheFirstTranslationAndCutsLongValues) {
  const std::string long_value(3000, 'v');
  // "T" lines list translations and "S" lines give strings per table. The first T line is
  // 0411/03a4, so its table is used, even though a 040904b0 string comes first.
  const std::filesystem::path path = WriteElf("two.bin",
                                              "AIRHOP-VERSION 1\nT\t0411\t03a4\nT\t0409\t04b0\n"
                                              "S\t040904b0\tFileDescription\tsecond table\n"
                                              "S\t041103a4\tFileDescription\tfirst table\n"
                                              "S\t041103a4\tComments\t" + long_value + "\n");
  CFileVersionInfo info;
  ASSERT_EQ(info.Load(path), 1);
  EXPECT_EQ(info.GetString(u"FileDescription", buffer_), 1);
  EXPECT_EQ(Text(buffer_), u"first table");
  EXPECT_EQ(info.GetString(u"Comments", buffer_), 1);
  // 3000 characters are cut to the buffer's 1023 plus the NUL.
  EXPECT_EQ(Text(buffer_), std::u16string(1023, u'v'));
}

TEST_F(FileVersionInfoTest, FilesThatCannotBeLoaded) {
  const std::filesystem::path no_translation =
      WriteElf("none.bin", "AIRHOP-VERSION 1\nS\t040904b0\tFileDescription\tno table\n");
  const std::filesystem::path no_record = root_.path() / "plain.txt";
  std::ofstream(no_record) << "not a program";
  CFileVersionInfo info;
  for (const std::filesystem::path& path : {no_translation, no_record, root_.path() / "missing"}) {
    SCOPED_TRACE(path.string());
    // Loading a good file first shows that the failing load also drops an existing block.
    ASSERT_EQ(info.Load("/proc/self/exe"), 1);
    EXPECT_EQ(info.Load(path), 0);  // and the old block is gone
    EXPECT_EQ(info.GetString(u"FileDescription", buffer_), 0);
  }
  info.Free();
  EXPECT_EQ(info.GetString(u"FileDescription", buffer_), 0);
}

}  // namespace
}  // namespace airhop
