/*
 * Reads a licence file through a descriptor that refuses links and anything but a regular file.
 * Files above kMaxLicenceFileBytes are refused, and the bytes go to the installer's decoder.
 */
#include "tools/maintenance/licence_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/net/unique_fd.h"
#include "setup/installer/licence_text.h"

namespace airhop {

// The tool's limit must stay the installer's limit.
static_assert(kMaxLicenceFileBytes == setup::kMaxLicenceBytes);

std::optional<std::string> ReadLicenceFile(const std::filesystem::path& file) {
  const platform::net::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > kMaxLicenceFileBytes) return std::nullopt;
  // One byte of room beyond the limit: a file that grows to 61,440 bytes fills it and is rejected
  // below.
  std::string bytes(kMaxLicenceFileBytes + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) return std::nullopt;
    // End of file ends the read early.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  if (bytes.size() > kMaxLicenceFileBytes) return std::nullopt;  // it grew while it was read
  return setup::DecodeLicence(bytes);
}

}  // namespace airhop
