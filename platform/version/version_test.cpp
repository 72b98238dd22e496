/*
 * Checks that ReadElfSection finds a named section and rejects malformed ELF headers, and that
 * VersionBlock parses version records and answers string look-ups. The ELF tests run on images
 * built in memory: ElfImage supplies each image and ReadFromMemory reads it. The VersionBlock
 * tests parse text directly, read the running test binary through /proc/self/exe, and try files
 * that hold no record. The last test renames the record's section in a copy of the binary and
 * expects Read to find nothing.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/version/elf_image_for_test.h"
#include "platform/version/elf_section.h"
#include "platform/version/version_block.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::platform {
namespace {

using testing::ElfImage;

// Wraps a byte vector as the reader callback that ReadElfSection takes, so crafted images can be
// tested without writing files.
std::error_code ReadFromMemory(const std::vector<std::uint8_t>& file, std::string_view name, std::size_t max,
                               std::vector<std::uint8_t>& out) {
  auto read = [&file](std::uint64_t offset, void* buffer, std::size_t size) {
    // The first test rules out offset past the end, so file.size() - offset cannot underflow and
    // offset + size is never computed. An offset such as ~0ull - 8 therefore fails here instead of
    // wrapping to a small index.
    if (offset > file.size() || size > file.size() - offset) return false;
    std::memcpy(buffer, file.data() + offset, size);
    return true;
  };
  return ReadElfSection(read, file.size(), name, max, out);
}

// Returns every byte of the running executable. If /proc/self/exe cannot be opened, the stream
// yields nothing and the vector is empty.
std::vector<std::uint8_t> SelfCopy() {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A damaged layout must give invalid_argument. A well-formed file in which the section simply
// cannot be found (no headers, unreadable name, SHT_NOBITS) must give no_such_file_or_directory.
TEST(ElfSection, FindsTheSectionAndRejectsSpoiledHeaders) {
  struct Case {
    const char* what;
    std::function<void(ElfImage&)> spoil;
    std::errc expected;  // errc{} for success
  };
  // The image holds three sections: index 0, the name table at 1 and ".wanted" at 2. So e_shstrndx
  // = 3 is out of range, and with e_shnum = 0 the count of 3 must be taken from sh[0].sh_size.
  const std::vector<Case> cases = {
      {"intact", [](ElfImage&) {}, std::errc{}},
      {"not an ELF file", [](ElfImage& i) { i.eh.e_ident[1] = 'X'; }, std::errc::invalid_argument},
      {"big-endian", [](ElfImage& i) { i.eh.e_ident[EI_DATA] = ELFDATA2MSB; }, std::errc::invalid_argument},
      {"unknown class", [](ElfImage& i) { i.eh.e_ident[EI_CLASS] = 7; }, std::errc::invalid_argument},
      {"no section headers", [](ElfImage& i) { i.eh.e_shoff = 0; }, std::errc::no_such_file_or_directory},
      {"headers past the end", [](ElfImage& i) { i.eh.e_shoff = 1u << 30; }, std::errc::invalid_argument},
      {"headers at a huge offset", [](ElfImage& i) { i.eh.e_shoff = ~0ull - 8; }, std::errc::invalid_argument},
      {"short header entries", [](ElfImage& i) { i.eh.e_shentsize = 8; }, std::errc::invalid_argument},
      {"more headers than the file holds", [](ElfImage& i) { i.eh.e_shnum = 60000; }, std::errc::invalid_argument},
      {"name table index out of range", [](ElfImage& i) { i.eh.e_shstrndx = 3; }, std::errc::invalid_argument},
      {"extended count in section 0", [](ElfImage& i) { i.eh.e_shnum = 0; i.sh[0].sh_size = 3; }, std::errc{}},
      {"extended count too large", [](ElfImage& i) { i.eh.e_shnum = 0; i.sh[0].sh_size = ~0ull; },
       std::errc::invalid_argument},
      {"name table past the end", [](ElfImage& i) { i.sh[1].sh_size = 1u << 20; }, std::errc::invalid_argument},
      {"name offset past the table", [](ElfImage& i) { i.sh[2].sh_name = 0xFFFFFFF0u; },
       std::errc::no_such_file_or_directory},
      {"name runs off the table", [](ElfImage& i) { i.names.pop_back(); i.sh[1].sh_size -= 1; },
       std::errc::no_such_file_or_directory},
      {"contents past the end", [](ElfImage& i) { i.sh[2].sh_size += 1000; }, std::errc::invalid_argument},
      {"contents offset wraps", [](ElfImage& i) { i.sh[2].sh_offset = ~0ull - 2; }, std::errc::invalid_argument},
      {"section without contents", [](ElfImage& i) { i.sh[2].sh_type = SHT_NOBITS; },
       std::errc::no_such_file_or_directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case builds a fresh image, so one case's damage never carries into the next.
    ElfImage image = ElfImage::WithSection(".wanted", "contents");
    c.spoil(image);
    std::vector<std::uint8_t> out;
    // The limit of 1024 is far above the 8 bytes of "contents", so no case here can fail on size.
    const std::error_code ec = ReadFromMemory(image.Bytes(), ".wanted", 1024, out);
    if (c.expected == std::errc{}) {
      EXPECT_FALSE(ec) << ec.message();
      EXPECT_EQ(std::string(out.begin(), out.end()), "contents");
    } else {
      EXPECT_EQ(ec, c.expected) << ec.message();
    }
  }
}

// ".wanted.more" must not match ".wanted": sharing a prefix is not enough. Content of 2000 bytes
// exceeds the limit of 1024 and must give file_too_large.
TEST(ElfSection, NameMustMatchWholeAndSizeIsLimited) {
  const ElfImage image = ElfImage::WithSection(".wanted.more", "x");
  std::vector<std::uint8_t> out;
  EXPECT_EQ(ReadFromMemory(image.Bytes(), ".wanted", 1024, out), std::errc::no_such_file_or_directory);
  const ElfImage big = ElfImage::WithSection(".wanted", std::string(2000, 'b'));
  EXPECT_EQ(ReadFromMemory(big.Bytes(), ".wanted", 1024, out), std::errc::file_too_large);
  // A size failure leaves nothing partial in out.
  EXPECT_TRUE(out.empty());
}

// Lines of an unknown kind, bad hex ("04x9"), short table keys ("0409") and empty names are
// skipped without failing the parse. Text after the NUL is ignored. The value keeps the tab that
// follows its third field and turns the UTF-8 é into UTF-16.
TEST(VersionBlock, ParsesRecordsAndAnswersLookUps) {
  const std::string record =
      "AIRHOP-VERSION 1\n"
      "T\t0411\t03a4\n"
      "T\t0409\t04b0\n"
      "S\t040904b0\tFileDescription\tA tool \xC3\xA9\tand tab\n"
      "S\t041103a4\tFileDescription\tother table\n"
      "X\tunknown line kind\n"
      "T\t04x9\t04b0\n"
      "S\t0409\tShortTable\tskipped\n"
      "S\t040904b0\t\tno name\n"
      "\0after the end";
  const auto block = VersionBlock::Parse(
      std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()));
  ASSERT_TRUE(block);
  // Two translations means the "04x9" line was dropped rather than half-parsed.
  ASSERT_EQ(block->Translations().size(), 2u);
  // Translations keep record order, so 0411 comes first.
  EXPECT_EQ(block->Translations()[0].language, 0x0411);
  EXPECT_EQ(block->Translations()[0].codePage, 0x03a4);
  struct Case {
    std::u16string query;
    const char16_t* expected;  // null: no value
  };
  // Path segments and hex digits compare without regard to case. The path must begin with a
  // backslash and StringFileInfo. The table key must match exactly: 04e4 does not match 04b0.
  const Case cases[] = {
      {u"\\StringFileInfo\\040904b0\\FileDescription", u"A tool \u00E9\tand tab"},
      {u"\\stringfileinfo\\040904B0\\filedescription", u"A tool \u00E9\tand tab"},
      {u"\\StringFileInfo\\041103a4\\FileDescription", u"other table"},
      {u"\\StringFileInfo\\040904e4\\FileDescription", nullptr},
      {u"\\StringFileInfo\\040904b0\\ProductName", nullptr},
      {u"\\StringFileInfo\\0409\\ShortTable", nullptr},
      {u"StringFileInfo\\040904b0\\FileDescription", nullptr},
      {u"\\VarFileInfo\\040904b0\\FileDescription", nullptr},
      {u"\\StringFileInfo\\040904b0\\", nullptr},
  };
  for (const Case& c : cases) {
    const std::u16string* value = block->QueryString(c.query);
    if (c.expected == nullptr) {
      EXPECT_EQ(value, nullptr);
    } else {
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(*value, c.expected);
    }
  }
}

TEST(VersionBlock, RefusesWhatIsNotARecord) {
  // Parse must return nothing for empty input, version 2, lower-case magic, and text without a
  // magic line.
  for (const std::string text : {"", "AIRHOP-VERSION 2\nT\t0409\t04b0\n", "airhop-version 1\n", "garbage"}) {
    EXPECT_FALSE(VersionBlock::Parse(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())))
        << text;
  }
}

// The test program carries a record made by airhop_version_record() (see CMakeLists.txt).
TEST(VersionBlock, ReadsTheRecordOfABuiltProgram) {
  const auto block = VersionBlock::Read("/proc/self/exe");
  ASSERT_TRUE(block);
  ASSERT_EQ(block->Translations().size(), 1u);
  EXPECT_EQ(block->Translations()[0].language, 0x0409);
  EXPECT_EQ(block->Translations()[0].codePage, 0x04b0);
  const std::u16string* description = block->QueryString(u"\\StringFileInfo\\040904b0\\FileDescription");
  ASSERT_NE(description, nullptr);
  // The value carries quotes, a backslash, a question mark and non-ASCII text, which must survive
  // the record written at build time.
  EXPECT_EQ(*description, u"Version \"record\" \\ test? \u00E9");
  const std::u16string* name = block->QueryString(u"\\StringFileInfo\\040904b0\\OriginalFilename");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(*name, u"platform_version_test");
  EXPECT_EQ(*block->QueryString(u"\\StringFileInfo\\040904b0\\FileVersion"), u"1.26.0");
}

TEST(VersionBlock, FilesWithoutARecord) {
  airhop::testing::TempSysRoot root;
  // The same program with its record's section renamed has no record.
  std::vector<std::uint8_t> self = SelfCopy();
  // Searching with the NUL included matches only the whole section name, not longer names that
  // begin with it.
  const std::string section(kVersionSection, sizeof(kVersionSection));  // with its NUL
  int renamed_count = 0;
  // After a match, the search restarts at that same position. The byte just renamed no longer
  // matches there, so the search moves on, and each occurrence is changed once. Changing one byte
  // keeps the file's length and offsets intact.
  for (auto at = self.begin(); (at = std::search(at, self.end(), section.begin(), section.end())) != self.end();) {
    *(at + 1) = 'X';
    ++renamed_count;
  }
  // Without at least one renamed occurrence the test would prove nothing.
  ASSERT_GT(renamed_count, 0);
  const std::filesystem::path renamed = root.path() / "renamed";
  std::ofstream(renamed, std::ios::binary).write(reinterpret_cast<const char*>(self.data()), self.size());
  const std::filesystem::path text = root.path() / "text";
  std::ofstream(text) << "AIRHOP-VERSION 1\nT\t0409\t04b0\n";
  // Four cases must all give no record: an ELF file without the section, a plain text file holding
  // record text, a missing path, and a directory.
  for (const std::filesystem::path& path : {renamed, text, root.path() / "missing", root.path()}) {
    EXPECT_FALSE(VersionBlock::Read(path)) << path;
  }
}

}  // namespace
}  // namespace airhop::platform
