/*
 * Stores a tree of registry keys on the file system: each key is a folder, and its values live in
 * one ".values" text file inside it. RegKey holds an open folder descriptor, the folder's path and
 * an access mask. Open, Create and OpenSubKey walk backslash-separated paths with openat from a
 * root folder, matching names without regard to case and refusing links. Readers parse the value
 * file without locking. Writers go through Mutate, which locks the key folder, writes a temporary
 * file and renames it over the value file. errno values become RegResult codes, and detailed text
 * is kept per thread for RegLastErrorText.
 */
#include "platform/registry/reg_key.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/core/sysroot.h"
#include "platform/core/text.h"
#include "platform/sync/file_lock.h"

namespace airhop::platform {

// When set, Mutate calls this after the temporary file is written and closed and before the
// rename, so a test can act in that gap.
void (*g_reg_before_rename_for_test)() = nullptr;

namespace {

namespace fs = std::filesystem;

// Seven characters long. IsValidKeyName tests this prefix, which also covers the temporaries named
// with kTempPrefix.
constexpr char kValuesFile[] = ".values";
constexpr std::string_view kTempPrefix = ".values.tmp.";
constexpr mode_t kProductKeyMode = 02770;  // setgid: values written by any member keep the group

// Fail sets this and RegLastErrorText returns the calling thread's copy. Paths that return a code
// without calling Fail leave earlier text in place.
thread_local std::string t_last_error;
// Combined with the process id, this keeps temporary names distinct across the threads of one
// process.
std::atomic<unsigned> g_temp_counter{0};

RegResult Fail(RegResult code, std::string text) {
  t_last_error = std::move(text);
  return code;
}

// Any errno not listed becomes kRegIoFailed. ENOTDIR, where part of a path is a file, reads as a
// missing key.
RegResult FromErrno(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return kRegFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP:  // a link where a key belongs is never followed
      return kRegAccessDenied;
    case ENOMEM:
      return kRegOutOfMemory;
    case ENAMETOOLONG:
      return kRegInvalidParameter;
    default:
      return kRegIoFailed;
  }
}

// Owns at most one descriptor. reset closes the old one, and release hands it out without closing
// it.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Holds the writers' exclusive flock on a key folder for one scope.
class FolderLock : public ScopedFileLock {
 public:
  explicit FolderLock(int fd) : ScopedFileLock(fd, RegKey::kLockWaitMs) {}
};

bool IsValidKeyName(std::string_view name) {
  // The last test rejects any name that starts with ".values" in any case, such as ".VALUES" or
  // ".values.tmp.9", so neither the value file nor a temporary can pass for a key.
  if (name.empty() || name.size() > RegKey::kMaxKeyNameBytes || name == "." || name == "..") return false;
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
  return !EqualsIgnoreCase(name.substr(0, 7), kValuesFile);  // the value file and its temporaries
}

// Example: "\\Software\\\\Airhop\\" yields Software and Airhop. An empty path yields no parts,
// which means the start key itself. On an invalid part, parts may already hold the earlier ones.
bool SplitPath(std::string_view path, std::vector<std::string_view>* parts) {
  while (!path.empty()) {
    std::size_t end = path.find('\\');
    std::string_view part = path.substr(0, end);
    path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
    if (part.empty()) continue;  // doubled, leading or trailing separators
    if (!IsValidKeyName(part)) return false;
    parts->push_back(part);
  }
  return true;
}

bool IsDirAt(int parent, const char* name) {
  struct stat st {};
  // With AT_SYMLINK_NOFOLLOW, a link to a folder reports as a link and is not taken for a folder.
  return ::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool IsDeleted(int fd) {
  struct stat st {};
  // A folder removed while still open has a link count of zero. A failing fstat is also treated as
  // deleted.
  return ::fstat(fd, &st) != 0 || st.st_nlink == 0;
}

// Calls `visit` with every entry name of the folder but "." and "..".
template <typename Visit>
bool ForEachEntry(int folder, Visit visit) {
  // fdopendir takes ownership of its descriptor and closedir closes it, so a fresh descriptor of
  // the folder is used and the caller's stays open.
  int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return false;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return false;
  }
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    visit(name);
  }
  ::closedir(dir);
  return true;
}

