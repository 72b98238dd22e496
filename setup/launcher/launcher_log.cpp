/*
 * Builds the launcher log's path below the system root and appends one timestamped line per Write
 * call. Write does nothing unless enabled. It opens the existing folder, then the file relative to
 * that folder, formats the line with the clock it was given, and closes both descriptors on
 * return.
 */
#include "setup/launcher/launcher_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "platform/core/sysroot.h"
#include "platform/net/unique_fd.h"

namespace airhop::setup {

namespace fs = std::filesystem;

fs::path LauncherLog::Folder() { return platform::SysRoot::Root() / "Log"; }
fs::path LauncherLog::File() { return Folder() / "KVP_AHSE_AutorunLog.txt"; }

std::string LauncherLog::FormatLine(std::chrono::system_clock::time_point when, const std::string& text) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char head[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets. For example, 15 January 2027 at
  // 08:00:00.250 gives "2027/01/15 08:00:00:250,". A negative remainder from a time before the
  // epoch is printed as 000.
  std::snprintf(head, sizeof head, "%04d/%02d/%02d %02d:%02d:%02d:%03d,", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis < 0 ? 0 : millis));
  return head + text + "\n";
}

void LauncherLog::Write(const std::string& text) const {
  if (!enabled_) return;
  // The folder is opened without following a link and the file below it the same way, so a link in
  // either place writes nothing.
  platform::net::UniqueFd folder(::open(Folder().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return;
  // The file is opened by the folder's descriptor and its bare name, so it stays inside the folder
  // just opened. O_CREAT can make the file but never the folder.
  platform::net::UniqueFd file(::openat(folder.get(), File().filename().c_str(),
                                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (!file.valid()) return;
  const std::string line = FormatLine(clock_(), text);
  if (::write(file.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) return;
}

}  // namespace airhop::setup
