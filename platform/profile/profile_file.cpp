/*
 * Turns a profile file's bytes into UTF-8 text, splits it into lines and builds an ordered list of
 * sections with their keys, which lookups scan linearly. Load reads a bounded regular file and
 * hands its bytes to Parse; Get finds the first matching section and key without case, and
 * GetString and GetInt build on it.
 */
#include "platform/profile/profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "platform/core/text.h"

namespace airhop::platform {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value.remove_prefix(1);
    value.remove_suffix(1);
  }
  return value;
}

// Pairs bytes low byte first: 0x41 0x00 becomes u'A'; with five bytes, two units are built and the
// fifth byte becomes U+FFFD.
std::u16string Utf16LeUnits(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2 + 1);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  if (bytes.size() % 2 != 0) units.push_back(u'\uFFFD');  // a cut-off last unit
  return units;
}

}  // namespace

std::string DecodeProfileText(std::string_view bytes) {
  // FF FE marks UTF-16LE; the mark itself is dropped before decoding.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    return Utf16ToUtf8(Utf16LeUnits(bytes.substr(2)));
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  // A round trip through UTF-16 replaces every malformed UTF-8 sequence with U+FFFD.
  return Utf16ToUtf8(Utf8ToUtf16(bytes));
}

std::optional<ProfileFile> ProfileFile::Load(const std::filesystem::path& file) {
  // Non-blocking, so that a FIFO in the file's place cannot stall the reader; refused below.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string bytes;
  // Refuses FIFOs, directories, devices and files over kMaxFileSize before any bytes are read.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kMaxFileSize;
  if (ok) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);  // a file that shrank while read is taken as far as it goes
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return Parse(bytes);
}

ProfileFile ProfileFile::Parse(std::string_view bytes) {
  ProfileFile profile;
  const std::string text = DecodeProfileText(bytes);
  Section* current = nullptr;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = Trim(std::string_view(text).substr(pos, end - pos));
    // A CR LF pair ends one line at the CR; the LF then yields an empty line that the check below
    // skips.
    pos = end + 1;
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      // Takes the text between '[' and the first ']': "[ Main ] x" gives "Main"; without a ']' the
      // rest of the line is the name.
      const std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
      profile.sections_.push_back(Section{std::string(name), {}});
      current = &profile.sections_.back();
      continue;
    }
    if (current == nullptr) continue;  // keys before the first section belong to no section
    const std::size_t eq = line.find('=');
    const std::string_view name = Trim(line.substr(0, eq));
    // A line without '=' becomes a key with an empty value, and duplicate keys are all kept; Get
    // returns the first.
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : Unquote(Trim(line.substr(eq + 1)));
    current->keys.push_back(Key{std::string(name), std::string(value)});
  }
  return profile;
}

std::optional<std::string> ProfileFile::Get(std::string_view section, std::string_view key) const {
  for (const Section& s : sections_) {
    // Names were trimmed when parsed, so trimming the query lets " Main " match the section
    // "Main".
    if (!EqualsIgnoreCase(s.name, Trim(section))) continue;
    for (const Key& k : s.keys) {
      if (EqualsIgnoreCase(k.name, Trim(key))) return k.value;
    }
    return std::nullopt;  // only the first section of a name counts
  }
  return std::nullopt;
}

std::string ProfileFile::GetString(std::string_view section, std::string_view key, std::string_view fallback) const {
  auto value = Get(section, key);
  // Moves the found value out of the local optional instead of copying it.
  return value ? std::move(*value) : std::string(fallback);
}

int ProfileFile::GetInt(std::string_view section, std::string_view key, int fallback) const {
  const auto value = Get(section, key);
  if (!value) return fallback;
  std::size_t i = 0;
  bool negative = false;
  // One sign is allowed; n stays non-negative while digits are read and the sign is applied after
  // them.
  if (i < value->size() && ((*value)[i] == '-' || (*value)[i] == '+')) negative = (*value)[i++] == '-';
  long long n = 0;
  for (; i < value->size() && (*value)[i] >= '0' && (*value)[i] <= '9'; ++i) {
    n = n * 10 + ((*value)[i] - '0');
    // Capping at INT_MAX + 1 keeps n from overflowing and leaves room for INT_MIN: "-99999999999"
    // gives INT_MIN, "99999999999" gives INT_MAX, "12abc" gives 12 and "abc" gives 0.
    if (n > static_cast<long long>(INT_MAX) + 1) n = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) n = -n;
  if (n > INT_MAX) n = INT_MAX;
  return static_cast<int>(n);
}

}  // namespace airhop::platform
