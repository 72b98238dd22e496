// The key's fast-start file "_FSTSTAT.dat" in its "System" folder: one entry per projector, written by
// the projector when the key is put into it.
//
//   [FastStart]              (or [ManualStart])
//   SSID=...                 values up to the line's end, at most 32 characters each
//   IP=192.0.2.10
//   PJNAME=...
//   MAC=00:11:22:33:44:55
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace airhop {

namespace platform {
class DriveMap;
}

struct FastStartEntry {
  static constexpr int kFastStart = 1;
  static constexpr int kManualStart = 2;

  std::int32_t kind = 0;
  std::string ssid;            // "SSID="
  std::string address_text;    // "IP="
  std::string projector_name;  // "PJNAME="
  std::string mac_text;        // "MAC="
  std::uint32_t address = 0;   // the address text as IPv4 in network byte order; 0 when it is none
  std::array<std::uint8_t, 6> mac{};  // all zero unless the MAC text has six hexadecimal parts
};

class CFastStartDataList {
 public:
  static constexpr const char* kFileName = "_FSTSTAT.dat";
  static constexpr std::size_t kMaxFileSize = 10240;  // this size and above is refused
  static constexpr std::size_t kMaxValueLength = 32;

  // Results of ReadFile.
  static constexpr int kRead = 0;
  static constexpr int kEmpty = 1;
  static constexpr int kNotFound = 2;
  static constexpr int kIllegal = 3;

  int GetCount() const { return static_cast<int>(m_entries.size()); }
  // Null for an index out of range.
  const FastStartEntry* GetAt(int index) const;

  // Parses the file's text (up to `length` or its first NUL) into the list, replacing what it held.
  // 1 when at least one entry was read; 0 when none was or a value is longer than 32 characters, in
  // which case the list is left empty.
  int Parse(const char* text, std::size_t length);

  // Reads the file given as Windows spells it ("E:\System\_FSTSTAT.dat") through the drive map, without
  // following links and only as a regular file: kRead, kEmpty, kNotFound (file or folder missing) or
  // kIllegal (unreadable, not a regular file, 10240 bytes or more, or no entry).
  int ReadFile(std::string_view windows_path);
  int ReadFile(const platform::DriveMap& drives, std::string_view windows_path);

 private:
  std::vector<std::unique_ptr<FastStartEntry>> m_entries;
};

// The MAC text read as six hexadecimal parts of one or two digits separated by ':'.
bool ParseMacText(std::string_view text, std::array<std::uint8_t, 6>* mac);

}  // namespace airhop
