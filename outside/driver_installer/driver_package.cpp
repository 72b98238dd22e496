/*
 * Places a driver package under the system root. It reads the INF and the driver file beside it,
 * checks that the INF mentions the one known hardware id, ensures the store and drivers folders
 * exist, and then writes the driver file and a store copy of the INF. Every helper returns 0 or an
 * errno value, and each failure is passed straight back to the caller. WriteFile goes through a
 * ".new" name and a rename, so a target appears whole or not at all. Uninstalling only checks the
 * id.
 */
#include "outside/driver_installer/driver_package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>

#include "platform/core/sysroot.h"

namespace airhop::outside {

namespace fs = std::filesystem;

namespace {

// Compared exactly, with case, at entry, even though the search inside the INF ignores case.
constexpr char kKnownHardwareId[] = "*TRPVADAHSimple";
constexpr char kDriverFile[] = "KVP_AHAU.sys";
// 64 << 20 bytes is 64 MiB; a larger file is refused with EINVAL.
constexpr off_t kMaxFileBytes = 64 << 20;

// Reads a regular file, never through a link. 0 or an errno value.
int ReadFile(const fs::path& file, std::string* out) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG check then refuses; a
  // final symlink fails with ELOOP, reported as EINVAL.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? EINVAL : errno;
  struct stat st {};
  int result = 0;
  if (::fstat(fd, &st) != 0) {
    result = errno;
  } else if (!S_ISREG(st.st_mode) || st.st_size > kMaxFileBytes) {
    result = EINVAL;
  } else {
    // The buffer is sized from fstat; if the file yields fewer bytes, the read of 0 ends the loop
    // with EIO.
    out->assign(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < out->size()) {
      const ssize_t n = ::read(fd, out->data() + done, out->size() - done);
      if (n <= 0) {
        result = n < 0 ? errno : EIO;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return result;
}

// Writes `bytes` as a new root-readable file (0644) through a temporary name and a rename.
int WriteFile(const fs::path& file, const std::string& bytes) {
  // Any stale temporary is removed first so that the O_EXCL create can succeed; O_EXCL with
  // O_NOFOLLOW also refuses a link left at that name.
  const fs::path temporary = file.string() + ".new";
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  std::size_t done = 0;
  int result = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      result = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // fchmod sets 0644 exactly, whatever the umask took away at open.
  if (result == 0 && ::fchmod(fd, 0644) != 0) result = errno;
  ::close(fd);
  if (result == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) result = errno;
  // On any failure only the temporary is removed; an existing target stays as it was.
  if (result != 0) ::unlink(temporary.c_str());
  return result;
}

// The driver store's copy of `inf`: an identical "oem<N>.inf" already there, else the first free one.
fs::path StoreName(const fs::path& store, const std::string& bytes) {
  // The loop ends at the first name lstat cannot stat. An unreadable or different file is skipped:
  // with oem0 different and oem1 identical, it returns oem1; with no match, it returns the first
  // absent name.
  for (int n = 0;; ++n) {
    const fs::path candidate = store / ("oem" + std::to_string(n) + ".inf");
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0) return candidate;
    std::string existing;
    if (ReadFile(candidate, &existing) == 0 && existing == bytes) return candidate;
  }
}

}  // namespace

int InstallDriverPackage(std::string_view hardware_id, const fs::path& inf) {
  // A relative INF path is refused before any file access.
  if (hardware_id != kKnownHardwareId || !inf.is_absolute()) return EINVAL;
  std::string inf_bytes;
  if (const int error = ReadFile(inf, &inf_bytes); error != 0) return error;
  // The INF names the hardware id it installs for (in its models section, any case of letters).
  std::string lower_inf = inf_bytes, lower_id(hardware_id);
  for (char& c : lower_inf) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : lower_id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower_inf.find(lower_id) == std::string::npos) return EINVAL;
  std::string driver_bytes;
  // The driver file must sit in the INF's own folder under the fixed name.
  if (const int error = ReadFile(inf.parent_path() / kDriverFile, &driver_bytes); error != 0) return error;

  const fs::path windows = platform::SysRoot::WindowsDir();
  const fs::path store = windows / "inf";
  const fs::path drivers = windows / "system32" / "drivers";
  // Any folder failure is reported as EACCES, whatever its cause.
  if (!platform::SysRoot::EnsureDir(store, 0755) || !platform::SysRoot::EnsureDir(windows / "system32", 0755) ||
      !platform::SysRoot::EnsureDir(drivers, 0755)) {
    return EACCES;
  }
  // The driver is written before the INF, so if the store write fails, the new driver file stays
  // in place.
  if (const int error = WriteFile(drivers / kDriverFile, driver_bytes); error != 0) return error;
  return WriteFile(StoreName(store, inf_bytes), inf_bytes);
}

// No files are touched.
int UninstallDriverPackage(std::string_view hardware_id) { return hardware_id == kKnownHardwareId ? 0 : EINVAL; }

}  // namespace airhop::outside
