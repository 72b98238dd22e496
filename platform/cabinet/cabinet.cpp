/*
 * Reads a CAB file into memory once and checks and extracts it with libarchive against a manifest.
 * Walk drives the checks: for each entry it checks the header and hands an EntryData to a
 * callback. That callback may stream the entry's data through EntryData::read, which checks size
 * and SHA-256 piece by piece. Verify runs Walk with a sink that discards the data, and ExtractTo
 * runs a full Verify first. ExtractTo then walks the same bytes a second time and writes each file
 * through a temporary name. When that second walk fails, ExtractTo calls RemoveExtracted on what
 * it recorded.
 */
#include "platform/cabinet/cabinet.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <set>

#include "platform/cabinet/entry_name.h"
#include "platform/files/tree.h"
#include "platform/net/unique_fd.h"

namespace airhop::platform {

namespace fs = std::filesystem;
using net::UniqueFd;

namespace {

// Frees the libarchive reader on every return path, including the early failures in Walk and
// ReadEntry.
struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

CabinetResult Failure(CabinetError error, std::string entry, std::string detail) {
  return CabinetResult{error, std::move(entry), std::move(detail)};
}

// One entry as the walk hands it on: its checked name, and its data, read in pieces.
struct EntryData {
  const std::string& name;
  const ManifestEntry& expected;
  // Calls `sink` with each piece; false when the cabinet's data is damaged (a result is set then).
  std::function<bool(const std::function<bool(const void*, std::size_t)>& sink)> read;
};

// Walks the cabinet in memory: every header and every byte, with the checks that need no file
// system. `each` is called for every entry that passed them; returning a failure stops the walk.
CabinetResult Walk(const std::string& bytes, const Manifest& manifest, const CabinetLimits& limits,
                   const std::function<CabinetResult(const EntryData&)>& each) {
  // The size bound is checked before libarchive sees any byte.
  if (bytes.size() > limits.max_cabinet_bytes) return Failure(CabinetError::kTooLarge, "", "cabinet too large");
  ArchivePtr a(archive_read_new());
  if (!a) return Failure(CabinetError::kUnreadable, "", "out of memory");
  // Only the cab reader is registered, so any other archive format is not read.
  archive_read_support_format_cab(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return Failure(CabinetError::kDamaged, "", std::string("not a cabinet: ") + (archive_error_string(a.get()) ?: ""));
  }
  // `names` catches collisions between entries; `seen` feeds the check after the loop that every
  // manifest entry appeared.
  EntryNameSet names;
  std::set<std::string> seen;
  std::uint64_t total = 0;
  std::size_t count = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) {
      return Failure(CabinetError::kDamaged, "", std::string("damaged cabinet: ") + (archive_error_string(a.get()) ?: ""));
    }
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw != nullptr ? raw : "";
    // The count rises before the comparison, so max_entries entries pass and the next one fails.
    if (++count > limits.max_entries) return Failure(CabinetError::kTooLarge, name, "too many entries");
    // The checks run in a fixed order (name rules, collision, type, manifest, size), and the first
    // that fails decides the error.
    if (std::string why = CheckEntryName(name); !why.empty()) return Failure(CabinetError::kBadName, name, why);
    if (std::string why = names.Add(name); !why.empty()) return Failure(CabinetError::kBadName, name, why);
    if (archive_entry_filetype(entry) != AE_IFREG) {
      return Failure(CabinetError::kNotRegularFile, name, "not a regular file");
    }
    const ManifestEntry* expected = manifest.Find(name);
    if (expected == nullptr) return Failure(CabinetError::kManifestMismatch, name, "not in the manifest");
    // The header must state a size, and it must equal the manifest's exactly; a header that states
    // no size is refused, not read to its end.
    if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0 ||
        static_cast<std::uint64_t>(archive_entry_size(entry)) != expected->size) {
      return Failure(CabinetError::kManifestMismatch, name, "size differs from the manifest");
    }
    // Summed from sizes already matched against the manifest, so the expansion bound holds before
    // any data is read.
    total += expected->size;
    if (total > limits.max_total_bytes) return Failure(CabinetError::kTooLarge, name, "cabinet expands too far");
    seen.insert(name);

