/*
 * Tests reading, checking and extracting cabinets end to end. The cabinets come either from the
 * gcab tool (compressed, with checksums) or from WriteCabinet (uncompressed, any names at all),
 * and each is checked against a manifest built from the same files. Target gives each refusing
 * case a folder with a sentinel beside it, so a case can show that nothing was left inside the
 * folder or next to it. Helpers that make scratch files beside the target remove them again,
 * because Target::Untouched counts every entry there.
 */
#include "platform/cabinet/cabinet.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/cabinet/testing/cab_writer.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::platform {
namespace {

namespace fs = std::filesystem;
using testing::CabFile;
using testing::ManifestOf;
using testing::WriteCabinet;

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string, which
// never equals "keep".
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A target folder with a sentinel beside it: after a refusal the target must be as empty as before
// and nothing may have appeared next to it.
struct Target {
  // Creating the folder and rewriting the sentinel both work when they already exist, so a test
  // may build a Target on the same base once per case.
  explicit Target(const fs::path& base) : dir(base / "target"), beside(base) {
    fs::create_directories(dir);
    std::ofstream(beside / "sentinel") << "keep";
  }
  bool Untouched() const {
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(beside)) {
      (void)e;
      ++entries;
    }
    // The base must hold exactly the target, the sentinel and `extra` more entries; the link test
    // sets extra to 1 for its "elsewhere" folder, so three entries are expected there.
    return fs::is_empty(dir) && ReadAll(beside / "sentinel") == "keep" && entries == 2 + extra;
  }
  fs::path dir, beside;
  std::size_t extra = 0;  // other entries the test itself put beside the target
};

// A cabinet as the build makes them: compressed by gcab, with checksums.
std::string GcabCabinet(const fs::path& work, const std::vector<CabFile>& files) {
  const fs::path src = work / "gcab-src";
  fs::create_directories(src);
  std::vector<std::string> argv = {"/usr/bin/gcab", "-c", "-z", (work / "made.cab").string()};
  for (const CabFile& f : files) {
    std::string rel = f.name;
    // Backslashes become slashes so that each stored name gets its subfolders on disk:
    // "ipp20\ippj.so" is written as ipp20/ippj.so inside src.
    for (char& c : rel) c = c == '\\' ? '/' : c;
    fs::create_directories((src / rel).parent_path());
    std::ofstream(src / rel, std::ios::binary) << f.data;
    argv.push_back(rel);
  }
  // gcab stores the names as given, relative to its working folder.
  const fs::path previous = fs::current_path();
  fs::current_path(src);
  const int code = airhop::testing::RunProgram(argv);
  // The previous folder is restored before the result is checked, so the test's later relative
  // paths resolve as before.
  fs::current_path(previous);
  EXPECT_EQ(code, 0);
  // The sources and made.cab are removed so `work` is left as it was, which Target::Untouched
  // relies on when the same folder is its base.
  fs::remove_all(src);
  std::string bytes = ReadAll(work / "made.cab");
  fs::remove(work / "made.cab");
  return bytes;
}

// The first file, 70003 bytes, spans more than two 32 KiB blocks in WriteCabinet's output and
// exceeds the 60000-byte limit used below; the backslash names need the folders ipp20 and
// x64driver.
const std::vector<CabFile> kMedia = {
    {"KVP_AH", std::string(70000, 'p') + "end"},
    {"language.ini", "[SYSTEM]\nLanguage=English\n"},
    {"ipp20\\ippj.so", "library"},
    {"x64driver\\KVP_AHAU.inf", "[Strings]"},
};

TEST(Cabinet, ExtractsAGcabCabinetWithTheManifestsModes) {
  airhop::testing::TempSysRoot tmp;
  const std::string bytes = GcabCabinet(tmp.path(), kMedia);
  Manifest manifest = ManifestOf(kMedia);
  // Manifest offers no way to change an entry in place, so the KVP_AH entry is copied with mode
  // 0755 and the whole manifest is rebuilt around it.
  ManifestEntry program = *manifest.Find("KVP_AH");
  program.mode = 0755;
  Manifest with_modes;
  for (const auto& [name, entry] : manifest.entries()) with_modes.Add(name, name == "KVP_AH" ? program : entry);

  Target target(tmp.path());
  ExtractRecord record;
  const CabinetResult result = Cabinet::FromBytes(bytes).ExtractTo(target.dir, with_modes, &record);
  ASSERT_TRUE(result.ok()) << result.Describe();
  for (const CabFile& f : kMedia) {
    std::string rel = f.name;
    for (char& c : rel) c = c == '\\' ? '/' : c;
    EXPECT_EQ(ReadAll(target.dir / rel), f.data) << rel;
  }
  struct stat st {};
  ASSERT_EQ(::stat((target.dir / "KVP_AH").c_str(), &st), 0);
  // Modes come from the manifest: 0755 for KVP_AH and ManifestOf's 0644 for the rest, not the 0666
  // the reader reports.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((target.dir / "language.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "not libarchive's 0666";
  // The extracted files must belong to the effective user running the test.
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(record.folders, (std::vector<std::string>{"ipp20", "x64driver"}));
  EXPECT_EQ(record.files.size(), kMedia.size());

  // RemoveExtracted takes back what the record lists, so the target must end as empty as it
  // started.
  EXPECT_TRUE(RemoveExtracted(target.dir, record));
  EXPECT_TRUE(fs::is_empty(target.dir));
}

