/*
 * Builds the list of utility records, each saying what to stop and what to start again, either
 * from a built-in table or from the product key's StopUtilInfo subkeys in the local-machine
 * registry. Every registry subkey is checked by ReadRecord. The stop-mode DWORD (0 to 3) decides
 * which stop texts are required, the start texts are optional but must fit the pairing rules, and
 * the wait must not exceed 65535. A subkey that fails any check is logged and left out while the
 * others still load. Each value read is logged, with long texts cut short.
 */
#include "app/utilities/utility_records.h"

#include <cstring>

#include "app/settings/product_keys.h"
#include "common/log/channel_writers.h"
#include "platform/core/text.h"
#include "platform/registry/reg_key.h"

namespace airhop {

namespace {

using platform::RegKey;

constexpr std::size_t kMaxName = 259;          // 260-character fields
constexpr std::size_t kMaxDescription = 1023;  // 1024-character fields
// The largest wait dwWaitAfterRecv may hold.
constexpr int kMaxWait = 65535;
constexpr std::size_t kLoggedChars = 255;

// A value as it goes to the log: cut at 255 characters, marked "...".
std::string Logged(const std::string& text) {
  const std::u16string wide = platform::Utf8ToUtf16(text);
  if (wide.size() <= kLoggedChars) return text;
  return platform::Utf16ToUtf8(wide.substr(0, kLoggedChars)) + "...";
}

// kMissing covers both an absent value and a value of a non-text type.
enum class Read { kOk, kMissing, kBadLength };

// A REG_SZ value in UTF-16 characters between `min` and `max`.
Read ReadText(const RegKey& key, const char* name, std::size_t min, std::size_t max, std::string* out) {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  if (key.QueryValue(name, &type, &data) != platform::kRegOk ||
      (type != platform::kRegSz && type != platform::kRegExpandSz)) {
    return Read::kMissing;
  }
  // An odd trailing byte is dropped and text after the first NUL is ignored.
  std::u16string wide(data.size() / 2, u'\0');
  std::memcpy(wide.data(), data.data(), wide.size() * 2);
  if (const std::size_t nul = wide.find(u'\0'); nul != std::u16string::npos) wide.resize(nul);
  // Required passes min 1, so a present but empty value counts as a bad length.
  if (wide.size() < min || wide.size() > max) {
    *out = platform::Utf16ToUtf8(wide);
    return Read::kBadLength;
  }
  *out = platform::Utf16ToUtf8(wide);
  return Read::kOk;
}

// Only a DWORD of exactly 4 bytes is accepted, copied in host byte order; on failure out is
// untouched.
bool ReadDword(const RegKey& key, const char* name, std::uint32_t* out) {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  if (key.QueryValue(name, &type, &data) != platform::kRegOk || type != platform::kRegDword || data.size() != 4) {
    return false;
  }
  std::memcpy(out, data.data(), 4);
  return true;
}

// Reads one required text into `field`; false (with its log line) skips the record.
bool Required(const RegKey& key, const char* name, std::size_t max, std::string* field) {
  const Read read = ReadText(key, name, 1, max, field);
  if (read == Read::kMissing) {
    WriteManagerLog("\t%s: ReadErr!!\r\n", name);
    return false;
  }
  if (read == Read::kBadLength) {
    WriteManagerLog("\t%s: Not Support Length!!(%d)\r\n", name,
                    static_cast<int>(platform::Utf8ToUtf16(*field).size()));
    return false;
  }
  WriteManagerLog("\t%s: %s", name, Logged(*field).c_str());
  return true;
}

// A missing value becomes empty and is accepted, but a value that is too long rejects the whole
// record.
bool Optional(const RegKey& key, const char* name, std::size_t max, std::string* field) {
  const Read read = ReadText(key, name, 0, max, field);
  if (read == Read::kMissing) {
    field->clear();
  } else if (read == Read::kBadLength) {
    WriteManagerLog("\t%s: Not Support Length!!(%d)\r\n", name,
                    static_cast<int>(platform::Utf8ToUtf16(*field).size()));
    return false;
  }
  WriteManagerLog("\t%s: %s", name, Logged(*field).c_str());
  return true;
}

// Checks run in a fixed order and the first failure returns false. Fields read before it are
// already in record, which the caller then discards.
bool ReadRecord(const RegKey& key, UtilityRecord* record) {
  std::uint32_t mode = 0;
  if (!ReadDword(key, "dwProcessStopMode", &mode)) {
    WriteManagerLog("\t%s: ReadErr!!\r\n", "dwProcessStopMode");
    return false;
  }
  // mode is unsigned, so this one test bounds it to 0 through 3.
  if (mode > 3) {
    WriteManagerLog("\t%s: Not Support Value!!(%d)\r\n", "dwProcessStopMode", static_cast<int>(mode));
    return false;
  }
  WriteManagerLog("\t%s: %d", "dwProcessStopMode", static_cast<int>(mode));
  record->dwProcessStopMode = static_cast<int>(mode);
  // Mode 0 needs only a stop service. Mode 1 needs a stop process, a window class and a
  // description. Modes 2 and 3 need a stop process and a description.
  if (mode >= 1 && !Required(key, "szStopProcess", kMaxName, &record->szStopProcess)) return false;
  if (mode == 0 && !Required(key, "szStopService", kMaxName, &record->szStopService)) return false;
  if (mode == 1 && !Required(key, "szStopProcessClass", kMaxName, &record->szStopProcessClass)) return false;
  if (mode >= 1 && !Required(key, "szStopFileDescription", kMaxDescription, &record->szStopFileDescription)) {
    return false;
  }
  // The || short-circuits, so a start text that is too long stops the reading of those after it.
  if (!Optional(key, "szStartProcess", kMaxName, &record->szStartProcess) ||
      !Optional(key, "szStartService", kMaxName, &record->szStartService) ||
      !Optional(key, "szStartFileDescription", kMaxDescription, &record->szStartFileDescription)) {
    return false;
  }
  // Outside mode 3, the start process and its description must both be set or both be empty.
  if (mode != 3 && record->szStartProcess.empty() != record->szStartFileDescription.empty()) {
    WriteManagerLog("szStartProcess and szStartFileDescription are sets!!\r\n");
    return false;
  }
  // A record may start a process or a service, not both.
  if (!record->szStartProcess.empty() && !record->szStartService.empty()) {
    WriteManagerLog("szStartProcess and szStartService cannot be specified simultaneously!!\r\n");
    return false;
  }
  std::uint32_t wait = 0;
  // A missing or malformed wait leaves dwWaitAfterRecv as the record already held it; either way
  // the value is logged below.
  if (ReadDword(key, "dwWaitAfterRecv", &wait)) {
    if (wait > static_cast<std::uint32_t>(kMaxWait)) {
      WriteManagerLog("\t%s: Not Support Value!!(%d)\r\n", "dwWaitAfterRecv", static_cast<int>(wait));
      return false;
    }
    record->dwWaitAfterRecv = static_cast<int>(wait);
  }
  WriteManagerLog("\t%s: %d", "dwWaitAfterRecv", record->dwWaitAfterRecv);
  return true;
}

}  // namespace

// Turns the built-in rows into records in table order. These rows do not pass through ReadRecord's
// checks.
std::vector<UtilityRecord> BuiltInUtilityRecords() {
  struct Row {
    int mode;
    const char *stopProcess, *stopService, *stopClass, *stopDescription, *startProcess, *startService,
        *startDescription;
    int wait;
  };
  static constexpr Row kRows[] = {
      {0, "", "ACS", "", "", "", "ACS", "", 0},
      {2, "WZCSLDR.exe", "", "", "ANIWZCS launcher for Windows.", "WZCSLDR.exe", "", "ANIWZCS launcher for Windows.", 0},
      {2, "WN511T.exe", "", "", "Netgear Client Utility", "WN511T.exe", "", "Netgear Client Utility", 0},
      {0, "", "Bwsvc", "", "", "cm3_tray.exe", "", "Client Manager3 TrayManager", 0},
      {0, "", "AcSvc", "", "", "", "AcSvc", "", 0},
      {2, "QCTRAY.EXE", "", "", "IBM Access Connections - Taskbar Application.", "QCTRAY.EXE", "",
       "IBM Access Connections - Taskbar Application.", 0},
      {2, "WZCSLDR2.exe", "", "", "ANIWZCS2 launcher for Windows.", "WZCSLDR2.exe", "", "ANIWZCS2 launcher for Windows.", 0},
      {1, "GCC.exe", "", "Afx:400000:0", "Gcc MFC Application", "GCC.exe", "", "Gcc MFC Application", 0},
      {2, "wlancfg5.exe", "", "", "NetgearCUv2 MFC Application", "wlancfg5.exe", "", "NetgearCUv2 MFC Application", 0},
      {2, "WGM511.exe", "", "", "Netgear Client Utility", "WGM511.exe", "", "Netgear Client Utility", 6000},
      {2, "WPNT511.exe", "", "", "WPNT511 MFC Application", "WPNT511.exe", "", "WPNT511 MFC Application", 0},
      {1, "WPC300N.exe", "", "Afx:400000:0", "Gcc MFC Application", "WPC300N.exe", "", "Gcc MFC Application", 0},
      {1, "Gcc.exe", "", "Afx:400000:0", "Gcc", "Gcc.exe", "", "Gcc", 0},
      {2, "WPC54GX4.exe", "", "", "Wireless-G Notebook Adapter with SRX400 Utility", "WPC54GX4.exe", "",
       "Wireless-G Notebook Adapter with SRX400 Utility", 0},
      {0, "", "WUSB54GPSVC", "", "", "", "WUSB54GPSVC", "", 500},
      {0, "", "NICSer_WUSBF54G", "", "", "", "NICSer_WUSBF54G", "", 0},
      {2, "WG511v2.exe", "", "", "NetgearCUv2 MFC Application", "WG511v2.exe", "", "NetgearCUv2 MFC Application", 0},
      {1, "lcu.exe", "", "Afx:400000:0:0:0:90703", "Wireless Client Utility", "lcu.exe", "", "Wireless Client Utility", 0},
      {0, "", "WUSB54GSCSVC", "", "", "", "WUSB54GSCSVC", "", 500},
      {2, "ACTray.exe", "", "", "Access Connections Tray Application", "ACTray.exe", "",
       "Access Connections Tray Application", 0},
      {2, "ACWLIcon.exe", "", "", "Access Connections Tray Status Application", "ACWLIcon.exe", "",
       "Access Connections Tray Status Application", 0},
      {2, "RaUI.exe", "", "", "PCI GW-US300MiniW Utility", "RaUI.exe", "", "PCI GW-US300MiniW Utility", 0},
      {0, "", "WPC600NSvc", "", "", "", "WPC600NSvc", "", 500},
      {0, "", "wltrysvc", "", "", "", "wltrysvc", "", 500},
      {2, "WG111v3.exe", "", "", "NetgearCUv2 MFC Application", "WG111v3.exe", "", "NetgearCUv2 MFC Application", 0},
      {2, "WN511B.exe", "", "", "NetgearRev MFC Application", "WN511B.exe", "", "NetgearRev MFC Application", 0},
      {2, "wn111.exe", "", "", "NetgearCUv2 MFC Application", "wn111.exe", "", "NetgearCUv2 MFC Application", 0},
      {2, "WUSB600N.exe", "", "", "", "WUSB600N.exe", "", "", 0},
  };
  std::vector<UtilityRecord> records;
  for (const Row& r : kRows) {
    // Fields are given by position; mode and wait move after the seven texts, and every built-in
    // record gets false as its last field.
    records.push_back(UtilityRecord{r.stopProcess, r.stopService, r.stopClass, r.stopDescription, r.startProcess,
                                    r.startService, r.startDescription, r.mode, r.wait, false});
  }
  return records;
}

// An absent or unopenable StopUtilInfo key gives an empty list, not an error.
std::vector<UtilityRecord> LoadRegistryProcessServiceCtrl() {
  WriteManagerLog("void CDialogMain::LoadRegistryProcessServiceCtrl() Start");
  std::vector<UtilityRecord> records;
  RegKey list;
  const std::string path = std::string(kProductKeyPath) + "\\" + regvalue::kStopUtilInfoKey;
  if (list.Open(platform::RegRoot::kLocalMachine, path, platform::kKeyRead) == platform::kRegOk) {
    // When IsRootOnly is false for the list key, the whole list is ignored; when it is false for a
    // subkey, only that record is skipped.
    if (!list.IsRootOnly()) {
      WriteManagerLog("\tStopUtilInfo is not root's alone: ignored.");
    } else {
      std::string name;
      // Subkeys are read in enumeration order until EnumKey first fails, and the records keep that
      // order.
      for (std::uint32_t i = 0; list.EnumKey(i, &name) == platform::kRegOk; ++i) {
        WriteManagerLog("SubKey[%d]: %s", static_cast<int>(i), name.c_str());
        RegKey sub;
        // A subkey that cannot be opened is skipped without a log line of its own.
        if (list.OpenSubKey(name, platform::kKeyRead, &sub) != platform::kRegOk) continue;
        if (!sub.IsRootOnly()) {
          WriteManagerLog("\t%s: not root's alone: ignored.", name.c_str());
          continue;
        }
        UtilityRecord record;
        // An invalid record is dropped here; ReadRecord has already logged why.
        if (!ReadRecord(sub, &record)) continue;
        WriteManagerLog("\tRead Success!!\r\n");
        records.push_back(record);
      }
    }
  }
  WriteManagerLog("void CDialogMain::LoadRegistryProcessServiceCtrl() End");
  return records;
}

}  // namespace airhop