// The stored spelling of the sub-key `name` of `parent`; exact spelling first. Anything but a folder
// under that name (a link put there, say) is refused rather than followed or shadowed.
RegResult FindChild(int parent, std::string_view name, std::string* actual) {
  // A stored "Software" found by exact spelling stops here. Asking for "software" falls through to
  // the scan below, which returns "Software".
  std::string exact(name);
  struct stat st {};
  if (::fstatat(parent, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISDIR(st.st_mode)) return kRegAccessDenied;
    *actual = std::move(exact);
    return kRegOk;
  }
  bool found = false;
  bool foreign = false;
  bool ok = ForEachEntry(parent, [&](std::string_view entry) {
    // The first folder the listing yields wins. Same-named entries that are not folders cause
    // kRegAccessDenied only when no folder matched.
    if (found || !IsValidKeyName(entry) || !EqualsIgnoreCase(entry, name)) return;
    if (IsDirAt(parent, std::string(entry).c_str())) {
      *actual = std::string(entry);
      found = true;
    } else {
      foreign = true;
    }
  });
  // errno here comes from the openat or fdopendir inside ForEachEntry.
  if (!ok) return FromErrno(errno);
  if (found) return kRegOk;
  return foreign ? kRegAccessDenied : kRegFileNotFound;
}

int OpenFolderAt(int parent, const std::string& name) {
  // O_NOFOLLOW makes a link in the key's place fail with ELOOP, which FromErrno turns into
  // kRegAccessDenied.
  return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

gid_t ProductGroup() {
  struct group entry {};
  struct group* result = nullptr;
  char buffer[4096];
  // A missing group, or an entry too large for the buffer, falls back to the effective group.
  if (::getgrnam_r("airhop", &entry, buffer, sizeof buffer, &result) == 0 && result != nullptr) {
    return result->gr_gid;
  }
  return ::getegid();
}

// Creates the sub-key `name` under `parent` unless a concurrent creator made it first.
RegResult MakeChild(int parent, std::string_view name, KeySecurity security, std::string* actual, bool* made) {
  FolderLock lock(parent);
  if (!lock.locked()) return kRegIoFailed;
  *made = false;
  // Searching again under the parent's lock lets a creator that waited find and reuse a key
  // another one just made. made then stays false.
  RegResult found = FindChild(parent, name, actual);
  if (found != kRegFileNotFound) return found;

  struct stat above {};
  if (::fstat(parent, &above) != 0) return FromErrno(errno);
  // Product keys get 02770. Other keys copy the parent's permission bits, including setgid and
  // sticky.
  const mode_t mode = security == KeySecurity::kProductKey ? kProductKeyMode : (above.st_mode & 07777);
  *actual = std::string(name);
  // mkdir receives only the low nine bits; the special bits are set by the fchmod below.
  if (::mkdirat(parent, actual->c_str(), mode & 0777) != 0) return FromErrno(errno);
  Fd child(OpenFolderAt(parent, *actual));
  if (child.get() < 0) return FromErrno(errno);
  ::fchmod(child.get(), mode);  // the umask narrowed mkdir's mode, which drops the setgid bit too
  const gid_t group = security == KeySecurity::kProductKey ? ProductGroup() : above.st_gid;
  // The chown is skipped when the wanted group is already the effective group.
  if (group != ::getegid()) (void)::fchown(child.get(), static_cast<uid_t>(-1), group);
  *made = true;
  return kRegOk;
}

RegResult CheckAccess(int fd, std::uint32_t access) {
  // Search permission is always required, since opening children or the value file needs it.
  // AT_EACCESS checks with the effective ids. kKeyRead|kKeyWrite asks for R_OK|W_OK|X_OK.
  int mode = X_OK;
  if (access & kKeyRead) mode |= R_OK;
  if (access & kKeyWrite) mode |= W_OK;
  return ::faccessat(fd, ".", mode, AT_EACCESS) == 0 ? kRegOk : kRegAccessDenied;
}

// Walks `path` down from the open folder `start` (which it takes over).
RegResult Walk(int start, fs::path folder, std::string_view path, std::uint32_t access, bool create,
               KeySecurity security, bool* created, int* out_fd, fs::path* out_folder) {
  // Holding the current folder in Fd closes it on every early return, and each step replaces it
  // with the child just opened.
  Fd fd(start);
  std::vector<std::string_view> parts;
  if (!SplitPath(path, &parts)) return kRegInvalidParameter;
  bool made_last = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string actual;
    RegResult result = FindChild(fd.get(), parts[i], &actual);
    if (result == kRegFileNotFound && create) {
      // For "A\B\C", any missing A and B are created with kInherit, and only C gets the requested
      // security.
      const bool last = i + 1 == parts.size();
      result = MakeChild(fd.get(), parts[i], last ? security : KeySecurity::kInherit, &actual, &made_last);
    }
    if (result != kRegOk) return result;
    int child = OpenFolderAt(fd.get(), actual);
    if (child < 0) return FromErrno(errno);
    fd.reset(child);
    // The path is built from stored spellings, so folder_ names the real folder even when the
    // caller used another case.
    folder /= actual;
  }
  if (RegResult result = CheckAccess(fd.get(), access); result != kRegOk) return result;
  // made_last reflects the latest MakeChild call.
  if (created != nullptr) *created = made_last;
  *out_fd = fd.release();
  *out_folder = std::move(folder);
  return kRegOk;
}