TEST(Cabinet, RefusesAHostileNameWholeAndWritesNothing) {
  airhop::testing::TempSysRoot tmp;
  const struct {
    const char* what;
    std::string name;
    CabinetError error;
  } cases[] = {
      {"parent", "..\\x", CabinetError::kBadName},
      {"climbing out", "a\\..\\..\\x", CabinetError::kBadName},
      {"absolute", "\\x", CabinetError::kBadName},
      {"drive letter", "C:\\x", CabinetError::kBadName},
      {"dot", ".\\x", CabinetError::kBadName},
      {"empty component", "a\\\\x", CabinetError::kBadName},
      {"control character", "a\x01x", CabinetError::kBadName},
      {"no UTF-8", "a\xff", CabinetError::kBadName},
      {"5000 characters", std::string(5000, 'n'), CabinetError::kBadName},
      {"NUL", std::string("a\0b", 3), CabinetError::kNone},  // the name ends early: refused one way or another
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an emptied base, since Untouched counts every entry beside the target.
    fs::remove_all(tmp.path());
    fs::create_directories(tmp.path());
    Target target(tmp.path());
    // A sound file first, so that a refusal after it shows that nothing at all was written.
    const std::vector<CabFile> files = {{"first.txt", "first"}, {c.name, "payload"}};
    // Manifest::Add refuses every hostile name here as well, so ManifestOf leaves it out and the
    // manifest lists only first.txt; expecting kBadName rather than a manifest mismatch requires
    // the name itself to be what is refused.
    Manifest manifest = ManifestOf(files);
    const CabinetResult result = Cabinet::FromBytes(WriteCabinet(files)).ExtractTo(target.dir, manifest, nullptr);
    EXPECT_FALSE(result.ok());
    // For the NUL case the writer's own terminating NUL follows "a", so only a failure is
    // required, not which error.
    if (c.error != CabinetError::kNone) EXPECT_EQ(result.error, c.error) << result.Describe();
    EXPECT_TRUE(target.Untouched());
  }
}

TEST(Cabinet, RefusesNamesThatCollideWithoutCase) {
  const std::vector<std::vector<CabFile>> cases = {
      {{"Setup.ini", "a"}, {"setup.INI", "b"}},
      {{"ipp20", "a file"}, {"IPP20\\x.so", "needs a folder"}},
  };
  for (const auto& files : cases) {
    Manifest manifest;
    // Only the first name goes into the manifest, because Manifest::Add would refuse the second
    // for the same collision; kBadName, not a manifest mismatch, requires the cabinet's names to
    // be compared with one another.
    manifest.Add(files[0].name, ManifestEntry{Sha256Of(files[0].data), files[0].data.size(), 0644});
    const CabinetResult result = Cabinet::FromBytes(WriteCabinet(files)).Verify(manifest);
    EXPECT_EQ(result.error, CabinetError::kBadName) << result.Describe();
  }
}