    // Set only by `read`; it stays ok when the callback never calls `read` or when `read`
    // succeeds.
    CabinetResult data_failure;
    const EntryData data{name, *expected, [&](const std::function<bool(const void*, std::size_t)>& sink) {
      sha256_ctx ctx;
      sha256_init(&ctx);
      std::uint64_t got = 0;
      char buffer[64 * 1024];
      for (;;) {
        const la_ssize_t n = archive_read_data(a.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
          data_failure = Failure(CabinetError::kDamaged, name,
                                 std::string("damaged cabinet: ") + (archive_error_string(a.get()) ?: ""));
          return false;
        }
        got += static_cast<std::uint64_t>(n);
        // Checked per piece, so surplus data is refused before it is hashed or reaches the sink.
        if (got > expected->size) {
          data_failure = Failure(CabinetError::kManifestMismatch, name, "more data than the manifest's size");
          return false;
        }
        sha256_update(&ctx, static_cast<std::size_t>(n), reinterpret_cast<const std::uint8_t*>(buffer));
        // A sink that refuses ends the read without setting data_failure; the callback reports its
        // own error then.
        if (!sink(buffer, static_cast<std::size_t>(n))) return false;
      }
      std::array<std::uint8_t, 32> digest{};
      sha256_digest(&ctx, digest.size(), digest.data());
      // A short entry is reported as damaged before its digest is compared.
      if (got != expected->size) {
        data_failure = Failure(CabinetError::kDamaged, name, "entry shorter than its size");
        return false;
      }
      if (digest != expected->sha256) {
        data_failure = Failure(CabinetError::kContentMismatch, name, "SHA-256 differs from the manifest");
        return false;
      }
      return true;
    }};
    CabinetResult result = each(data);
    // A data failure wins over the callback's result: when ExtractTo's callback returns
    // kWriteFailed with EIO after a damaged read, Walk reports the damage instead.
    if (!data_failure.ok()) return data_failure;
    if (!result.ok()) return result;
  }
  // Only after EOF can entries the manifest lists but the cabinet lacks be found.
  for (const auto& [name, unused] : manifest.entries()) {
    if (seen.count(name) == 0) return Failure(CabinetError::kManifestMismatch, name, "missing from the cabinet");
  }
  return {};
}

// Retries short writes and EINTR; any other error returns false with errno still set by write,
// which ExtractTo records.
bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string CabinetResult::Describe() const {
  if (ok()) return "ok";
  // Long entry names are cut to 200 characters in messages.
  return entry.empty() ? detail : entry.substr(0, 200) + ": " + detail;
}

CabinetResult Cabinet::Read(const fs::path& file, Cabinet* out, const CabinetLimits& limits) {
  // O_NOFOLLOW refuses a link as the last component; O_NONBLOCK keeps open from waiting on a FIFO,
  // which the S_ISREG check then refuses.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Failure(CabinetError::kUnreadable, "", file.string() + ": " + (fd.valid() ? "not a regular file" : std::strerror(errno)));
  }
  if (static_cast<std::uint64_t>(st.st_size) > limits.max_cabinet_bytes) {
    return Failure(CabinetError::kTooLarge, "", file.string() + ": cabinet too large");
  }
  // The file is read to the size fstat reported; a file that shrank meanwhile ends the loop early
  // and fails below.
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done != bytes.size()) return Failure(CabinetError::kUnreadable, "", file.string() + ": read failed");
  *out = Cabinet(std::move(bytes));
  return {};
}

CabinetResult Cabinet::Verify(const Manifest& manifest, const CabinetLimits& limits, std::vector<std::string>* names) const {
  return Walk(bytes_, manifest, limits, [&](const EntryData& data) {
    if (names != nullptr) names->push_back(data.name);
    // The sink takes every piece, so the whole walk still hashes and counts each entry's data;
    // read's return value can be ignored because Walk returns data_failure itself.
    data.read([](const void*, std::size_t) { return true; });
    return CabinetResult{};
  });
}

