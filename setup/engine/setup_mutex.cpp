#include "setup/engine/setup_mutex.h"

#include <cerrno>
#include <system_error>

namespace airhop::setup {

bool CreateSetupMutex(platform::NamedMutex* mutex, std::string_view name) {
  bool existed = false;
  const std::error_code ec = mutex->Create(name, &existed);
  if (!ec) {
    if (!existed) return true;
    mutex->Close();
    return false;
  }
  // Not allowed to make names here (no member of the group, or the machine-wide folder not there
  // and not ours to make): free unless it exists.
  const bool may_not_make = ec.value() == EACCES || ec.value() == EPERM || ec.value() == ENOENT;
  return may_not_make && platform::NamedMutex::Open(name) == std::errc::no_such_file_or_directory;
}

}  // namespace airhop::setup