TEST(Cabinet, RefusesADamagedCabinetOrOneThatDiffersFromItsManifest) {
  airhop::testing::TempSysRoot tmp;
  const std::string gcab = GcabCabinet(tmp.path(), kMedia);
  const std::string plain = WriteCabinet(kMedia);
  const Manifest manifest = ManifestOf(kMedia);
  std::string flipped_gcab = gcab;
  // The gcab cabinet carries checksums, so a flipped bit 40 bytes from its end is expected to be
  // reported as damage.
  flipped_gcab[gcab.size() - 40] ^= 0x01;
  std::string flipped_plain = plain;
  // Five bytes from the end lies inside the last file's data, "[Strings]", and this cabinet has no
  // checksums, so only the manifest's SHA-256 can notice it, hence kContentMismatch below.
  flipped_plain[plain.size() - 5] ^= 0x01;
  Manifest extra = manifest;
  extra.Add("missing.txt", ManifestEntry{Sha256Of("m"), 1, 0644});
  Manifest fewer;
  for (const auto& [name, entry] : manifest.entries()) {
    if (name != "language.ini") fewer.Add(name, entry);
  }
  Manifest wrong_size;
  for (const auto& [name, entry] : manifest.entries()) {
    ManifestEntry e = entry;
    // The size is one too large while the digest stays right.
    if (name == "language.ini") ++e.size;
    wrong_size.Add(name, e);
  }
  // The limits are each just below what kMedia needs: 3 entries for its four files, 60000 for the
  // 70045 bytes its files expand to, and 1000 for a cabinet holding over 70000 bytes of
  // uncompressed data.
  const struct {
    const char* what;
    std::string bytes;
    const Manifest& manifest;
    CabinetLimits limits;
    CabinetError error;
  } cases[] = {
      {"not a cabinet", "MZ this is a program", manifest, {}, CabinetError::kDamaged},
      {"cut in the headers", gcab.substr(0, 60), manifest, {}, CabinetError::kDamaged},
      {"cut in the data", gcab.substr(0, gcab.size() - 10), manifest, {}, CabinetError::kDamaged},
      {"cut, uncompressed", plain.substr(0, plain.size() - 10), manifest, {}, CabinetError::kDamaged},
      {"flipped byte, checksummed", flipped_gcab, manifest, {}, CabinetError::kDamaged},
      {"flipped byte, no checksum", flipped_plain, manifest, {}, CabinetError::kContentMismatch},
      {"manifest lists more", plain, extra, {}, CabinetError::kManifestMismatch},
      {"manifest lists fewer", plain, fewer, {}, CabinetError::kManifestMismatch},
      {"manifest's size differs", plain, wrong_size, {}, CabinetError::kManifestMismatch},
      {"cabinet too large", plain, manifest, {.max_cabinet_bytes = 1000}, CabinetError::kTooLarge},
      {"expands too far", plain, manifest, {.max_total_bytes = 60000}, CabinetError::kTooLarge},
      {"too many entries", plain, manifest, {.max_entries = 3}, CabinetError::kTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Target target(tmp.path());
    // Every refusal, whether of damage, mismatch or size, must leave the target and its
    // surroundings as they were.
    const CabinetResult result = Cabinet::FromBytes(c.bytes).ExtractTo(target.dir, c.manifest, nullptr, c.limits);
    EXPECT_EQ(result.error, c.error) << result.Describe();
    EXPECT_TRUE(target.Untouched());
  }
}

TEST(Cabinet, AFolderOnTheWayThatIsALinkOrAFileUndoesWhatWasWritten) {
  airhop::testing::TempSysRoot tmp;
  const Manifest manifest = ManifestOf(kMedia);
  const std::string bytes = WriteCabinet(kMedia);
  // The link's destination, beside the target; it must stay empty, showing that nothing was
  // written through the link.
  fs::create_directories(tmp.path() / "elsewhere");
  for (bool as_link : {true, false}) {
    SCOPED_TRACE(as_link ? "link" : "file");
    Target target(tmp.path());
    target.extra = 1;
    if (as_link) {
      // Puts a link or a plain file where the cabinet needs its ipp20 folder.
      fs::create_directory_symlink(tmp.path() / "elsewhere", target.dir / "ipp20");
    } else {
      std::ofstream(target.dir / "ipp20") << "a file";
    }
    const CabinetResult result = Cabinet::FromBytes(bytes).ExtractTo(target.dir, manifest, nullptr);
    EXPECT_EQ(result.error, CabinetError::kTargetRefused) << result.Describe();
    EXPECT_TRUE(fs::is_empty(tmp.path() / "elsewhere"));
    // The test's own ipp20 is removed first; Untouched then demands an empty target, so any kMedia
    // files written before the refusal must have been removed by ExtractTo.
    fs::remove(target.dir / "ipp20");
    EXPECT_TRUE(target.Untouched()) << "the files written before the refusal are gone again";
  }
}

TEST(Cabinet, ReadRefusesALinkInTheCabinetsPlace) {
  airhop::testing::TempSysRoot tmp;
  std::ofstream(tmp.path() / "real.cab", std::ios::binary) << WriteCabinet(kMedia);
  // AH.cab links to a sound cabinet, so refusing it while accepting real.cab means Read refuses
  // the link itself, not the content.
  fs::create_symlink(tmp.path() / "real.cab", tmp.path() / "AH.cab");
  Cabinet cabinet;
  EXPECT_EQ(Cabinet::Read(tmp.path() / "AH.cab", &cabinet).error, CabinetError::kUnreadable);
  EXPECT_TRUE(Cabinet::Read(tmp.path() / "real.cab", &cabinet).ok());
  EXPECT_TRUE(cabinet.Verify(ManifestOf(kMedia)).ok());
}

}  // namespace
}  // namespace airhop::platform
