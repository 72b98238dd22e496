/*
 * Reads the key's fast-start file into a list of entries. ReadFile opens the file through a drive
 * map, checks its size, reads it into a zero-filled buffer and hands it to Parse. Parse scans the
 * text one character at a time for section headers and key prefixes, and builds each entry in
 * `current`. The `finish` step adds that entry to the list and first turns its address and MAC
 * text into numbers. Parse and ReadFile both clear the list before anything else, so the list
 * holds only the result of the last call.
 */
#include "app/faststart/fast_start_data.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "platform/drives/drive_map.h"

namespace airhop {

namespace {

// -1 marks a character that is not a hex digit, which ends the current MAC part.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::uint32_t AddressOf(const std::string& text) {
  in_addr address{};
  return ::inet_aton(text.c_str(), &address) != 0 ? address.s_addr : 0;
}

}  // namespace

// Each part may have leading whitespace, then one or two hex digits. A third digit is left unread
// and then fails the ':' check, and anything after the sixth part is ignored. For example,
// "a:b:c:d:e:f" gives 10..15, while "00:11:22:33:44" fails for lack of a sixth ':'. `mac` is
// written only on success.
bool ParseMacText(std::string_view text, std::array<std::uint8_t, 6>* mac) {
  std::array<std::uint8_t, 6> parts{};
  std::size_t i = 0;
  for (int part = 0; part < 6; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != ':') return false;
      ++i;
    }
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    int digits = 0, value = 0;
    while (digits < 2 && i < text.size() && HexDigit(text[i]) >= 0) {
      value = value * 16 + HexDigit(text[i++]);
      ++digits;
    }
    if (digits == 0) return false;
    parts[part] = static_cast<std::uint8_t>(value);
  }
  *mac = parts;
  return true;
}

const FastStartEntry* CFastStartDataList::GetAt(int index) const {
  // Both ends are checked, so -1 and GetCount() both give null.
  if (index < 0 || index >= GetCount()) return nullptr;
  return m_entries[index].get();
}

int CFastStartDataList::Parse(const char* text, std::size_t length) {
  m_entries.clear();
  if (text == nullptr) return 0;
  const std::string_view all(text, length);
  // The text ends at `length` or at its first NUL, whichever comes first; the rest is never read.
  const std::string_view body = all.substr(0, all.find('\0'));

  std::unique_ptr<FastStartEntry> current;
  // Entries reach the list only here. Moving `current` leaves it null, so calling finish again
  // adds nothing.
  auto finish = [&] {
    if (!current) return;
    current->address = AddressOf(current->address_text);
    if (!ParseMacText(current->mac_text, &current->mac)) current->mac = {};
    m_entries.push_back(std::move(current));
  };
  struct Key {
    std::string_view name;
    std::string FastStartEntry::*field;
  };
  // A pointer to a member lets one loop store the value in whichever field the prefix names. A
  // prefix is recognised at any position that is not inside a value already taken.
  static constexpr Key kKeys[] = {{"SSID=", &FastStartEntry::ssid},
                                  {"IP=", &FastStartEntry::address_text},
                                  {"PJNAME=", &FastStartEntry::projector_name},
                                  {"MAC=", &FastStartEntry::mac_text}};

  std::size_t i = 0;
  while (i < body.size()) {
    const std::string_view rest = body.substr(i);
    // Headers are case-sensitive. 11 and 13 are the lengths of the two headers, and rest[1] tells
    // them apart.
    if (rest.starts_with("[FastStart]") || rest.starts_with("[ManualStart]")) {
      finish();
      current = std::make_unique<FastStartEntry>();
      current->kind = rest[1] == 'F' ? FastStartEntry::kFastStart : FastStartEntry::kManualStart;
      i += rest[1] == 'F' ? 11 : 13;
      continue;
    }
    // A '[' inside a value never reaches this check, because the whole value was skipped past when
    // it was taken.
    if (rest.front() == '[') {  // any other section ends the entry; its keys belong to none
      finish();
      ++i;
      continue;
    }
    bool taken = false;
    if (current) {
      for (const Key& key : kKeys) {
        if (!rest.starts_with(key.name)) continue;
        const std::string_view value_and_more = rest.substr(key.name.size());
        const std::string_view value = value_and_more.substr(0, value_and_more.find_first_of("\r\n"));
        // A single value of 33 characters discards every entry, including ones already finished,
        // and returns 0.
        if (value.size() > kMaxValueLength) {
          m_entries.clear();
          return 0;
        }
        (*current).*key.field = std::string(value);
        // Only the key and value are skipped here; the line end that follows is stepped over by
        // the untaken path below.
        i += key.name.size() + value.size();
        taken = true;
        break;
      }
    }
    // Any other character is stepped over one at a time, including keys that appear before the
    // first header.
    if (!taken) ++i;
  }
  // The last entry is closed at the end of the text; an entry with no values still counts.
  finish();
  return m_entries.empty() ? 0 : 1;
}

int CFastStartDataList::ReadFile(std::string_view windows_path) {
  return ReadFile(platform::DriveMap::Current(), windows_path);
}

int CFastStartDataList::ReadFile(const platform::DriveMap& drives, std::string_view windows_path) {
  m_entries.clear();
  platform::ResolveError error = platform::ResolveError::kNone;
  platform::ResolvedPath file = drives.Open(windows_path, O_RDONLY, &error);
  // Only a not-found resolve error maps to kNotFound; every other open failure is kIllegal.
  if (!file.fd.valid()) return error == platform::ResolveError::kNotFound ? kNotFound : kIllegal;
  struct stat st {};
  if (::fstat(file.fd.get(), &st) != 0) return kIllegal;
  if (st.st_size == 0) return kEmpty;
  // 10239 bytes are accepted and 10240 are refused, so the zero-filled buffer keeps at least one
  // trailing zero byte.
  if (static_cast<std::uint64_t>(st.st_size) >= kMaxFileSize) return kIllegal;
  std::vector<char> buffer(kMaxFileSize, '\0');
  std::size_t got = 0;
  while (got < static_cast<std::size_t>(st.st_size)) {
    const ssize_t n = ::read(file.fd.get(), buffer.data() + got, static_cast<std::size_t>(st.st_size) - got);
    // An interrupted read is retried, and reading stops early at end of file; whatever was read is
    // then parsed.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kIllegal;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Parse's 0, for no entry or an over-long value, becomes kIllegal.
  return Parse(buffer.data(), got) == 1 ? kRead : kIllegal;
}

}  // namespace airhop
