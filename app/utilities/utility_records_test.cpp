/*
 * Tests LoadRegistryProcessServiceCtrl against a temporary system root. Each test writes records
 * as sub-keys of the "StopUtilInfo" list key, sets their folders' modes or owners, then checks
 * which records the loader keeps and in what order. The fixture creates the product keys and the
 * list key, and limits the list folder to mode 0755. It skips every test when not run as root,
 * because only keys that are root's alone can hold records.
 */
#include "app/utilities/utility_records.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/settings/product_keys.h"
#include "platform/core/text.h"
#include "platform/registry/reg_key.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using platform::RegKey;

constexpr char kList[] = "SOFTWARE\\FENWA TARVO CORPORATION\\Airhop\\1.26\\StopUtilInfo";

void SetText(RegKey& key, const char* name, const std::string& text) {
  const std::u16string wide = platform::Utf8ToUtf16(text);
  // The size is in bytes and counts the terminating null. For example, a text of 5 UTF-16 units
  // gives (5 + 1) * 2 = 12 bytes.
  ASSERT_EQ(key.SetValue(name, platform::kRegSz, wide.c_str(), (wide.size() + 1) * 2), platform::kRegOk);
}
void SetDword(RegKey& key, const char* name, std::uint32_t value) {
  ASSERT_EQ(key.SetValue(name, platform::kRegDword, &value, 4), platform::kRegOk);
}

// A record as an administrator writes it: a key that only root can change.
struct Values {
  // Each value is optional so that a case can leave it out. Case "b" omits the mode and expects
  // its record to be dropped.
  std::optional<std::uint32_t> mode;
  std::vector<std::pair<const char*, std::string>> texts;
  std::optional<std::uint32_t> wait;
};

void Write(const std::string& name, const Values& v) {
  RegKey key;
  ASSERT_EQ(key.Create(platform::RegRoot::kLocalMachine, std::string(kList) + "\\" + name, platform::kKeyAllAccess),
            platform::kRegOk);
  if (v.mode) SetDword(key, "dwProcessStopMode", *v.mode);
  for (const auto& [n, t] : v.texts) SetText(key, n, t);
  if (v.wait) SetDword(key, "dwWaitAfterRecv", *v.wait);
  // Mode 0755 leaves the key writable by its owner alone. A test that needs a looser key changes
  // the mode after Write returns.
  ASSERT_EQ(::chmod(key.folder().c_str(), 0755), 0);
}

class UtilityRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "records count only in keys that are root's alone";
    ASSERT_EQ(CreateProductKeys(), platform::kRegOk);
    RegKey list;
    ASSERT_EQ(list.Create(platform::RegRoot::kLocalMachine, kList, platform::kKeyAllAccess), platform::kRegOk);
    ASSERT_EQ(::chmod(list.folder().c_str(), 0755), 0);
    list_folder_ = list.folder();
  }
  testing::TempSysRoot root_;
  std::filesystem::path list_folder_;
};

