#include "setup/launcher/update_throttle.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "app/settings/product_keys.h"
#include "platform/core/sysroot.h"
#include "platform/core/text.h"
#include "platform/registry/reg_key.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::setup {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::system_clock;

const Clock::time_point kNow = Clock::from_time_t(1'800'000'000) + std::chrono::milliseconds(250);

class ThrottleTest : public ::testing::Test {
 protected:
  platform::RegKey Parent() {
    platform::RegKey key;
    EXPECT_EQ(key.Create(platform::RegRoot::kLocalMachine, kProductParentKeyPath, platform::kKeyAllAccess), platform::kRegOk);
    return key;
  }
  void Installed() {
    const std::u16string path = platform::Utf8ToUtf16(platform::SysRoot::InstallDir().string());
    Parent().SetValue(regvalue::kAppPath, platform::kRegSz, path.c_str(), (path.size() + 1) * 2);
    std::filesystem::create_directories(platform::SysRoot::InstallDir());
  }
  void Stamp(const char* name, int age_seconds, std::size_t size = 16) {
    const SystemTimeBytes bytes = EncodeSystemTime(kNow - seconds(age_seconds));
    Parent().SetValue(name, platform::kRegBinary, bytes.data(), size);
  }
  std::optional<long long> AgeOf(const char* name) {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    if (Parent().QueryValue(name, &type, &data) != platform::kRegOk) return std::nullopt;
    const auto when = DecodeSystemTime(data);
    if (!when) return -1000000;
    return Clock::to_time_t(kNow) - *when;
  }
  int Check(LauncherLog* log) {
    return ChkRunUpdate([] { return kNow; }, log);
  }
  testing::TempSysRoot root_;
};

TEST(SystemTimeTest, KeepsTheMainProgramsLayoutAndCountsOnly16Bytes) {
  const SystemTimeBytes bytes = EncodeSystemTime(kNow);  // 2027-01-15 08:00:00.250 UTC, a Friday
  const std::uint8_t expected[16] = {0xEB, 0x07, 1, 0, 5, 0, 15, 0, 8, 0, 0, 0, 0, 0, 250, 0};
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected));
  EXPECT_EQ(DecodeSystemTime(bytes), Clock::to_time_t(kNow));
  EXPECT_FALSE(DecodeSystemTime(std::span(bytes.data(), 8)));
}

// A stamp that names no moment of the calendar is no stamp: read as a time, an hour of 99 or a 0th
// day would be carried into the neighbouring day or month and could fall within the waits.
TEST(SystemTimeTest, OnlyFieldsOfTheCalendarMakeATime) {
  struct Case {
    std::uint16_t year, month, day, hour, minute, second, millis;
    bool valid;
  };
  const Case cases[] = {
      {2024, 2, 29, 23, 59, 59, 999, true},  // a leap day, the last millisecond
      {1601, 1, 1, 0, 0, 0, 0, true},        // the earliest time the system's stamps hold
      {2023, 2, 29, 12, 0, 0, 0, false},     // no leap year
      {2100, 2, 29, 12, 0, 0, 0, false},     // a century without a leap day
      {2026, 4, 31, 12, 0, 0, 0, false},
      {2026, 12, 0, 12, 0, 0, 0, false},
      {2026, 13, 1, 12, 0, 0, 0, false},
      {2026, 0, 1, 12, 0, 0, 0, false},
      {2026, 12, 15, 24, 0, 0, 0, false},
      {2026, 12, 15, 12, 60, 0, 0, false},
      {2026, 12, 15, 12, 0, 60, 0, false},
      {2026, 12, 15, 12, 0, 0, 1000, false},
      {1600, 12, 31, 23, 59, 59, 0, false},
      {2042, 12, 3072, 2, 0, 0, 0, false},  // a day the fuzzer found decoded as a day of 2051
  };
  for (const Case& c : cases) {
    const std::uint16_t fields[8] = {c.year, c.month, 3, c.day, c.hour, c.minute, c.second, c.millis};
    std::uint8_t bytes[16];
    for (int i = 0; i < 8; ++i) {
      bytes[2 * i] = static_cast<std::uint8_t>(fields[i]);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(fields[i] >> 8);
    }
    const auto when = DecodeSystemTime(bytes);
    EXPECT_EQ(when.has_value(), c.valid) << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":"
                                         << c.minute << ":" << c.second << "." << c.millis;
    if (when) {
      std::tm utc{};
      ::gmtime_r(&*when, &utc);
      EXPECT_EQ(utc.tm_year + 1900, c.year);
      EXPECT_EQ(utc.tm_mon + 1, c.month);
      EXPECT_EQ(utc.tm_mday, c.day);
      EXPECT_EQ(utc.tm_sec, c.second);
    }
  }
}

TEST_F(ThrottleTest, NothingInstalledRuns) {
  LauncherLog log;
  EXPECT_EQ(Check(&log), 1);
}

struct Case {
  const char* name;
  std::optional<int> first_age;  // seconds before now; nothing: no value
  std::size_t first_size;
  std::optional<int> second_age;
  int result;
  std::optional<long long> first_after, second_after;
};

class ThrottleCases : public ThrottleTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ThrottleCases, DecidesAndLeavesTheStamps) {
  const Case& c = GetParam();
  Parent();
  if (c.first_age) Stamp(regvalue::kExecUpdateTime, *c.first_age, c.first_size);
  if (c.second_age) Stamp(regvalue::kExecUpdateTime2, *c.second_age);
  LauncherLog log;
  EXPECT_EQ(Check(&log), c.result);
  const auto first = AgeOf(regvalue::kExecUpdateTime);
  EXPECT_EQ(first.has_value(), c.first_after.has_value());
  if (first && c.first_after && c.first_size == 16) EXPECT_EQ(*first, *c.first_after);
  EXPECT_EQ(AgeOf(regvalue::kExecUpdateTime2), c.second_after);
}

