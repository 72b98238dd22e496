/*
 * Watches for device and drive changes on a background thread and posts WM_DEVICECHANGE values to
 * every added target. Run polls a wake pipe, a kernel uevent netlink socket, an inotify watch on
 * the drive-map folder and /proc/self/mountinfo. A kernel uevent is broadcast as
 * DBT_DEVNODES_CHANGED. Any of the three sources makes CompareDrives re-read the drive map and
 * broadcast the letter bits that left or joined. Start must precede the thread's work. Stop wakes
 * the thread through the pipe, joins it and then closes every descriptor.
 */
#include "platform/devices/device_watch.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "platform/core/sysroot.h"

namespace airhop::platform {

namespace {

// The descriptor is taken by reference and reset to -1, so calling Stop twice, or after a partial
// Start, closes nothing twice.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int OpenUevents() {
  // Non-blocking, so the drain loop in Run ends when recvfrom fails with nothing left to read.
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
  if (fd < 0) return -1;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = 1;  // the kernel's own events (not udev's re-broadcasts)
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

DeviceWatch::DeviceWatch(std::function<DriveMap()> drives) : drives_(std::move(drives)) {}

DeviceWatch::~DeviceWatch() { Stop(); }

bool DeviceWatch::Start() {
  // Already running: true, without reopening any source.
  if (thread_.joinable()) return true;
  uevent_fd_ = OpenUevents();
  mountinfo_fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  inotify_fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_fd_ >= 0) {
    // The folder is watched rather than the file: a file replaced by rename would leave a file
    // watch on the old inode, while IN_MOVED_TO and IN_CREATE see the new file.
    const std::filesystem::path folder = SysRoot::DrivesMap().parent_path();
    if (::inotify_add_watch(inotify_fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_CREATE) < 0) {
      CloseFd(inotify_fd_);
    }
  }
  if (uevent_fd_ < 0 && mountinfo_fd_ < 0 && inotify_fd_ < 0) return false;
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  // The baseline is taken before the thread starts, so only later changes are reported; for
  // example, with C: and E: present it is 0x14.
  letters_ = (drives_ ? drives_() : DriveMap::Current()).LogicalDrives();
  thread_ = std::thread([this] { Run(); });
  return true;
}

void DeviceWatch::Stop() {
  if (thread_.joinable()) {
    // The byte makes fds[0] readable, which is the thread's only exit besides a poll error.
    const char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
    thread_.join();
  }
  // Closed only after the join, so the thread never polls a descriptor being closed.
  for (int* fd : {&uevent_fd_, &inotify_fd_, &mountinfo_fd_, &wake_[0], &wake_[1]}) CloseFd(*fd);
}

void DeviceWatch::Add(const NotifyTarget& target) {
  std::lock_guard hold(mutex_);
  targets_.push_back(target);
}

void DeviceWatch::Remove(const NotifyTarget& target) {
  std::lock_guard hold(mutex_);
  // Matched by the (post, context) pair, so every duplicate of the target is removed.
  std::erase_if(targets_, [&](const NotifyTarget& t) { return t.post == target.post && t.context == target.context; });
}

void DeviceWatch::Broadcast(std::uintptr_t event, std::intptr_t mask) {
  std::lock_guard hold(mutex_);
  // The mutex is held while posting, so a post callback must not call Add or Remove, or it
  // deadlocks. After Remove returns, that target receives nothing more.
  for (const NotifyTarget& target : targets_) PostTo(&target, kWmDeviceChange, event, mask);
}

void DeviceWatch::CompareDrives() {
  const std::uint32_t now = (drives_ ? drives_() : DriveMap::Current()).LogicalDrives();
  // Example: letters_ 0x14 (C:, E:) and now 0x04 give gone 0x10 (E:) and came 0.
  const std::uint32_t gone = letters_ & ~now;
  const std::uint32_t came = now & ~letters_;
  letters_ = now;
  // Removals are posted before arrivals.
  if (gone != 0) Broadcast(kDbtDeviceRemoveComplete, static_cast<std::intptr_t>(gone));
  if (came != 0) Broadcast(kDbtDeviceArrival, static_cast<std::intptr_t>(came));
}

void DeviceWatch::Run() {
  for (;;) {
    // poll ignores entries with a negative fd, so sources that failed to open cost nothing.
    pollfd fds[4] = {{wake_[0], POLLIN, 0}, {uevent_fd_, POLLIN, 0}, {inotify_fd_, POLLIN, 0}, {mountinfo_fd_, POLLPRI, 0}};
    if (::poll(fds, 4, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the pipe, including a hang-up, ends the thread.
    if (fds[0].revents != 0) return;
    bool drives_may_change = false;
    if (fds[1].revents & POLLIN) {
      bool from_kernel = false;
      char buffer[8192];
      for (;;) {
        sockaddr_nl sender{};
        socklen_t length = sizeof sender;
        const ssize_t n = ::recvfrom(uevent_fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length);
        if (n < 0) break;
        // Only the kernel (port 0) reports devices; anything else on the group is ignored.
        if (length == sizeof sender && sender.nl_pid == 0) from_kernel = true;
      }
      if (from_kernel) {
        Broadcast(kDbtDevNodesChanged, 0);
        drives_may_change = true;
      }
    }
    if (fds[2].revents & POLLIN) {
      char buffer[4096];
      // Only the fact of a change matters, so the inotify events are drained unread.
      while (::read(inotify_fd_, buffer, sizeof buffer) > 0) {
      }
      drives_may_change = true;
    }
    if (fds[3].revents & (POLLPRI | POLLERR)) {
      // The mount table changed; reading it to its end re-arms the notification.
      ::lseek(mountinfo_fd_, 0, SEEK_SET);
      char buffer[8192];
      while (::read(mountinfo_fd_, buffer, sizeof buffer) > 0) {
      }
      drives_may_change = true;
    }
    // One comparison per wake, however many sources fired.
    if (drives_may_change) CompareDrives();
  }
}

}  // namespace airhop::platform