// Removes what a writer that died before its rename left behind. Called under the key's lock, so no
// live writer owns a temporary file then.
void RemoveStaleTemps(int folder) {
  std::vector<std::string> stale;
  // Names are collected first and unlinked afterwards, so the folder is not changed while it is
  // being listed.
  ForEachEntry(folder, [&](std::string_view name) {
    if (name.substr(0, kTempPrefix.size()) == kTempPrefix) stale.emplace_back(name);
  });
  for (const auto& name : stale) ::unlinkat(folder, name.c_str(), 0);
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  // Short writes continue from where they stopped, and EINTR retries the same write.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

fs::path RegRootFolder(RegRoot root) {
  switch (root) {
    // kLocalMachine breaks out to the shared registry folder below.
    case RegRoot::kLocalMachine:
      break;
    case RegRoot::kCurrentUser: {
      const fs::path config = SysRoot::UserConfigDir();
      // With no user configuration folder the result is empty, and Open and Create then report
      // kRegFileNotFound.
      return config.empty() ? fs::path() : config / "airhop" / "registry" / "HKCU";
    }
    case RegRoot::kVolatileMachine:
      return SysRoot::RunDir() / "registry" / "HKLM";
  }
  return SysRoot::RegistryDir() / "HKLM";
}

const std::string& RegLastErrorText() { return t_last_error; }

RegKey::RegKey(RegKey&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), access_(other.access_), folder_(std::move(other.folder_)) {}

RegKey& RegKey::operator=(RegKey&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    access_ = other.access_;
    folder_ = std::move(other.folder_);
  }
  return *this;
}

void RegKey::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // A closed key has no access, and every later call returns kRegInvalidHandle.
  access_ = 0;
  folder_.clear();
}

RegResult RegKey::Open(RegRoot root, std::string_view path, std::uint32_t access) {
  Close();
  fs::path top = RegRootFolder(root);
  if (top.empty()) return kRegFileNotFound;
  // The root folder is opened without O_NOFOLLOW, unlike the key folders below it. Close above
  // leaves the key closed if this fails.
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FromErrno(errno);
  RegResult result = Walk(fd, top, path, access, false, KeySecurity::kInherit, nullptr, &fd_, &folder_);
  if (result == kRegOk) access_ = access;
  return result;
}

RegResult RegKey::Create(RegRoot root, std::string_view path, std::uint32_t access, KeySecurity security,
                         bool* created) {
  Close();
  fs::path top = RegRootFolder(root);
  if (top.empty()) return kRegFileNotFound;
  // The user's store is the user's alone, as the user's profile is on Windows.
  SysRoot::EnsureDir(top, root == RegRoot::kCurrentUser ? 0700 : 0755);
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FromErrno(errno);
  RegResult result = Walk(fd, top, path, access, true, security, created, &fd_, &folder_);
  if (result == kRegOk) access_ = access;
  return result;
}

RegResult RegKey::OpenSubKey(std::string_view path, std::uint32_t access, RegKey* out) const {
  if (fd_ < 0) return kRegInvalidHandle;
  out->Close();
  // Walk takes ownership of the descriptor it receives and closes it, so a second descriptor of
  // this folder is passed instead of fd_.
  int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FromErrno(errno);
  RegResult result = Walk(fd, folder_, path, access, false, KeySecurity::kInherit, nullptr, &out->fd_, &out->folder_);
  if (result == kRegOk) out->access_ = access;
  return result;
}