// A separate walk with no name, collision or manifest checks; the first entry whose name matches
// exactly is taken. Reaching the end without a match, or a damaged header before it, returns
// false.
bool Cabinet::ReadEntry(std::string_view name, std::string* bytes, std::size_t max_bytes) const {
  ArchivePtr a(archive_read_new());
  if (!a) return false;
  archive_read_support_format_cab(a.get());
  if (archive_read_open_memory(a.get(), bytes_.data(), bytes_.size()) != ARCHIVE_OK) return false;
  for (;;) {
    archive_entry* entry = nullptr;
    if (archive_read_next_header(a.get(), &entry) != ARCHIVE_OK) return false;
    const char* raw = archive_entry_pathname(entry);
    if (raw == nullptr || name != raw) continue;
    if (archive_entry_filetype(entry) != AE_IFREG || !archive_entry_size_is_set(entry) ||
        archive_entry_size(entry) < 0 || static_cast<std::uint64_t>(archive_entry_size(entry)) > max_bytes) {
      return false;
    }
    bytes->assign(static_cast<std::size_t>(archive_entry_size(entry)), '\0');
    std::size_t got = 0;
    // Reads exactly the header's size; a read that ends early or fails returns false, and `*bytes`
    // keeps what was assigned.
    while (got < bytes->size()) {
      const la_ssize_t n = archive_read_data(a.get(), bytes->data() + got, bytes->size() - got);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }
}

CabinetResult Cabinet::ExtractTo(const fs::path& target, const Manifest& manifest, ExtractRecord* record,
                                 const CabinetLimits& limits) const {
  ExtractRecord written;
  // Cleared first, so a caller sees an empty record on every failure.
  if (record != nullptr) *record = {};
  // The full Verify means no file is written unless every entry passes; the second Walk below
  // checks the same in-memory bytes again as it writes.
  if (CabinetResult checked = Verify(manifest, limits); !checked.ok()) return checked;
  UniqueFd top(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top.valid()) return Failure(CabinetError::kTargetRefused, "", target.string() + ": " + std::strerror(errno));

  CabinetResult result = Walk(bytes_, manifest, limits, [&](const EntryData& data) -> CabinetResult {
    // The name is split at its last '/': "a/b/c.txt" gives folder "a/b" and leaf "c.txt", and
    // "c.txt" gives folder "" and leaf "c.txt".
    const std::size_t slash = data.name.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : data.name.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? data.name : data.name.substr(slash + 1);
    // Folders this call makes are appended to written.folders, so a later failure can remove them.
    UniqueFd dir = MakeFoldersBelow(top.get(), folder, 0755, &written.folders);
    if (!dir.valid()) return Failure(CabinetError::kTargetRefused, data.name, std::string("folder: ") + std::strerror(errno));
    // The temporary name sits in the entry's own folder so renameat never leaves it; a leftover
    // with that name is unlinked so that O_CREAT | O_EXCL, which also refuses a planted link, can
    // succeed.
    const std::string temporary = ".extract." + std::to_string(::getpid()) + "." + leaf.substr(0, 200);
    ::unlinkat(dir.get(), temporary.c_str(), 0);
    // Written as 0600 and given the manifest's mode only once the data has passed every check.
    UniqueFd out(::openat(dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) return Failure(CabinetError::kWriteFailed, data.name, std::strerror(errno));
    int write_error = 0;
    const bool complete = data.read([&](const void* bytes, std::size_t size) {
      if (WriteAll(out.get(), bytes, size)) return true;
      write_error = errno;
      return false;
    });
    if (complete && ::fchmod(out.get(), data.expected.mode) != 0) write_error = errno;
    if (complete && write_error == 0 && ::renameat(dir.get(), temporary.c_str(), dir.get(), leaf.c_str()) != 0) {
      write_error = errno;
    }
    // The temporary file is removed on any failure; EIO stands in as the message when only the
    // read failed, and Walk then reports the data failure instead.
    if (!complete || write_error != 0) {
      ::unlinkat(dir.get(), temporary.c_str(), 0);
      return Failure(CabinetError::kWriteFailed, data.name, std::strerror(write_error != 0 ? write_error : EIO));
    }
    // Only files renamed into place are recorded.
    written.files.push_back(data.name);
    return {};
  });
  if (!result.ok()) {
    RemoveExtracted(target, written);
    return result;
  }
  // `record` is filled only on success; on failure it keeps the empty value set at the start.
  if (record != nullptr) *record = std::move(written);
  return result;
}

bool RemoveExtracted(const fs::path& target, const ExtractRecord& record) {
  UniqueFd top(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // When the target cannot be opened, success means only that nothing was recorded.
  if (!top.valid()) return record.files.empty() && record.folders.empty();
  // Each entry is removed from its own folder, reached without passing a link.
  const auto remove = [&](const std::string& relative, int flags) {
    const std::size_t slash = relative.rfind('/');
    const std::string leaf = slash == std::string::npos ? relative : relative.substr(slash + 1);
    UniqueFd dir = OpenFoldersBelow(top.get(), slash == std::string::npos ? "" : relative.substr(0, slash));
    if (!dir.valid()) return errno == ENOENT;
    // An entry already gone (ENOENT) counts as removed.
    return ::unlinkat(dir.get(), leaf.c_str(), flags) == 0 || errno == ENOENT;
  };
  bool ok = true;
  // `remove` runs before `&& ok`, so every entry is tried even after a failure. Folders go in
  // reverse order, innermost first, and AT_REMOVEDIR leaves a folder that still holds anything,
  // which makes the result false.
  for (const std::string& file : record.files) ok = remove(file, 0) && ok;
  for (auto it = record.folders.rbegin(); it != record.folders.rend(); ++it) ok = remove(*it, AT_REMOVEDIR) && ok;
  return ok;
}

}  // namespace airhop::platform
