/*
 * Keeps the record as "<kind> <what>" lines and turns it into text and back, using one name table
 * for both directions. Store writes a 0600 temporary file, syncs it and renames it over the
 * record. Load reads only a regular, root-owned file that neither group nor others can write, of
 * at most 1 MiB, and hands it to Parse. Parse rejects the whole text when any one line is
 * malformed.
 */
#include "setup/engine/install_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "platform/net/unique_fd.h"

namespace airhop::setup {

namespace {

// One entry for each Kind. KindName and Parse both search this table, so a new Kind needs an entry
// here and a larger array size.
constexpr std::array<std::pair<InstallRecord::Kind, const char*>, 8> kNames = {{
    {InstallRecord::Kind::kFolder, "folder"},
    {InstallRecord::Kind::kFile, "file"},
    {InstallRecord::Kind::kKey, "key"},
    {InstallRecord::Kind::kGroup, "group"},
    {InstallRecord::Kind::kMember, "member"},
    {InstallRecord::Kind::kService, "service"},
    {InstallRecord::Kind::kAudioDriver, "audio-driver"},
    {InstallRecord::Kind::kNdisProtocol, "ndis-protocol"},
}};

// 1 MiB; a larger record file is refused before anything is read.
constexpr std::size_t kMaxRecordBytes = 1 << 20;

}  // namespace

// A kind missing from the table gets "?", which Parse would reject, so such an item would not
// survive a round trip.
const char* KindName(InstallRecord::Kind kind) {
  for (const auto& [k, name] : kNames) {
    if (k == kind) return name;
  }
  return "?";
}

bool InstallRecord::Contains(Kind kind, std::string_view what) const {
  for (const Item& item : items_) {
    if (item.kind == kind && item.what == what) return true;
  }
  return false;
}

// Only the first blank separates kind from path, so a path containing blanks, such as
// "/opt/airhop/name with blanks", round-trips.
std::string InstallRecord::Format() const {
  std::string out;
  for (const Item& item : items_) out += std::string(KindName(item.kind)) + " " + item.what + "\n";
  return out;
}

// Works on a local record and assigns *out only on success, so a failed parse leaves *out
// untouched. Empty text gives an empty record and true. Every line, the last one included, must
// end in a newline, so "file /x" fails.
bool InstallRecord::Parse(std::string_view text, InstallRecord* out) {
  InstallRecord record;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const std::size_t blank = line.find(' ');
    // A line with no blank, or with nothing after the blank ("folder"), is refused.
    if (blank == std::string_view::npos || blank + 1 == line.size()) return false;
    const std::string_view kind = line.substr(0, blank);
    const std::string_view what = line.substr(blank + 1);
    // A NUL inside a path would cut it short once the path is passed to a C call, so such a line
    // is refused.
    if (what.find('\0') != std::string_view::npos) return false;
    bool known = false;
    for (const auto& [k, name] : kNames) {
      // The names are distinct, so at most one entry matches and the item is added once.
      if (kind == name) {
        record.Add(k, std::string(what));
        known = true;
      }
    }
    if (!known) return false;
  }
  *out = std::move(record);
  return true;
}

bool InstallRecord::Store(const std::filesystem::path& file) const {
  // The temporary name is the record's path plus ".new". Any leftover file of that name is
  // unlinked first, since O_EXCL would otherwise fail the open, and O_NOFOLLOW refuses a link in
  // its place.
  const std::filesystem::path temporary = file.string() + ".new";
  ::unlink(temporary.c_str());
  platform::net::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return false;
  const std::string text = Format();
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  // The data is synced before the rename, so the name never points to a file whose content has not
  // reached the disk.
  if (::fsync(fd.get()) != 0) return false;
  return ::rename(temporary.c_str(), file.c_str()) == 0;
}

bool InstallRecord::Load(const std::filesystem::path& file, InstallRecord* out) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG check then refuses;
  // O_NOFOLLOW refuses a link at the record's name.
  platform::net::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || static_cast<std::size_t>(st.st_size) > kMaxRecordBytes) {
    return false;
  }
  // Reads exactly the size that fstat reported; an early end of file or a read error fails the
  // load.
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return Parse(text, out);
}

}  // namespace airhop::setup
