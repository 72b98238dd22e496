/*
 * Decides whether the key launcher runs the installer by comparing two UTC SYSTEMTIME stamps in
 * the product's parent key with the clock. EncodeSystemTime packs a time point into eight
 * little-endian 16-bit fields, and DecodeSystemTime checks them and turns them back into seconds.
 * ChkRunUpdate reads the waits and the log switch from RVCDebug.ini when AppPath is set, reads
 * both stamps, and then deletes or writes stamps according to its decision.
 */
#include "setup/launcher/update_throttle.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/settings/product_keys.h"
#include "platform/core/sysroot.h"
#include "platform/registry/value_file.h"
#include "platform/profile/profile_file.h"
#include "platform/registry/reg_key.h"

namespace airhop::setup {

namespace {

std::string FormatUtc(std::time_t seconds) {
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

// A failed query, a missing value and a stamp that DecodeSystemTime rejects all count as no stamp.
// The value's type is not checked, so the bytes alone decide.
std::optional<std::time_t> ReadStamp(const platform::RegKey& key, const char* name) {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  if (key.QueryValue(name, &type, &data) != platform::kRegOk) return std::nullopt;
  return DecodeSystemTime(data);
}

}  // namespace

SystemTimeBytes EncodeSystemTime(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  // The remainder keeps the sign of the count. Adding 1000 brings a negative remainder into the
  // range 0 to 999.
  long long millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  if (millis < 0) millis += 1000;
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  const std::uint16_t fields[8] = {
      static_cast<std::uint16_t>(utc.tm_year + 1900), static_cast<std::uint16_t>(utc.tm_mon + 1),
      static_cast<std::uint16_t>(utc.tm_wday),        static_cast<std::uint16_t>(utc.tm_mday),
      static_cast<std::uint16_t>(utc.tm_hour),        static_cast<std::uint16_t>(utc.tm_min),
      static_cast<std::uint16_t>(utc.tm_sec),         static_cast<std::uint16_t>(millis)};
  SystemTimeBytes bytes{};
  for (int i = 0; i < 8; ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(fields[i]);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(fields[i] >> 8);
  }
  return bytes;
}

std::optional<std::time_t> DecodeSystemTime(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 16) return std::nullopt;
  const auto field = [&](int i) { return static_cast<int>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); };
  // Only a moment of the calendar, in the range the system's own stamps hold: out-of-range fields
  // would otherwise be carried into the next minute, day or month, and a desktop user, who may
  // write the parent key, could make any such value land within the waits.
  const int year = field(0), month = field(1), day = field(3);
  if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1) return std::nullopt;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // A leap year allows a 29th of February. 2024-02-29 passes, while 2023-02-29 and 2100-02-29 are
  // rejected.
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
  if (field(4) > 23 || field(5) > 59 || field(6) > 59 || field(7) > 999) return std::nullopt;
  std::tm utc{};
  utc.tm_year = field(0) - 1900;
  utc.tm_mon = field(1) - 1;
  utc.tm_mday = field(3);
  utc.tm_hour = field(4);
  utc.tm_min = field(5);
  utc.tm_sec = field(6);
  // Milliseconds are range-checked but not carried into the result.
  return ::timegm(&utc);
}

int ChkRunUpdate(const LauncherLog::Clock& now, LauncherLog* log) {
  platform::RegKey key;
  // The key is opened for reading and writing because stamps may be deleted or written later.
  // Without the key, the installer runs.
  if (key.Open(platform::RegRoot::kLocalMachine, kProductParentKeyPath, platform::kKeyReadWrite) != platform::kRegOk) {
    return 1;
  }
  int wait1 = kDefaultWaitTimeRun;
  int wait2 = kDefaultWaitTimeRun2;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  if (key.QueryValue(regvalue::kAppPath, &type, &data) == platform::kRegOk && type == platform::kRegSz &&
      !platform::Utf8FromRegSz(data).empty()) {
    // The fixed installation folder: "AppPath" only says that something is installed.
    platform::ProfileFile ini;
    // Without a loadable file, ini stays default-constructed, and each GetInt is given the same
    // defaults the waits started with.
    if (auto loaded = platform::ProfileFile::Load(platform::SysRoot::InstallDir() / "RVCDebug.ini")) ini = *loaded;
    log->Enable(ini.GetInt("Update", "OutPutLog", 0) != 0);
    wait1 = ini.GetInt("Update", "WaitTimeRun", kDefaultWaitTimeRun);
    wait2 = ini.GetInt("Update", "WaitTimeRun2", kDefaultWaitTimeRun2);
    char line[96];
    std::snprintf(line, sizeof line, "ChkRunUpdate() start WaitTime:%d[s], WaitTime2:%d[s]", wait1, wait2);
    log->Write(line);
  }
  const std::optional<std::time_t> first = ReadStamp(key, regvalue::kExecUpdateTime);
  const std::optional<std::time_t> second = ReadStamp(key, regvalue::kExecUpdateTime2);
  int result = 1;
  // Without a valid first stamp, nothing is deleted or written and the result stays 1.
  if (first) {
    const auto current_point = now();
    // The round trip drops milliseconds the same way the stored stamps do. At 08:00:00.250,
    // current becomes 08:00:00, so a stamp from 07:59:57 gives a span of 3.
    const std::time_t current = *DecodeSystemTime(EncodeSystemTime(current_point));
    const long long span = static_cast<long long>(current) - *first;
    log->Write("RegTime:" + FormatUtc(*first));
    log->Write("CurrentTime:" + FormatUtc(current));
    log->Write("TimeSpan:" + std::to_string(span) + "[s]");
    // A stamp in the future or one older than wait1 is stale, so both stamps go and the installer
    // runs. A span exactly equal to wait1 (12 by default) still counts as within the wait.
    if (span < 0 || span > wait1) {
      key.DeleteValue(regvalue::kExecUpdateTime);
      key.DeleteValue(regvalue::kExecUpdateTime2);
    } else {
      log->Write("Under ThresholdValue1");
      if (second) {
        // A second launch within the first wait clears both stamps whatever its own span, so the
        // next launch starts over.
        key.DeleteValue(regvalue::kExecUpdateTime);
        key.DeleteValue(regvalue::kExecUpdateTime2);
        const long long span2 = static_cast<long long>(current) - *second;
        log->Write("Reg2Time:" + FormatUtc(*second));
        log->Write("TimeSpan2:" + std::to_string(span2) + "[s]");
        // With the default waits, a first stamp 11 s old passes but a second stamp 8 s old exceeds
        // 5, so the result stays 1.
        if (span2 >= 0 && span2 <= wait2) {
          log->Write("Under ThresholdValue2");
          result = 0;
        }
      } else {
        log->Write("NotReg2");
        // On a first launch inside the first wait, this moment is recorded as the second stamp and
        // the launcher stays away.
        const SystemTimeBytes stamp = EncodeSystemTime(current_point);
        key.SetValue(regvalue::kExecUpdateTime2, platform::kRegBinary, stamp.data(), stamp.size());
        result = 0;
      }
    }
  }
  log->Write(result == 1 ? " Run Install!!" : "Not Install!!");
  log->Write("ChkRunUpdate() end(" + std::to_string(result) + ")");
  return result;
}

}  // namespace airhop::setup