TEST_F(UtilityRecordsTest, EachRecordIsCheckedAndOnlySoundOnesAreKeptInOrder) {
  const std::string long_name(260, 'x');
  const std::string long_description(1024, 'd');
  struct Case {
    const char* key;
    Values values;
    bool kept;
  } cases[] = {
      {"a mode 2 without start values", {2, {{"szStopProcess", "WN9.exe"}, {"szStopFileDescription", "Nine"}}, {}}, true},
      {"b no mode", {{}, {{"szStopProcess", "x.exe"}, {"szStopFileDescription", "X"}}, {}}, false},
      {"c mode 4", {4, {{"szStopProcess", "x.exe"}, {"szStopFileDescription", "X"}}, {}}, false},
      {"d mode 1 without class", {1, {{"szStopProcess", "x.exe"}, {"szStopFileDescription", "X"}}, {}}, false},
      {"e mode 0 service", {0, {{"szStopService", "WlanSvcX"}, {"szStartService", "WlanSvcX"}}, 500}, true},
      {"f name of 260", {2, {{"szStopProcess", long_name}, {"szStopFileDescription", "X"}}, {}}, false},
      {"g description of 1024", {2, {{"szStopProcess", "x.exe"}, {"szStopFileDescription", long_description}}, {}}, false},
      {"h empty name", {2, {{"szStopProcess", ""}, {"szStopFileDescription", "X"}}, {}}, false},
      {"i start without its description",
       {2, {{"szStopProcess", "x.exe"}, {"szStopFileDescription", "X"}, {"szStartProcess", "x.exe"}}, {}}, false},
      {"j mode 3 start without description",
       {3, {{"szStopProcess", "s.exe"}, {"szStopFileDescription", "S"}, {"szStartProcess", "s.exe"}}, {}}, true},
      {"k start process and service",
       {0, {{"szStopService", "A"}, {"szStartProcess", "a.exe"}, {"szStartFileDescription", "A"}, {"szStartService", "A"}}, {}},
       false},
      {"l wait too long", {0, {{"szStopService", "A"}}, 65536}, false},
      {"m mode 1 complete",
       {1, {{"szStopProcess", "GCC.exe"}, {"szStopProcessClass", "Afx:400000:0"}, {"szStopFileDescription", "G"},
            {"szStartProcess", "GCC.exe"}, {"szStartFileDescription", "G"}}, 65535},
       true},
  };
  // The keys are written in the array's order and named "a" to "m", so the expected list checks
  // both which records are kept and that sub-key order holds.
  for (const Case& c : cases) Write(c.key, c.values);
  const std::vector<UtilityRecord> records = LoadRegistryProcessServiceCtrl();
  std::vector<std::string> kept;
  for (const UtilityRecord& r : records) {
    // A record is named by its stop process, or by its stop service when it names no process, as
    // in case "e".
    kept.push_back(r.szStopProcess.empty() ? r.szStopService : r.szStopProcess);
  }
  // The kept records are a, e, j and m. Case j shows that mode 3 may start a process without a
  // start description. Case m's wait of 65535 is accepted, while l's 65536 is rejected.
  EXPECT_EQ(kept, (std::vector<std::string>{"WN9.exe", "WlanSvcX", "s.exe", "GCC.exe"}));
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].dwProcessStopMode, 2);
  EXPECT_TRUE(records[0].szStartProcess.empty());
  EXPECT_EQ(records[1].dwWaitAfterRecv, 500);
  EXPECT_EQ(records[3].szStopProcessClass, "Afx:400000:0");
  EXPECT_EQ(records[3].dwWaitAfterRecv, 65535);
  for (const UtilityRecord& r : records) EXPECT_FALSE(r.stopped);
}

// Desktop users may write the product key: a record they could have written is no record.
TEST_F(UtilityRecordsTest, RecordsInKeysOthersCanWriteAreIgnored) {
  Write("root's", {2, {{"szStopProcess", "A.exe"}, {"szStopFileDescription", "A"}}, {}});
  Write("users'", {2, {{"szStopProcess", "B.exe"}, {"szStopFileDescription", "B"}}, {}});
  Write("stranger's", {2, {{"szStopProcess", "C.exe"}, {"szStopFileDescription", "C"}}, {}});
  // Mode 02770 lets the folder's group write the key (with setgid), so the record is no longer
  // root's alone.
  ASSERT_EQ(::chmod((list_folder_ / "users'").c_str(), 02770), 0);
  // Handing the record's ".values" file to uid 4321 puts part of the record in another user's
  // hands, so the record is dropped.
  ASSERT_EQ(::chown((list_folder_ / "stranger's" / ".values").c_str(), 4321, 0), 0);
  std::vector<UtilityRecord> records = LoadRegistryProcessServiceCtrl();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].szStopProcess, "A.exe");

  // Once the list key itself is group-writable, every record under it is ignored, even the one
  // that is root's alone.
  ASSERT_EQ(::chmod(list_folder_.c_str(), 02775), 0);
  EXPECT_TRUE(LoadRegistryProcessServiceCtrl().empty());
}

}  // namespace
}  // namespace airhop
