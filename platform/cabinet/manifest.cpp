/*
 * Reads, writes and builds manifests. ReadFile loads a file under size and type checks and hands
 * its text to Parse; Parse splits the text into lines, ParseLine turns each line into a name and
 * an entry, and Add applies the name, mode, count and collision rules, which bind entries added
 * directly just the same. A manifest is built in a temporary and moved to the caller only on full
 * success. Format writes the same line format back in name order, so parsed text formats to text
 * that parses to equal entries.
 */
#include "platform/cabinet/manifest.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

#include "platform/cabinet/entry_name.h"
#include "platform/net/unique_fd.h"

namespace airhop::platform {

namespace {

// Lower-case only, so an upper-case digest is refused and each digest has one spelling.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool ParseLine(std::string_view line, std::string* name, ManifestEntry* entry, std::string* why) {
  // Digest.
  if (line.size() < 65 || line[64] != ' ') {
    *why = "no SHA-256";
    return false;
  }
  // Pairs of digits form the bytes, high digit first: "3f" becomes 3*16 + 15 = 63.
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = HexDigit(line[2 * i]), lo = HexDigit(line[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      *why = "bad SHA-256";
      return false;
    }
    entry->sha256[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  line.remove_prefix(65);
  // Size: decimal digits only, no sign, no leading zero but "0".
  const std::size_t blank = line.find(' ');
  const std::string_view size = line.substr(0, blank);
  // Refusing signs and leading zeros gives each size one spelling, matching what Format writes; a
  // missing blank means no mode follows.
  if (blank == std::string_view::npos || size.empty() || (size.size() > 1 && size[0] == '0') ||
      size.find_first_not_of("0123456789") != std::string_view::npos) {
    *why = "bad size";
    return false;
  }
  // from_chars reports out of range for values past 64 bits, so a 23-digit size is refused rather
  // than wrapped.
  const auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), entry->size);
  if (ec != std::errc() || end != size.data() + size.size()) {
    *why = "bad size";
    return false;
  }
  line.remove_prefix(blank + 1);
  // Mode: exactly four octal digits.
  if (line.size() < 6 || line[4] != ' ' || line.substr(0, 4).find_first_not_of("01234567") != std::string_view::npos) {
    *why = "bad mode";
    return false;
  }
  // "0644" gives 0*512 + 6*64 + 4*8 + 4 = 420, which is octal 0644; four digits can reach 07777,
  // and Add refuses any bit beyond 0755. The length check of at least six keeps one name byte
  // after the blank.
  entry->mode = static_cast<unsigned>((line[0] - '0') * 512 + (line[1] - '0') * 64 + (line[2] - '0') * 8 + (line[3] - '0'));
  *name = std::string(line.substr(5));
  return true;
}

}  // namespace

bool Manifest::Add(std::string name, const ManifestEntry& entry, std::string* error) {
  // Checks run in order and the first reason is kept; names_ sees the name only once name, mode
  // and count pass, so a refused entry is never recorded there.
  std::string why = CheckEntryName(name);
  if (why.empty() && (entry.mode & ~kAllowedModeBits) != 0) why = "mode beyond 0755";
  if (why.empty() && entries_.size() >= kMaxEntries) why = "too many entries";
  // Collisions without case, or a file where a folder is needed, against every name so far.
  if (why.empty()) why = names_.Add(name);
  if (!why.empty()) {
    // The name is cut to 200 bytes in the message, since a refused name may be far longer.
    if (error != nullptr) *error = name.substr(0, 200) + ": " + why;
    return false;
  }
  // names_ has already refused an exact duplicate, because an equal name folds equal too.
  entries_.emplace(std::move(name), entry);
  return true;
}

bool Manifest::Parse(std::string_view text, Manifest* out, std::string* error) {
  // Built apart from *out, which is assigned only when every line is accepted.
  Manifest result;
  std::size_t number = 0;
  if (text.size() > kMaxFileBytes) {
    if (error != nullptr) *error = "manifest too large";
    return false;
  }
  // With the last byte a line break, each find below meets one; an empty text gives an empty
  // manifest.
  if (!text.empty() && text.back() != '\n') {
    if (error != nullptr) *error = "manifest does not end with a line break";
    return false;
  }
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    std::string name, why;
    ManifestEntry entry;
    if (!ParseLine(line, &name, &entry, &why) || !result.Add(std::move(name), entry, &why)) {
      if (error != nullptr) *error = "manifest line " + std::to_string(number) + ": " + why;
      return false;
    }
  }
  *out = std::move(result);
  return true;
}

bool Manifest::ReadFile(const std::filesystem::path& file, Manifest* out, std::string* error) {
  // O_NOFOLLOW refuses a link as the last component; O_NONBLOCK keeps the open from waiting on a
  // FIFO, which fstat then refuses as not regular.
  net::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
    if (error != nullptr) *error = file.string() + ": no readable manifest";
    return false;
  }
  // Reads exactly the size fstat reported; an error or end of file stops the loop, and any
  // shortfall is reported.
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done != text.size()) {
    if (error != nullptr) *error = file.string() + ": manifest could not be read";
    return false;
  }
  return Parse(text, out, error);
}

std::string Manifest::Format() const {
  std::string out;
  for (const auto& [name, entry] : entries_) {
    char mode[5];
    // Four octal digits from the top down, the reverse of ParseLine: 0644 gives '0', '6', '4',
    // '4'.
    mode[0] = static_cast<char>('0' + ((entry.mode >> 9) & 7));
    mode[1] = static_cast<char>('0' + ((entry.mode >> 6) & 7));
    mode[2] = static_cast<char>('0' + ((entry.mode >> 3) & 7));
    mode[3] = static_cast<char>('0' + (entry.mode & 7));
    mode[4] = 0;
    // The map keeps names in byte order, so the lines come out sorted by name.
    out += HexOf(entry.sha256) + " " + std::to_string(entry.size) + " " + mode + " " + name + "\n";
  }
  return out;
}

const ManifestEntry* Manifest::Find(std::string_view name) const {
  // std::less<> lets a string_view be looked up without building a string; the match is exact,
  // with no case folding.
  const auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::array<std::uint8_t, 32> Sha256Of(std::string_view bytes) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  std::array<std::uint8_t, 32> digest{};
  sha256_digest(&ctx, digest.size(), digest.data());
  return digest;
}

std::string HexOf(const std::array<std::uint8_t, 32>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace airhop::platform