INSTANTIATE_TEST_SUITE_P(
    Part, ThrottleCases,
    ::testing::Values(
        Case{"NoStamp", std::nullopt, 16, std::nullopt, 1, std::nullopt, std::nullopt},
        // The key arrives while the main program offers the update: stay away, leave our own time.
        Case{"OfferThreeSecondsOld", 3, 16, std::nullopt, 0, 3, 0},
        // Launched again two seconds later: stay away and clear both.
        Case{"SecondLaunchWithinFive", 5, 16, 2, 0, std::nullopt, std::nullopt},
        // Eight seconds after the first launch: run, clear both.
        Case{"SecondLaunchAfterFive", 11, 16, 8, 1, std::nullopt, std::nullopt},
        Case{"OfferTwelveSecondsOld", 12, 16, std::nullopt, 0, 12, 0},
        Case{"OfferThirteenSecondsOld", 13, 16, std::nullopt, 1, std::nullopt, std::nullopt},
        Case{"OfferTwentySecondsOld", 20, 16, 1, 1, std::nullopt, std::nullopt},
        Case{"OfferInTheFuture", -30, 16, std::nullopt, 1, std::nullopt, std::nullopt},
        // Eight bytes count as no stamp: run, and nothing is touched.
        Case{"EightByteStamp", 3, 8, std::nullopt, 1, 0, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Desktop users may write the parent key: a stamp whose seconds field alone carries it to three
// seconds before now (28797 s after midnight) is no offer, and the launcher runs.
TEST_F(ThrottleTest, AStampOutsideTheCalendarIsNoOffer) {
  SystemTimeBytes bytes = EncodeSystemTime(kNow - seconds(3));  // 07:59:57
  const std::uint16_t second_of_day = 7 * 3600 + 59 * 60 + 57;
  for (int field : {4, 5}) bytes[2 * field] = bytes[2 * field + 1] = 0;  // hour and minute 0
  bytes[12] = static_cast<std::uint8_t>(second_of_day);
  bytes[13] = static_cast<std::uint8_t>(second_of_day >> 8);
  Parent().SetValue(regvalue::kExecUpdateTime, platform::kRegBinary, bytes.data(), bytes.size());
  LauncherLog log;
  EXPECT_EQ(Check(&log), 1);
  EXPECT_EQ(AgeOf(regvalue::kExecUpdateTime2), std::nullopt);
}

TEST_F(ThrottleTest, WaitsComeFromTheInstallationFoldersDebugFile) {
  Installed();
  std::ofstream(platform::SysRoot::InstallDir() / "RVCDebug.ini") << "[Update]\nWaitTimeRun=30\nWaitTimeRun2=1\n";
  Stamp(regvalue::kExecUpdateTime, 20);
  LauncherLog log;
  EXPECT_EQ(Check(&log), 0);
  EXPECT_EQ(AgeOf(regvalue::kExecUpdateTime2), 0);
  // The second wait is one second: a launch two seconds later runs.
  Stamp(regvalue::kExecUpdateTime2, 2);
  EXPECT_EQ(Check(&log), 1);
}

TEST_F(ThrottleTest, LogsInTheLaunchersFormatOnlyWhenTheFolderExists) {
  Installed();
  std::ofstream(platform::SysRoot::InstallDir() / "RVCDebug.ini") << "[Update]\nOutPutLog=1\n";
  Stamp(regvalue::kExecUpdateTime, 3);
  LauncherLog log([] { return kNow; });
  EXPECT_EQ(Check(&log), 0);
  EXPECT_TRUE(log.enabled());
  EXPECT_FALSE(std::filesystem::exists(LauncherLog::Folder())) << "the launcher never makes the folder";

  std::filesystem::create_directory(LauncherLog::Folder());
  Parent().DeleteValue(regvalue::kExecUpdateTime2);
  EXPECT_EQ(Check(&log), 0);
  std::stringstream text;
  text << std::ifstream(LauncherLog::File()).rdbuf();
  const std::string all = text.str();
  const std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d:250,([^\n]*)\n)");
  std::vector<std::string> texts;
  for (auto it = std::sregex_iterator(all.begin(), all.end(), line); it != std::sregex_iterator(); ++it) {
    texts.push_back((*it)[1]);
  }
  const std::vector<std::string> expected = {
      "ChkRunUpdate() start WaitTime:12[s], WaitTime2:5[s]", "RegTime:2027-01-15 07:59:57",
      "CurrentTime:2027-01-15 08:00:00", "TimeSpan:3[s]", "Under ThresholdValue1", "NotReg2", "Not Install!!",
      "ChkRunUpdate() end(0)"};
  EXPECT_EQ(texts, expected);
}

TEST_F(ThrottleTest, ALinkInPlaceOfTheLogFileIsNotWrittenThrough) {
  std::filesystem::create_directory(LauncherLog::Folder());
  const auto sentinel = root_.path() / "sentinel";
  std::ofstream(sentinel) << "keep";
  std::filesystem::create_symlink(sentinel, LauncherLog::File());
  LauncherLog log;
  log.Enable(true);
  log.Write("x");
  std::stringstream text;
  text << std::ifstream(sentinel).rdbuf();
  EXPECT_EQ(text.str(), "keep");
}

}  // namespace
}  // namespace airhop::setup