RegResult RegKey::ApplySecurity(KeySecurity security) {
  if (fd_ < 0) return kRegInvalidHandle;
  // For a product key, the folder gets the product group and 02770, and the value file, if
  // present, gets the group and 0660. A missing value file is not an error.
  if (security == KeySecurity::kInherit) return kRegOk;  // nothing to change on an existing key
  const gid_t group = ProductGroup();
  if (::fchown(fd_, static_cast<uid_t>(-1), group) != 0 || ::fchmod(fd_, kProductKeyMode) != 0) {
    return FromErrno(errno);
  }
  Fd values(::openat(fd_, kValuesFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (values.get() >= 0) {
    if (::fchown(values.get(), static_cast<uid_t>(-1), group) != 0 || ::fchmod(values.get(), 0660) != 0) {
      return FromErrno(errno);
    }
  }
  return kRegOk;
}

bool RegKey::IsRootOnly() const {
  // Both the folder and its value file must be owned by uid 0 and writable by neither group nor
  // others. A missing value file passes, and any other open failure fails.
  if (fd_ < 0) return false;
  auto root_only = [](int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  };
  if (!root_only(fd_)) return false;
  Fd values(::openat(fd_, kValuesFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (values.get() < 0) return errno == ENOENT;
  return root_only(values.get());
}

RegResult RegKey::ReadValues(ValueFile* file) const {
  const fs::path path = folder_ / kValuesFile;
  // O_NONBLOCK: a FIFO put in the file's place must not hang the reader.
  Fd fd(::openat(fd_, kValuesFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    // A missing value file in a live folder means a key without values, and *file is left as
    // passed. In a removed folder it means the key was deleted.
    if (errno == ENOENT) return IsDeleted(fd_) ? kRegKeyDeleted : kRegOk;
    if (errno == ELOOP) return Fail(kRegBadDb, "registry: " + path.string() + " is a link, not a value file");
    return Fail(FromErrno(errno), "registry: cannot open " + path.string());
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(kRegIoFailed, "registry: cannot read " + path.string());
  if (!S_ISREG(st.st_mode)) return Fail(kRegBadDb, "registry: " + path.string() + " is not a file");
  // The size is checked here and again while reading, since the file can grow between fstat and
  // read.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxValueFileBytes) {
    return Fail(kRegBadDb, "registry: " + path.string() + " is too large to be a value file");
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(kRegIoFailed, "registry: cannot read " + path.string());
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxValueFileBytes) {
      return Fail(kRegBadDb, "registry: " + path.string() + " is too large to be a value file");
    }
  }
  *file = ParseValueFile(text);
  // Unreadable lines do not fail the read. Only the error text records the first one's number and
  // how many there are.
  if (file->first_bad_line != 0) {
    t_last_error = "registry: " + path.string() + ": line " + std::to_string(file->first_bad_line) +
                   " is not a value (" + std::to_string(file->bad_lines.size()) + " such lines kept)";
  }
  return kRegOk;
}

template <typename Change>
RegResult RegKey::Mutate(Change change) {
  // Order: write access, folder lock, deleted check, stale temporaries, read, change, format,
  // write the temporary, rename.
  if (fd_ < 0) return kRegInvalidHandle;
  if (!(access_ & kKeyWrite)) return kRegAccessDenied;
  FolderLock lock(fd_);
  if (!lock.locked()) return Fail(kRegIoFailed, "registry: " + folder_.string() + " stays locked by another writer");
  // Checked only after the lock: DeleteSubKey removes a folder while holding its lock, so a writer
  // that waited sees a link count of zero here.
  if (IsDeleted(fd_)) return kRegKeyDeleted;
  RemoveStaleTemps(fd_);

  ValueFile file;
  if (RegResult result = ReadValues(&file); result != kRegOk) return result;
  if (RegResult result = change(file); result != kRegOk) return result;
  const std::string text = FormatValueFile(file);
  if (text.size() > kMaxValueFileBytes) return kRegInvalidParameter;

  struct stat folder_stat {};
  if (::fstat(fd_, &folder_stat) != 0) return FromErrno(errno);
  // The folder's bits without execute and special bits: 02770 gives 0660, 0755 gives 0644.
  const mode_t mode = folder_stat.st_mode & 0666;
  // With process 4321 and counter value 7 the name is ".values.tmp.4321.7". O_EXCL refuses a name
  // that already exists.
  const std::string temp = std::string(kTempPrefix) + std::to_string(::getpid()) + "." +
                           std::to_string(g_temp_counter.fetch_add(1));
  Fd out(::openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (out.get() < 0) return Fail(FromErrno(errno), "registry: cannot write in " + folder_.string());
  ::fchmod(out.get(), mode);
  if (!WriteAll(out.get(), text) || ::fsync(out.get()) != 0) {
    ::unlinkat(fd_, temp.c_str(), 0);
    return Fail(kRegIoFailed, "registry: cannot write in " + folder_.string());
  }
  out.reset();
  if (g_reg_before_rename_for_test != nullptr) g_reg_before_rename_for_test();
  // The rename swaps the whole file in one step, so a reader without the lock sees either the old
  // text or the new, never a mix.
  if (::renameat(fd_, temp.c_str(), fd_, kValuesFile) != 0) {
    int e = errno;
    ::unlinkat(fd_, temp.c_str(), 0);
    return Fail(FromErrno(e), "registry: cannot replace " + (folder_ / kValuesFile).string());
  }
  ::fsync(fd_);  // the rename itself survives a power loss
  return kRegOk;
}

RegResult RegKey::QueryValue(std::string_view name, std::uint32_t* type, std::vector<std::uint8_t>* data) const {
  if (fd_ < 0) return kRegInvalidHandle;
  if (!(access_ & kKeyRead)) return kRegAccessDenied;
  ValueFile file;
  if (RegResult result = ReadValues(&file); result != kRegOk) return result;
  const RegValue* value = file.Find(name);
  if (value == nullptr) {
    // The value may be the line that could not be read: say so rather than "missing".
    return file.bad_lines.empty() ? kRegFileNotFound : kRegBadDb;
  }
  if (type != nullptr) *type = value->type;
  if (data != nullptr) *data = value->data;
  return kRegOk;
}

// Parses the file directly rather than through ParseValueFile. The file and the result sit only in
// WipedBuffer blocks, never in a std::string. A missing file gives kRegFileNotFound without
// checking for deletion.
RegResult RegKey::QuerySecretText(std::string_view name, WipedBuffer* text) const {
  if (fd_ < 0) return kRegInvalidHandle;
  if (!(access_ & kKeyRead)) return kRegAccessDenied;
  const fs::path path = folder_ / kValuesFile;
  Fd fd(::openat(fd_, kValuesFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return errno == ENOENT ? kRegFileNotFound : Fail(FromErrno(errno), "registry: cannot open " + path.string());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return kRegBadDb;
  // A 100-byte file gets a 101-byte block; reading all 101 bytes means the file grew.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxValueFileBytes) return kRegBadDb;
  // Read straight into a block of the file's size plus one byte, which shows a file that grew.
  WipedBuffer file(static_cast<std::size_t>(size) + 1);
  std::size_t got = 0;
  while (got < file.capacity()) {
    const ssize_t n = ::read(fd.get(), file.data() + got, file.capacity() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kRegIoFailed;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > size) return kRegBadDb;  // changed while read: writers replace the file, they never grow it
  file.resize(got);
  std::string_view data;
  if (!FindValueText(file.view(), name, &data)) return kRegFileNotFound;
  // out is sized to the quoted text. UnquoteTextInto reports how many bytes it wrote, and out is
  // trimmed to that.
  WipedBuffer out(data.size());
  std::size_t length = 0;
  if (!UnquoteTextInto(data, reinterpret_cast<char*>(out.data()), &length)) return kRegBadDb;
  out.resize(length);
  *text = std::move(out);
  return kRegOk;
}

RegResult RegKey::SetValue(std::string_view name, std::uint32_t type, const void* data, std::size_t size) {
  // A null pointer is accepted only with size 0, which assigns an empty range.
  if (!IsValidValueName(name) || (data == nullptr && size != 0) || size > kMaxValueFileBytes) {
    return kRegInvalidParameter;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return Mutate([&](ValueFile& file) {
    RegValue* value = file.Find(name);
    // New names are appended, so existing values keep their EnumValue indices.
    if (value == nullptr) {
      file.values.push_back(RegValue{std::string(name), 0, {}});
      value = &file.values.back();
    }
    value->type = type;
    value->data.assign(bytes, bytes + size);
    return kRegOk;
  });
}

RegResult RegKey::DeleteValue(std::string_view name) {
  return Mutate([&](ValueFile& file) {
    if (file.Remove(name)) return kRegOk;
    // As in QueryValue, a name missing from a file with unreadable lines may be one of those
    // lines.
    return file.bad_lines.empty() ? kRegFileNotFound : kRegBadDb;
  });
}

// The folder is listed again on each call, and only folders with valid key names count.
RegResult RegKey::EnumKey(std::uint32_t index, std::string* name) const {
  if (fd_ < 0) return kRegInvalidHandle;
  if (!(access_ & kKeyRead)) return kRegAccessDenied;
  std::vector<std::string> names;
  if (!ForEachEntry(fd_, [&](std::string_view entry) {
        if (IsValidKeyName(entry) && IsDirAt(fd_, std::string(entry).c_str())) names.emplace_back(entry);
      })) {
    return FromErrno(errno);
  }
  if (index >= names.size()) return kRegNoMoreItems;
  // Sorted by ASCII lower case, with exact byte order breaking ties: "b", "A", "a" become "A",
  // "a", "b".
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    std::string la = AsciiLower(a), lb = AsciiLower(b);
    return la != lb ? la < lb : a < b;
  });
  *name = names[index];
  return kRegOk;
}

RegResult RegKey::EnumValue(std::uint32_t index, std::string* name, std::uint32_t* type,
                            std::vector<std::uint8_t>* data) const {
  if (fd_ < 0) return kRegInvalidHandle;
  if (!(access_ & kKeyRead)) return kRegAccessDenied;
  ValueFile file;
  if (RegResult result = ReadValues(&file); result != kRegOk) return result;
  // Indices follow the order of values in the file.
  if (index >= file.values.size()) return kRegNoMoreItems;
  const RegValue& value = file.values[index];
  if (name != nullptr) *name = value.name;
  if (type != nullptr) *type = value.type;
  if (data != nullptr) *data = value.data;
  return kRegOk;
}

// Locks the parent, then the child, refuses when the child has sub-keys, unlinks its other entries
// (the value file and any temporaries) and removes the folder.
RegResult RegKey::DeleteSubKey(std::string_view name) {
  if (fd_ < 0) return kRegInvalidHandle;
  if (!(access_ & kKeyWrite)) return kRegAccessDenied;
  if (!IsValidKeyName(name)) return kRegInvalidParameter;
  FolderLock lock(fd_);
  if (!lock.locked()) return kRegIoFailed;
  std::string actual;
  if (RegResult result = FindChild(fd_, name, &actual); result != kRegOk) return result;
  Fd child(OpenFolderAt(fd_, actual));
  if (child.get() < 0) return FromErrno(errno);
  FolderLock child_lock(child.get());  // lets a writer of that key finish first
  if (!child_lock.locked()) return kRegIoFailed;
  std::vector<std::string> files;
  bool has_children = false;
  ForEachEntry(child.get(), [&](std::string_view entry) {
    if (IsDirAt(child.get(), std::string(entry).c_str())) {
      has_children = true;
    } else {
      files.emplace_back(entry);
    }
  });
  if (has_children) return kRegKeyHasChildren;
  for (const auto& file : files) ::unlinkat(child.get(), file.c_str(), 0);
  if (::unlinkat(fd_, actual.c_str(), AT_REMOVEDIR) != 0) return FromErrno(errno);
  return kRegOk;
}

RegResult RegKey::DeleteTree(std::string_view path) {
  if (fd_ < 0) return kRegInvalidHandle;
  if (!(access_ & kKeyWrite)) return kRegAccessDenied;
  std::vector<std::string_view> parts;
  // "A\B\C" gives above "A\B" and target "C". A single part leaves above empty, which opens this
  // key itself.
  if (!SplitPath(path, &parts) || parts.empty()) return kRegInvalidParameter;
  std::string above;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!above.empty()) above += '\\';
    above += parts[i];
  }
  RegKey parent;
  if (RegResult result = OpenSubKey(above, kKeyReadWrite, &parent); result != kRegOk) return result;
  RegKey target;
  if (RegResult result = parent.OpenSubKey(parts.back(), kKeyReadWrite, &target); result != kRegOk) return result;
  std::string child;
  // Index 0 is always taken, since each deletion removes the first name from the sorted list. The
  // loop ends once EnumKey stops returning kRegOk.
  while (target.EnumKey(0, &child) == kRegOk) {
    if (RegResult result = target.DeleteTree(child); result != kRegOk) return result;
  }
  return parent.DeleteSubKey(parts.back());
}

}  // namespace airhop::platform
